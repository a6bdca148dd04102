import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, webModule } from './frame_dom.mjs';

installDom();
const A = await import(webModule('frame/app.js'));

test('toolError reads every failure form and passes every success form', () => {
  const cases = [
    [{ content: [{ type: 'text', text: 'Saved.' }], structuredContent: { ok: true } }, ''],
    [{ structuredContent: { pdfs: [] } }, ''],
    [{ structuredContent: { error: '' } }, ''],
    [{ content: [{ type: 'text', text: 'boom' }], isError: true, structuredContent: { error: 'boom' } }, 'boom'],
    [{ isError: true, structuredContent: { error: 'No project' } }, 'No project'],
    [{ structuredContent: { error: 'Folder not found' } }, 'Folder not found'],  // bare, without isError
    [{ content: [{ type: 'text', text: 'from content' }], isError: true, structuredContent: {} }, 'from content'],
    [{ isError: true }, 'Tool failed'],
    [null, 'No answer from the back end'],
  ];
  for (const [result, want] of cases) assert.equal(A.toolError(result), want, JSON.stringify(result));
});

// The collaboration settings read at start-up are the collab area's own: taken over its
// defaults by the area itself, never written into its slot from outside.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installFakeShell, webModule } from './frame_dom.mjs';

installDom('<!doctype html><html><body><div id="statusPill"></div></body></html>');
let answer = null;
installFakeShell({
  dispatch_tool: ({ name }) => {
    if (name !== 'get_collab_config') return { structuredContent: {} };
    if (answer instanceof Error) throw answer;
    return answer;
  },
});
await import(webModule('collab/index.js'));
const { areas, callArea } = await import(webModule('frame/areas.js'));

test('the stored settings are taken over the defaults; a failed or empty read keeps what is there', async () => {
  const defaults = { ...areas.collab.collabConfig };
  assert.match(defaults.userColor, /^#/);
  const cases = [
    ['refused', new Error('down'), defaults],
    ['no config', { structuredContent: {} }, defaults],
    ['not an object', { structuredContent: { config: 'x' } }, defaults],
    ['stored', { structuredContent: { config: { serverUrl: 'wss://relay.example', displayName: 'Me' } } },
      { ...defaults, serverUrl: 'wss://relay.example', displayName: 'Me' }],
  ];
  for (const [name, a, expected] of cases) {
    answer = a;
    await callArea('collab', 'loadCollabConfig');
    assert.deepEqual(areas.collab.collabConfig, expected, name);
  }
});

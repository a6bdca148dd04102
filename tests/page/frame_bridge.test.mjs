import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installFakeShell, webModule } from './frame_dom.mjs';

installDom();
let handlers = {};
const calls = installFakeShell(new Proxy({}, { get: (_t, k) => handlers[k] }));
const B = await import(webModule('frame/bridge.js'));

function reset(h) {
  handlers = h;
  calls.length = 0;
}

test('callServerTool sends {} for missing or false-like arguments and answers the envelope unchanged', async () => {
  const envelope = { isError: true, structuredContent: { error: 'x' } };
  reset({ dispatch_tool: () => envelope });
  const app = new B.ShellBridgeApp({ name: 'n' }, {});
  for (const req of [{ name: 't' }, { name: 't', arguments: null }, { name: 't', arguments: 0 }]) {
    assert.equal(await app.callServerTool(req), envelope);
  }
  await app.callServerTool({ name: 't', arguments: { a: 1 } });
  assert.deepEqual(calls.map((c) => c.args.arguments), [{}, {}, {}, { a: 1 }]);
  assert.ok(calls.every((c) => c.cmd === 'dispatch_tool' && c.args.name === 't'));
});

test('openLink sends the address as text, empty when missing, and passes the refusal on', async () => {
  reset({ open_external_url: ({ url }) => { if (!/^https?:/.test(url)) throw new Error('Unsupported URL scheme'); return null; } });
  const app = new B.ShellBridgeApp();
  await app.openLink({ url: 'https://example.org/' });
  await assert.rejects(app.openLink({}), /Unsupported URL scheme/);
  await assert.rejects(app.openLink({ url: null }), /Unsupported URL scheme/);
  assert.deepEqual(calls.map((c) => c.args.url), ['https://example.org/', '', '']);
});

test('connect hands the payload over on a later turn, to a handler set after it returns', async () => {
  reset({ get_initial_payload: () => ({ path: '/a.pdf' }) });
  const app = new B.ShellBridgeApp();
  const got = [];
  await app.connect();
  assert.deepEqual(got, []);
  app.ontoolresult = (r) => got.push(r);
  await new Promise((r) => setTimeout(r, 5));
  assert.deepEqual(got, [{ structuredContent: { path: '/a.pdf' } }]);

  // Set too late: the payload is gone.
  const late = new B.ShellBridgeApp();
  await late.connect();
  await new Promise((r) => setTimeout(r, 5));
  const lateGot = [];
  late.ontoolresult = (r) => lateGot.push(r);
  await new Promise((r) => setTimeout(r, 5));
  assert.deepEqual(lateGot, []);
});

test('connect substitutes the empty payload when get_initial_payload fails', async () => {
  reset({ get_initial_payload: () => { throw new Error('boom'); } });
  const app = new B.ShellBridgeApp();
  let got = null;
  app.ontoolresult = (r) => { got = r; };
  const origError = console.error;
  console.error = () => {};
  try {
    await app.connect();
  } finally {
    console.error = origError;
  }
  await new Promise((r) => setTimeout(r, 5));
  assert.deepEqual(got.structuredContent, { path: null, name: null, size: 0, mtime: 0, pdfs: [], annotations: [] });
});

test('the shell read of a PDF accepts every buffer form and fills the defaults', async () => {
  const ab = new Uint8Array([1, 2, 3, 4]).buffer;
  const u8 = new Uint8Array([9, 8, 7, 6, 5]);
  const cases = [
    { raw: ab, meta: { size: 4, mtime: 12.5, name: 'a.pdf' }, want: [1, 2, 3, 4], total: 4, sameBuffer: ab },
    { raw: [1, 2, 3], meta: { size: 0, mtime: 1 }, want: [1, 2, 3], total: 3, name: 'paper.pdf' },
    { raw: u8, meta: {}, want: [9, 8, 7, 6, 5], total: 5, same: u8, mtime: 0 },
    { raw: new Uint16Array([0x0201]), meta: { size: 99 }, want: [1, 2], total: 99 },
    { raw: new DataView(new Uint8Array([0, 7, 7, 0]).buffer, 1, 2), meta: {}, want: [7, 7], total: 2 },
  ];
  for (const c of cases) {
    reset({ stat_pdf_meta: () => c.meta, read_pdf_bytes: () => c.raw });
    const progress = [];
    const r = await B.shellReadPdf('C:\\docs\\paper.pdf', (a, b) => progress.push([a, b]));
    assert.deepEqual([...r.bytes], c.want);
    assert.ok(r.bytes instanceof Uint8Array);
    assert.equal(r.totalSize, c.total);
    assert.deepEqual(progress, [[c.want.length, c.total]]);
    assert.equal(r.name, c.meta.name || 'paper.pdf');
    assert.equal(r.mtime, c.meta.mtime || 0);
    if (c.sameBuffer) assert.equal(r.bytes.buffer, c.sameBuffer, 'an array buffer is used in place');
    if (c.same) assert.equal(r.bytes, c.same);
  }
  reset({ stat_pdf_meta: () => ({}), read_pdf_bytes: () => ({ not: 'bytes' }) });
  await assert.rejects(B.shellReadPdf('/x.pdf'), /unexpected kind/);
  reset({ stat_pdf_meta: () => ({}), read_pdf_bytes: () => [1] });
  assert.equal((await B.shellReadPdf('')).name, 'document.pdf');
});

test('a missing PDF rejects with the shell reason and never asks for its bytes', async () => {
  reset({ stat_pdf_meta: () => { throw new Error('PDF not found'); }, read_pdf_bytes: () => [1] });
  await assert.rejects(globalThis.__SHELL_READ_PDF__('/nope.pdf'), /PDF not found/);
  assert.deepEqual(calls.map((c) => c.cmd), ['stat_pdf_meta']);
});

test('invoke lookup order: core group, then the API object, then the internal bridge; none rejects', async () => {
  const hit = [];
  const mk = (tag) => (cmd) => { hit.push(tag); return Promise.resolve(cmd); };
  const g = { __SHELL_API__: { core: { invoke: mk('core') }, invoke: mk('api') }, __SHELL_INTERNALS__: { invoke: mk('int') } };
  await B.shellInvoke('x', {}, g);
  delete g.__SHELL_API__.core;
  await B.shellInvoke('x', {}, g);
  delete g.__SHELL_API__;
  await B.shellInvoke('x', {}, g);
  assert.deepEqual(hit, ['core', 'api', 'int']);
  delete g.__SHELL_INTERNALS__;
  await assert.rejects(B.shellInvoke('x', {}, g), /not available/);
});

test('window wrapper forwards the seven operations, and is null without a window object', () => {
  const seen = [];
  const win = {};
  for (const op of ['minimize', 'toggleMaximize', 'close', 'startDragging', 'isMaximized', 'onResized', 'setTitle']) {
    win[op] = (...a) => { seen.push([op, ...a]); return op; };
  }
  const w = B.makeWindowWrapper(B.getShellWinApi({ __SHELL_API__: { window: { getCurrentWindow: () => win } } }));
  assert.equal(w.setTitle('T'), 'setTitle');
  assert.equal(w.isMaximized(), 'isMaximized');
  w.minimize();
  assert.deepEqual(seen, [['setTitle', 'T'], ['isMaximized'], ['minimize']]);
  assert.equal(B.getShellWinApi({}), null);
  assert.equal(B.getShellWinApi({ __SHELL_API__: { window: { getCurrentWindow() { throw new Error('x'); } } } }), null);
  assert.equal(globalThis.__SHELL_WIN__, null, 'the fake shell here has no window module');
});

test('reload chord: Ctrl or Meta with Shift and R in either case', () => {
  const cases = [
    [{ ctrlKey: true, shiftKey: true, key: 'R' }, true],
    [{ ctrlKey: true, shiftKey: true, key: 'r' }, true],
    [{ metaKey: true, shiftKey: true, key: 'R' }, true],
    [{ ctrlKey: true, key: 'r' }, false],
    [{ shiftKey: true, key: 'R' }, false],
  ];
  for (const [e, want] of cases) assert.equal(B.isReloadChord(e), want, JSON.stringify(e));
});

test('the bridge globals fix the desktop mode', () => {
  assert.equal(globalThis.__SHELL_DESKTOP__, true);
  assert.equal(globalThis.__STANDALONE_DESKTOP__, true);
  assert.equal(globalThis.__SHARE_TOKEN__, '');
  assert.equal(globalThis.__EXT_APPS__.App, B.ShellBridgeApp);
  globalThis.__EXT_APPS__.applyDocumentTheme('dark');
  assert.equal(document.documentElement.dataset.theme, 'dark');
  const app = new B.ShellBridgeApp();
  assert.deepEqual(app.getHostCapabilities(), { serverTools: {}, openLinks: {} });
  assert.deepEqual(app.getHostContext().styles, { variables: {} });
});

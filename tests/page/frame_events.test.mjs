// The frame's means of wiring areas together: the event bus, the Escape chain, the area
// registry that holds areas to their contracts, and the bind-once helper.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { installDom, webModule, REPO_ROOT } from './frame_dom.mjs';

installDom('<!doctype html><html><body><button id="b"></button></body></html>');
const { createEventBus, EVENTS, LISTENER_ORDERS } = await import(webModule('frame/events.js'));
const { createEscapeChain } = await import(webModule('frame/escape_chain.js'));
const { areas, registerArea, callArea, hasCommand } = await import(webModule('frame/areas.js'));
const { bindOnce } = await import(webModule('frame/bind.js'));

test('the bus: names from the frozen table only, listeners by order then by arrival', () => {
  const bus = createEventBus();
  const seen = [];
  bus.on(EVENTS.pageRendered, () => seen.push('b0'));
  bus.on(EVENTS.pageRendered, () => seen.push('c30'), { order: 30 });
  bus.on(EVENTS.pageRendered, () => seen.push('a10'), { order: 10 });
  bus.on(EVENTS.pageRendered, () => seen.push('d10'), { order: 10 });
  bus.on(EVENTS.pageChanged, () => seen.push('other'));
  bus.dispatch(EVENTS.pageRendered, { pageNumber: 2 });
  assert.deepEqual(seen, ['b0', 'a10', 'd10', 'c30']);
  assert.throws(() => bus.on('pagerender', () => {}), /Unknown page event: pagerender/);
  assert.throws(() => bus.dispatch('documentloaded ', {}), /Unknown page event/);
  assert.throws(() => { EVENTS.extra = 'x'; }, TypeError);
  assert.equal(Object.isFrozen(EVENTS), true);
});

test('the bus: an owner named with `by` runs at its place in the table, whatever the loading order', () => {
  const bus = createEventBus();
  const seen = [];
  // Added in the reverse of the table's order, as modules may load.
  bus.on(EVENTS.workspaceChanged, () => seen.push('chat'), { by: 'chat' });
  bus.on(EVENTS.workspaceChanged, () => seen.push('comments'), { by: 'comments' });
  bus.on(EVENTS.workspaceChanged, () => seen.push('reader'), { by: 'reader' });
  bus.on(EVENTS.workspaceChanged, () => seen.push('editor'), { by: 'editor' });
  bus.dispatch(EVENTS.workspaceChanged, { closed: true });
  assert.deepEqual(seen, ['editor', 'reader', 'comments', 'chat']);
  assert.throws(() => bus.on(EVENTS.workspaceChanged, () => {}, { by: 'styles' }), /styles has no listener order for workspacechanged/);
  for (const key of Object.keys(LISTENER_ORDERS)) assert.ok(EVENTS[key], `${key} is an event`);
  assert.equal(Object.isFrozen(LISTENER_ORDERS), true);
});

test('the trace: off by default, then each dispatch with its listeners\' owners in the order they run', () => {
  const bus = createEventBus();
  const traced = [];
  bus.on(EVENTS.languageChanged, () => {}, { by: 'ai' });
  bus.on(EVENTS.languageChanged, () => {}, { by: 'workspace' });
  bus.on(EVENTS.languageChanged, () => {}, { order: 5 });
  bus.dispatch(EVENTS.languageChanged, { lang: 'zh' });
  bus.setTrace((e) => traced.push(e));
  bus.dispatch(EVENTS.languageChanged, { lang: 'en' });
  bus.dispatch(EVENTS.pageChanged, { pageNumber: 3 });
  bus.setTrace(() => { throw new Error('broken sink'); });
  let ran = false;
  bus.on(EVENTS.pageChanged, () => { ran = true; });
  bus.dispatch(EVENTS.pageChanged, {});
  assert.equal(ran, true, 'a broken trace does not stop the event');
  bus.setTrace(null);
  bus.dispatch(EVENTS.pageChanged, {});
  assert.deepEqual(traced, [
    { name: 'languagechanged', detail: { lang: 'en' }, listeners: ['workspace', 'order 5', 'ai'] },
    { name: 'pagechanged', detail: { pageNumber: 3 }, listeners: [] },
  ]);
});

test('a request waits for its answer: the first one given, none when nobody answers or the answer fails', async () => {
  const bus = createEventBus();
  assert.equal(await bus.request(EVENTS.workspaceFilesRequested, {}), undefined, 'nobody answers');
  const order = [];
  bus.on(EVENTS.paneToggleRequested, async ({ pane }) => {
    await new Promise((r) => setTimeout(r, 10));
    order.push(`shown ${pane}`);
    return true;
  }, { by: 'workspace' });
  const asked = bus.request(EVENTS.paneToggleRequested, { pane: 'code', show: true });
  order.push('asked');
  assert.equal(await asked, true);
  assert.deepEqual(order, ['asked', 'shown code'], 'the request resolves after the answer');
  const errors = [];
  const saved = console.error;
  console.error = (...a) => errors.push(a.join(' '));
  try {
    bus.on(EVENTS.closeFolderRequested, async () => { throw new Error('dialog broke'); }, { by: 'workspace' });
    assert.equal(await bus.request(EVENTS.closeFolderRequested, {}), undefined);
  } finally {
    console.error = saved;
  }
  assert.match(errors.join('\n'), /closefolderrequested listener failed: .*dialog broke/);
});

test('the workspace answers every request the event table names', () => {
  const dir = path.join(REPO_ROOT, 'web/src/workspace');
  const text = fs.readdirSync(dir).filter((f) => f.endsWith('.js')).map((f) => fs.readFileSync(path.join(dir, f), 'utf8')).join('\n');
  const requests = Object.keys(EVENTS).filter((k) => /(Requested|Reported)$/.test(k));
  assert.ok(requests.length >= 5, 'the table holds the requests');
  const unanswered = requests.filter((k) => !new RegExp(`^on\\(EVENTS\\.${k},[^\\n]*by: 'workspace'`, 'm').test(text));
  assert.deepEqual(unanswered, []);
});

test('the bus: details reach listeners; off, once and an aborted signal remove them', () => {
  const bus = createEventBus();
  const got = [];
  const keep = (d) => got.push(['keep', d.lang]);
  const dropped = (d) => got.push(['dropped', d.lang]);
  const ctl = new AbortController();
  bus.on(EVENTS.languageChanged, keep);
  bus.on(EVENTS.languageChanged, dropped);
  bus.on(EVENTS.languageChanged, (d) => got.push(['once', d.lang]), { once: true });
  bus.on(EVENTS.languageChanged, (d) => got.push(['signal', d.lang]), { signal: ctl.signal });
  bus.dispatch(EVENTS.languageChanged, { lang: 'zh' });
  bus.off(EVENTS.languageChanged, dropped);
  ctl.abort();
  bus.dispatch(EVENTS.languageChanged, { lang: 'en' });
  assert.deepEqual(got, [['keep', 'zh'], ['dropped', 'zh'], ['once', 'zh'], ['signal', 'zh'], ['keep', 'en']]);
  const late = new AbortController();
  late.abort();
  bus.on(EVENTS.languageChanged, () => got.push(['late']), { signal: late.signal });
  bus.dispatch(EVENTS.languageChanged, { lang: 'en' });
  assert.equal(got.at(-1)[0], 'keep', 'a listener added with an aborted signal never runs');
});

test('the bus: a listener that throws does not keep the others from running', () => {
  const bus = createEventBus();
  const ran = [];
  const errors = [];
  const saved = console.error;
  console.error = (...a) => errors.push(a.join(' '));
  try {
    bus.on(EVENTS.documentLoaded, () => { throw new Error('broken outline'); });
    bus.on(EVENTS.documentLoaded, () => ran.push('after'));
    bus.dispatch(EVENTS.documentLoaded, { pdfDoc: null });
  } finally {
    console.error = saved;
  }
  assert.deepEqual(ran, ['after']);
  assert.match(errors.join('\n'), /documentloaded listener failed/);
});

test('the Escape chain: lowest order first, one open step per press, transients on the way', () => {
  const chain = createEscapeChain();
  const open = new Set(['menu', 'dialog', 'late']);
  const closed = [];
  const step = (name, order) => chain.addEscapeStep({
    name, order, isOpen: () => open.has(name), close: () => { open.delete(name); closed.push(name); },
  });
  step('late', 900);
  step('dialog', 400);
  const removeMenu = step('menu', 100);
  chain.addEscapeStep({ name: 'card', order: 200, close: () => closed.push('card') });
  step('unused', 300);
  assert.deepEqual(chain.list().map((s) => s.name), ['menu', 'card', 'unused', 'dialog', 'late']);
  assert.equal(chain.runEscapeChain(), 'menu');
  assert.deepEqual(closed, ['menu'], 'a step that closes ends the press before the transients');
  assert.equal(chain.runEscapeChain(), 'dialog');
  assert.equal(chain.runEscapeChain(), 'late');
  assert.equal(chain.runEscapeChain(), null);
  assert.deepEqual(closed, ['menu', 'card', 'dialog', 'card', 'late', 'card']);
  removeMenu();
  open.add('menu');
  assert.equal(chain.runEscapeChain(), null, 'a removed step is no longer asked');
  assert.throws(() => chain.addEscapeStep({ name: 'x', close: () => {} }), /has no order/);
});

test('the registry: only declared names register and can be called; absent areas are no-ops', () => {
  assert.throws(() => registerArea('reader', { notACommand: () => {} }), /reader\.notACommand is not in the area contracts/);
  assert.throws(() => registerArea('spreadsheet', {}), /Unknown page area: spreadsheet/);
  assert.equal(typeof areas.reader.notACommand, 'undefined', 'a refused registration adds nothing');
  assert.throws(() => callArea('chat', 'loadAiChatHistroy'), /chat\.loadAiChatHistroy is not in the area contracts/);
  assert.equal(callArea('chat', 'loadAiChatHistory', {}), undefined, 'the chat area is not built');
  assert.equal(hasCommand('chat', 'triggerStandaloneAiEdit'), false);
  registerArea('styles', {});
  registerArea('ai', { refreshAiQuota: (n) => `quota ${n}` });
  assert.equal(callArea('ai', 'refreshAiQuota', 3), 'quota 3');
  assert.equal(hasCommand('ai', 'refreshAiQuota'), true);
  delete areas.ai.refreshAiQuota;
});

test('bindOnce binds an element once per event type', () => {
  const b = document.getElementById('b');
  let clicks = 0;
  let downs = 0;
  assert.equal(bindOnce(b, 'click', () => { clicks += 1; }), true);
  assert.equal(bindOnce(b, 'click', () => { clicks += 100; }), false);
  assert.equal(bindOnce(b, 'mousedown', () => { downs += 1; }), true);
  assert.equal(bindOnce(null, 'click', () => {}), false);
  b.click();
  b.dispatchEvent(new MouseEvent('mousedown'));
  assert.deepEqual([clicks, downs], [1, 1]);
});

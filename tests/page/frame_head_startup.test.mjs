import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { REPO_ROOT, webModule } from './frame_dom.mjs';

const { JSDOM } = createRequire(path.join(REPO_ROOT, 'web/package.json'))('jsdom');
const HEAD = fs.readFileSync(webModule('frame/head_startup.js'), 'utf8');

// A window of its own realm in which the script runs as the page head would run it.
function pageWindow({ strip = '' } = {}) {
  const dom = new JSDOM('<!doctype html><html><body><div id="pagesColumn"><canvas></canvas></div></body></html>', { runScripts: 'outside-only' });
  const w = dom.window;
  if (strip) w.eval(strip);
  w.eval(HEAD);
  return w;
}

test('shims fill what an older engine lacks and behave as the standard ones', () => {
  const w = pageWindow({
    strip: 'delete Array.prototype.at; delete String.prototype.at; delete Uint8Array.prototype.at;'
      + 'delete Object.hasOwn; delete Promise.withResolvers; delete URL.parse; delete globalThis.structuredClone;'
      + 'delete globalThis.requestIdleCallback; delete globalThis.cancelIdleCallback;',
  });
  const r = w.eval(`(() => {
    const a = [10, 20, 30];
    const out = {
      at: [a.at(0), a.at(-1), a.at(-4), a.at(3), a.at('1'), a.at(NaN), a.at(1.9), 'xyz'.at(-1), new Uint8Array([5, 6]).at(-2)],
      enumerable: Object.keys(Array.prototype).includes('at'),
      hasOwn: [Object.hasOwn({ k: 1 }, 'k'), Object.hasOwn(Object.create({ k: 1 }), 'k')],
      urlOk: URL.parse('/p', 'https://h.example/').href,
      urlBad: URL.parse('not a url'),
      wr: typeof Promise.withResolvers().resolve,
    };
    const src = { u: new Uint8Array([1, 2]), nested: [{ x: 1 }], d: new Date(0) };
    const c = structuredClone(src);
    out.clone = [c.u !== src.u && c.u[1] === 2, c.nested[0] !== src.nested[0] && c.nested[0].x === 1, Object.getPrototypeOf(c.d) === Object.prototype];
    out.idle = typeof requestIdleCallback === 'function' && typeof cancelIdleCallback === 'function';
    return JSON.stringify(out);
  })()`);
  assert.deepEqual(JSON.parse(r), {
    at: [10, 30, null, null, 20, 10, 20, 'z', 5],
    enumerable: false,
    hasOwn: [true, false],
    urlOk: 'https://h.example/p',
    urlBad: null,
    wr: 'function',
    clone: [true, true, true],
    idle: true,
  });
});

test('an existing facility is left as it is', () => {
  const w = pageWindow();
  assert.equal(w.eval('Array.prototype.at.toString().includes("native code")'), true);
});

test('errors before the first PDF show the diagnostic with the latest message; after it, nothing', () => {
  const w = pageWindow();
  const col = w.document.getElementById('pagesColumn');
  assert.equal(w.__TWV_PDF_LOADED__, false);
  assert.equal(w.__TWV_APP_BOOTED__, false);
  w.dispatchEvent(new w.ErrorEvent('error', { message: 'first' }));
  w.dispatchEvent(new w.ErrorEvent('error', { message: 'second' }));
  assert.equal(col.querySelectorAll('.center-state').length, 1);
  assert.equal(col.querySelector('h3').textContent, '无法加载 PDF / Failed to Load PDF');
  assert.equal(col.querySelector('p').textContent, '网络连接中断或浏览器不兼容，请重试或直接下载原始 PDF。 (second)');
  assert.equal(col.querySelector('button.btn.primary').textContent, '刷新重试 / Retry');
  const rejection = (reason) => {
    const e = new w.Event('unhandledrejection');
    e.reason = reason;
    w.dispatchEvent(e);
    return col.querySelector('p').textContent;
  };
  assert.match(rejection(undefined), /\(Promise rejected\)$/);
  assert.match(rejection('plain text'), /\(plain text\)$/);
  assert.match(rejection(new w.Error('boom')), /\(boom\)$/);
  w.dispatchEvent(new w.ErrorEvent('error', {}));
  assert.match(col.querySelector('p').textContent, /\(Script error\)$/);
  w.__TWV_PDF_LOADED__ = true;
  col.innerHTML = '<canvas></canvas>';
  w.dispatchEvent(new w.ErrorEvent('error', { message: 'late' }));
  assert.equal(col.innerHTML, '<canvas></canvas>');
});

// The head's start-up block, run before any library or the page script: compatibility shims
// for older web engines, and the diagnostic that replaces the PDF area when the page fails
// before it has ever shown a PDF. A classic script, inlined into the page head.
(function headStartup(g) {
  'use strict';
  g.__TWV_PDF_LOADED__ = false;
  g.__TWV_APP_BOOTED__ = false;

  function define(obj, name, value) {
    Object.defineProperty(obj, name, { value: value, configurable: true, writable: true, enumerable: false });
  }

  if (typeof Promise === 'function' && !Promise.withResolvers) {
    define(Promise, 'withResolvers', function withResolvers() {
      var out = {};
      out.promise = new Promise(function (resolve, reject) { out.resolve = resolve; out.reject = reject; });
      return out;
    });
  }
  if (!Object.hasOwn) {
    define(Object, 'hasOwn', function hasOwn(o, k) { return Object.prototype.hasOwnProperty.call(o, k); });
  }
  function polyfillAt(proto) {
    if (!proto || proto.at) return;
    define(proto, 'at', function at(index) {
      var len = this.length >>> 0;
      var i = Number(index);
      if (i !== i) i = 0;
      i = Math.trunc(i);
      if (i < 0) i += len;
      return i < 0 || i >= len ? undefined : this[i];
    });
  }
  polyfillAt(Array.prototype);
  polyfillAt(String.prototype);
  if (typeof Uint8Array === 'function') polyfillAt(Uint8Array.prototype);
  if (typeof URL === 'function' && !URL.parse) {
    define(URL, 'parse', function parse(address, base) {
      try { return arguments.length > 1 ? new URL(address, base) : new URL(address); } catch (e) { return null; }
    });
  }
  function cloneFallback(v) {
    if (v === null || typeof v !== 'object') return v;
    if (v instanceof Uint8Array) return new Uint8Array(v);
    if (v instanceof ArrayBuffer) return v.slice(0);
    if (Array.isArray(v)) return v.map(cloneFallback);
    var out = {};
    Object.keys(v).forEach(function (k) { out[k] = cloneFallback(v[k]); });
    return out;
  }
  if (typeof g.structuredClone !== 'function') g.structuredClone = cloneFallback;
  if (typeof g.requestIdleCallback !== 'function') {
    g.requestIdleCallback = function requestIdleCallback(cb) {
      var start = Date.now();
      return setTimeout(function () {
        cb({ didTimeout: false, timeRemaining: function () { return Math.max(0, 50 - (Date.now() - start)); } });
      }, 1);
    };
    g.cancelIdleCallback = function cancelIdleCallback(id) { clearTimeout(id); };
  }

  function showBootDiagnostic(message) {
    if (g.__TWV_PDF_LOADED__) return;
    var doc = g.document;
    var col = doc && doc.getElementById('pagesColumn');
    if (!col) return;
    col.innerHTML = '';
    var box = doc.createElement('div');
    box.className = 'center-state';
    var h = doc.createElement('h3');
    h.textContent = '无法加载 PDF / Failed to Load PDF';
    var p = doc.createElement('p');
    p.textContent = '网络连接中断或浏览器不兼容，请重试或直接下载原始 PDF。' + (message ? ' (' + message + ')' : '');
    var row = doc.createElement('div');
    row.style.cssText = 'display:flex;gap:8px;flex-wrap:wrap;justify-content:center;margin-top:8px';
    var btn = doc.createElement('button');
    btn.className = 'btn primary';
    btn.type = 'button';
    btn.textContent = '刷新重试 / Retry';
    btn.addEventListener('click', function () { g.location.reload(); });
    row.appendChild(btn);
    box.appendChild(h);
    box.appendChild(p);
    box.appendChild(row);
    col.appendChild(box);
  }

  g.addEventListener('error', function (e) {
    if (g.__TWV_PDF_LOADED__) return;
    showBootDiagnostic((e && e.message) || 'Script error');
  });
  g.addEventListener('unhandledrejection', function (e) {
    if (g.__TWV_PDF_LOADED__) return;
    var r = e ? e.reason : undefined;
    var msg = r === undefined || r === null ? 'Promise rejected' : (r.message || String(r));
    showBootDiagnostic(msg);
  });
  setTimeout(function () {
    if (!g.__TWV_PDF_LOADED__ && !g.__TWV_APP_BOOTED__) {
      showBootDiagnostic('页面脚本加载超时或中断（跨国网络较慢），请刷新重试或直接下载 PDF');
    }
  }, 15000);
}(typeof globalThis !== 'undefined' ? globalThis : window));

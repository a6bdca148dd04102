// The page's only road to the back end: the App interface over the shell's command channel,
// plus the window wrapper for the custom title bar and a direct PDF read.
//
// The shell injects its page-side API object before any page script runs. Its names must
// agree with the shell's injected script (src/shell) and with the live-interface loader.
export const SHELL_API_GLOBAL = '__SHELL_API__';
export const SHELL_INTERNALS_GLOBAL = '__SHELL_INTERNALS__';

export const FALLBACK_PAYLOAD = Object.freeze({
  path: null, name: null, size: 0, mtime: 0, pdfs: [], annotations: [],
});

// Looked up afresh on every command, never cached: a live interface may replace the script.
export function getShellInvoke(g = globalThis) {
  const api = g[SHELL_API_GLOBAL];
  if (api && api.core && typeof api.core.invoke === 'function') return api.core.invoke.bind(api.core);
  if (api && typeof api.invoke === 'function') return api.invoke.bind(api);
  const internals = g[SHELL_INTERNALS_GLOBAL];
  if (internals && typeof internals.invoke === 'function') return internals.invoke.bind(internals);
  throw new Error('The desktop shell invoke function is not available');
}

export function shellInvoke(cmd, args, g = globalThis) {
  try {
    return Promise.resolve(getShellInvoke(g)(cmd, args));
  } catch (e) {
    return Promise.reject(e);
  }
}

export function getShellWinApi(g = globalThis) {
  try {
    const api = g[SHELL_API_GLOBAL];
    const win = api && api.window;
    if (win && typeof win.getCurrentWindow === 'function') return win.getCurrentWindow() || null;
  } catch (_) { /* no window object: the title bar stays inert */ }
  return null;
}

export function makeWindowWrapper(win) {
  if (!win) return null;
  const fwd = (op) => (...args) => win[op](...args);
  return {
    minimize: fwd('minimize'),
    toggleMaximize: fwd('toggleMaximize'),
    close: fwd('close'),
    startDragging: fwd('startDragging'),
    isMaximized: fwd('isMaximized'),
    onResized: fwd('onResized'),
    setTitle: fwd('setTitle'),
  };
}

// Accepts every form the shell may hand back bytes in; a plain array is copied.
export function toUint8Array(buf) {
  if (buf instanceof Uint8Array) return buf;
  if (buf instanceof ArrayBuffer) return new Uint8Array(buf);
  if (Array.isArray(buf)) return Uint8Array.from(buf);
  if (ArrayBuffer.isView(buf)) return new Uint8Array(buf.buffer, buf.byteOffset, buf.byteLength);
  throw new Error('The PDF buffer from the shell was of an unexpected kind');
}

function baseName(p) {
  const s = String(p || '');
  if (!s) return 'document.pdf';
  const parts = s.split(/[\\/]/);
  return parts[parts.length - 1] || 'document.pdf';
}

export async function shellReadPdf(pdfPath, onProgress, g = globalThis) {
  const meta = await shellInvoke('stat_pdf_meta', { path: pdfPath }, g);
  const raw = await shellInvoke('read_pdf_bytes', { path: pdfPath }, g);
  const bytes = toUint8Array(raw);
  const metaSize = Number(meta && meta.size) || 0;
  const totalSize = metaSize || bytes.length;
  if (typeof onProgress === 'function') onProgress(bytes.length, totalSize);
  return {
    bytes,
    totalSize,
    mtime: Number(meta && meta.mtime) || 0,
    name: (meta && meta.name) || baseName(pdfPath),
  };
}

export class ShellBridgeApp {
  constructor(_appInfo, _options) {
    this.ontoolinput = null;
    this.ontoolresult = null;
    this.onhostcontextchanged = null;
  }

  async connect() {
    let payload;
    try {
      payload = await shellInvoke('get_initial_payload', undefined);
    } catch (e) {
      console.error('get_initial_payload failed; starting empty:', e);
      payload = { ...FALLBACK_PAYLOAD, pdfs: [], annotations: [] };
    }
    // Handed over on a later turn, so start-up can restore the appearance first.
    setTimeout(() => {
      if (typeof this.ontoolresult === 'function') this.ontoolresult({ structuredContent: payload });
    }, 0);
  }

  getHostContext() {
    let dark = false;
    try {
      dark = !!(globalThis.matchMedia && globalThis.matchMedia('(prefers-color-scheme: dark)').matches);
    } catch (_) { dark = false; }
    return { theme: dark ? 'dark' : 'light', styles: { variables: {} } };
  }

  getHostCapabilities() {
    return { serverTools: {}, openLinks: {} };
  }

  callServerTool(req) {
    const r = req || {};
    return shellInvoke('dispatch_tool', { name: r.name, arguments: r.arguments || {} });
  }

  async openLink(req) {
    const url = (req && req.url) ? String(req.url) : '';
    await shellInvoke('open_external_url', { url });
  }

  async sendMessage() { return { isError: true }; }

  async updateModelContext() { return {}; }
}

export function applyDocumentTheme(t, doc = globalThis.document) {
  if (doc && doc.documentElement) doc.documentElement.dataset.theme = t;
}

export function applyHostStyleVariables() {}

function isReloadChord(e) {
  return !!((e.ctrlKey || e.metaKey) && e.shiftKey) && String(e.key || '').toLowerCase() === 'r';
}

let installed = false;

// Sets the globals the rest of the page (and the loader) expect. Runs once at load.
export function installBridgeGlobals(g = globalThis) {
  if (installed && g === globalThis) return;
  if (g === globalThis) installed = true;
  if (typeof g.addEventListener === 'function') {
    g.addEventListener('keydown', (e) => {
      if (isReloadChord(e)) {
        e.preventDefault();
        g.location.reload();
      }
    });
  }
  g.__SHARE_TOKEN__ = '';
  g.__STANDALONE_DESKTOP__ = true;
  g.__SHELL_DESKTOP__ = true;
  g.__SHELL_WIN__ = makeWindowWrapper(getShellWinApi(g));
  g.__SHELL_READ_PDF__ = (p, onProgress) => shellReadPdf(p, onProgress, g);
  g.__EXT_APPS__ = { App: ShellBridgeApp, applyDocumentTheme, applyHostStyleVariables };
}

export { isReloadChord };

installBridgeGlobals();

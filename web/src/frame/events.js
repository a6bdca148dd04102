// The page's event bus: an area announces what happened, and the areas that care listen in
// their own wiring, so no area has to know who reacts. Names come from one frozen table; a
// name outside it is a programming error and throws, instead of a listener that never runs.
export const EVENTS = Object.freeze({
  // The reader is about to replace its document. {path, sameDocument}
  documentClosing: 'documentclosing',
  // The reader shows a new document, or none. {path, pdfDoc (null when none), preserveScroll, tabRestore}
  documentLoaded: 'documentloaded',
  // A page was drawn with its text layer. {pageNumber, shell, viewport, page}
  pageRendered: 'pagerendered',
  // The page at the reading line changed. {pageNumber, previous}
  pageChanged: 'pagechanged',
  // The reader's view moved or zoomed (at most once a frame while scrolling). {scale}
  viewChanged: 'viewchanged',
  // The interface language was applied (labels are already relabelled). {lang}
  languageChanged: 'languagechanged',
  // A workspace folder was opened (also at start-up) or closed. {folder (null once closed), closed}
  workspaceChanged: 'workspacechanged',
  // The back end's share mode or pending proposal count was taken in. {shareMode, pendingProposalsCount}
  shareModeChanged: 'sharemodechanged',
});

const KNOWN = new Set(Object.values(EVENTS));

function checkName(name) {
  if (!KNOWN.has(name)) throw new Error(`Unknown page event: ${String(name)}`);
}

// A bus of its own (tests make fresh ones); the page uses the one below.
// Listeners run in ascending `order` (default 0), equal orders in the order they were added.
// A listener that throws is reported and the others still run.
export function createEventBus() {
  const listeners = new Map();

  function off(name, fn) {
    checkName(name);
    const list = listeners.get(name);
    if (!list) return;
    const i = list.findIndex((l) => l.fn === fn);
    if (i >= 0) list.splice(i, 1);
  }

  function on(name, fn, { signal = null, order = 0, once = false } = {}) {
    checkName(name);
    if (typeof fn !== 'function') throw new Error(`Listener of ${name} is not a function`);
    if (signal && signal.aborted) return;
    const list = listeners.get(name) || [];
    const entry = { fn, order: Number(order) || 0, once };
    const at = list.findIndex((l) => l.order > entry.order);
    if (at < 0) list.push(entry); else list.splice(at, 0, entry);
    listeners.set(name, list);
    if (signal) signal.addEventListener('abort', () => off(name, fn), { once: true });
  }

  function dispatch(name, detail = {}) {
    checkName(name);
    const list = listeners.get(name);
    if (!list || !list.length) return;
    for (const entry of list.slice()) {
      if (entry.once) off(name, entry.fn);
      try {
        entry.fn(detail);
      } catch (e) {
        console.error(`[tavrin] ${name} listener failed:`, e);
      }
    }
  }

  return { on, off, dispatch };
}

const bus = createEventBus();
export const { on, off, dispatch } = bus;

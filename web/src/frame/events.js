// The page's event bus: an area announces what happened, and the areas that care listen in
// their own wiring, so no area has to know who reacts. Names come from one frozen table; a
// name outside it is a programming error and throws, instead of a listener that never runs.
export const EVENTS = Object.freeze({
  // The reader is about to replace its document. {path, sameDocument}
  documentClosing: 'documentclosing',
  // The reader shows a new document, or none. {path, pdfDoc (null when none), preserveScroll, tabRestore,
  // firstPageDrawn (with a document: a promise settled once its first page is drawn, or a while later)}
  documentLoaded: 'documentloaded',
  // A page was drawn with its text layer. {pageNumber, shell, viewport, page}
  pageRendered: 'pagerendered',
  // The page at the reading line changed. {pageNumber, previous}
  pageChanged: 'pagechanged',
  // The reader's view moved or zoomed (at most once a frame while scrolling). {scale}
  viewChanged: 'viewchanged',
  // The interface language was applied (labels are already relabelled). {lang}
  languageChanged: 'languagechanged',
  // A workspace folder was opened (also at start-up) or closed. {folder (null once closed), closed, startup}
  workspaceChanged: 'workspacechanged',
  // The back end's share mode or pending proposal count was taken in. {shareMode, pendingProposalsCount}
  shareModeChanged: 'sharemodechanged',
  // A chat turn ended and its project may have changed on disk: the comments, the workspace
  // lists, the editor and the reader take in what changed. {changedFiles (project-relative,
  // [] when the turn changed none), compileOk (the recompile after its edits; null when none
  // ran), threadId}
  projectChanged: 'projectchanged',

  // Requests up to the workspace, the application on top: an area asks with request(), which
  // waits for the answer; the workspace answers. {pane, show (true, false or null to toggle)}
  paneToggleRequested: 'panetogglerequested',
  // {mode: 'pdf', 'split' or 'code'}
  viewModeRequested: 'viewmoderequested',
  // The mode's controls shown again (after the share controls changed). {}
  workspaceModeViewRequested: 'workspacemodeviewrequested',
  // {keepWorkspace}
  openFileRequested: 'openfilerequested',
  // {folderPath ('' asks with the folder dialog)}
  openFolderRequested: 'openfolderrequested',
  // A source file by its absolute path, with its PDF. {entry: {absPath}, reportErrors}
  openSourceRequested: 'opensourcerequested',
  // {}
  closeFolderRequested: 'closefolderrequested',
  // The open folder's listing (or the recent PDFs) read again; answers whether new lists
  // were taken in. {}
  workspaceFilesRequested: 'workspacefilesrequested',
  // {px, persist}
  chatFontSizeRequested: 'chatfontsizerequested',
  // A tool's answer carried the share mode or the pending proposal count. {shareMode, pendingProposalsCount}
  shareModeReported: 'sharemodereported',
});

const KNOWN = new Set(Object.values(EVENTS));

// Who follows each event, and in which order their listeners run (lower first; listeners of
// one order run in the order they were added). A listener names its owner with `by` and
// takes its order from here, so the whole sequence of one event reads in one place.
export const LISTENER_ORDERS = Object.freeze({
  // The reader stops its work on the old document; the comments hide their selection pill.
  documentClosing: { reader: 0, comments: 0 },
  // The reader's history, view, Files tree and outline, and the chat's scope; then the
  // comments of the new document.
  documentLoaded: { reader: 10, chat: 10, comments: 20 },
  // The outline and the Files tab wait for the first drawn page of a new document.
  pageRendered: { readerLinks: 10, comments: 20, readerFind: 30, readerOutline: 40 },
  pageChanged: { reader: 0 },
  viewChanged: { reader: 0 },
  // A closed folder empties the editor before the reader drops its PDFs, then the comments
  // and the chat let go of theirs.
  workspaceChanged: { editor: 10, reader: 20, comments: 30, chat: 40 },
  // The workspace's own texts (bars, update check, reload notice) first, then each area's
  // redraws over the relabelled markup.
  languageChanged: { workspace: 0, editor: 20, reader: 20, comments: 20, chat: 40, collab: 50, styles: 60, ai: 70 },
  shareModeChanged: { editor: 0, collab: 0 },
  // Every listener asks the back end on its own; none waits for another.
  projectChanged: { comments: 10, workspace: 20, editor: 30, reader: 40 },
  paneToggleRequested: { workspace: 0 },
  viewModeRequested: { workspace: 0 },
  workspaceModeViewRequested: { workspace: 0 },
  openFileRequested: { workspace: 0 },
  openFolderRequested: { workspace: 0 },
  openSourceRequested: { workspace: 0 },
  closeFolderRequested: { workspace: 0 },
  workspaceFilesRequested: { workspace: 0 },
  chatFontSizeRequested: { workspace: 0 },
  shareModeReported: { workspace: 0 },
});

const ORDERS_BY_NAME = new Map(Object.entries(LISTENER_ORDERS).map(([key, owners]) => [EVENTS[key], owners]));

function orderOf(name, by, order) {
  if (by === undefined) return Number(order) || 0;
  const owners = ORDERS_BY_NAME.get(name) || {};
  if (!Object.prototype.hasOwnProperty.call(owners, by)) throw new Error(`${by} has no listener order for ${name}`);
  return owners[by];
}

function checkName(name) {
  if (!KNOWN.has(name)) throw new Error(`Unknown page event: ${String(name)}`);
}

// A bus of its own (tests make fresh ones); the page uses the one below.
// Listeners run in ascending order: the one LISTENER_ORDERS gives their owner `by`, else
// `order` (default 0); equal orders in the order they were added. A listener that throws is
// reported and the others still run. `setTrace(fn)` hands every dispatch to fn
// ({name, detail, listeners: the owners in the order they ran}); null turns it off.
export function createEventBus() {
  const listeners = new Map();
  let trace = null;

  function off(name, fn) {
    checkName(name);
    const list = listeners.get(name);
    if (!list) return;
    const i = list.findIndex((l) => l.fn === fn);
    if (i >= 0) list.splice(i, 1);
  }

  function on(name, fn, { signal = null, order = 0, once = false, by } = {}) {
    checkName(name);
    if (typeof fn !== 'function') throw new Error(`Listener of ${name} is not a function`);
    const entry = { fn, order: orderOf(name, by, order), once, by: by || '' };
    if (signal && signal.aborted) return;
    const list = listeners.get(name) || [];
    const at = list.findIndex((l) => l.order > entry.order);
    if (at < 0) list.push(entry); else list.splice(at, 0, entry);
    listeners.set(name, list);
    if (signal) signal.addEventListener('abort', () => off(name, fn), { once: true });
  }

  // Runs the listeners of `name` in order; their results (a listener's promise is watched
  // for its failure, which is reported like a throw and counts as no answer).
  function run(name, detail) {
    checkName(name);
    const list = (listeners.get(name) || []).slice();
    if (trace) {
      try {
        trace({ name, detail, listeners: list.map((l) => l.by || `order ${l.order}`) });
      } catch (_) { /* a broken trace never stops an event */ }
    }
    const failed = (e) => {
      console.error(`[tavrin] ${name} listener failed:`, e);
      return undefined;
    };
    return list.map((entry) => {
      if (entry.once) off(name, entry.fn);
      try {
        const done = entry.fn(detail);
        return done && typeof done.then === 'function' ? done.then(null, failed) : done;
      } catch (e) {
        return failed(e);
      }
    });
  }

  function dispatch(name, detail = {}) {
    run(name, detail);
  }

  // Dispatches and waits for every listener; answers the first answer that is not undefined
  // (undefined when nobody answers, as when the workspace is not loaded).
  async function request(name, detail = {}) {
    const answers = await Promise.all(run(name, detail));
    return answers.find((a) => a !== undefined);
  }

  const setTrace = (fn) => { trace = typeof fn === 'function' ? fn : null; };
  return { on, off, dispatch, request, setTrace };
}

const bus = createEventBus();
export const { on, off, dispatch, request } = bus;

// The page's trace of dispatched events, for finding out who reacts to what: off unless
// local storage holds twv_trace_events = "1" (or traceEvents(true) is called), then each
// event is written to the console with the owners of its listeners in their order.
export const TRACE_STORAGE_KEY = 'twv_trace_events';
export function traceEvents(enabled, sink = (e) => console.debug(`[tavrin] event ${e.name} -> ${e.listeners.join(', ') || '(none)'}`, e.detail)) {
  bus.setTrace(enabled ? sink : null);
}
try {
  if (globalThis.localStorage && globalThis.localStorage.getItem(TRACE_STORAGE_KEY) === '1') traceEvents(true);
} catch (_) { /* storage unavailable: no trace */ }

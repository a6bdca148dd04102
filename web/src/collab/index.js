// The collaboration area, wired in one place: the page's room session on the editor
// library's Yjs, the editor binding, the dialog and the share controls, registered under
// `collab` as frame/area_contracts.js declares them.
import { CM6, state, els, showStatus } from '../frame/state.js';
import { registerArea, areas, callArea } from '../frame/areas.js';
import { on, EVENTS } from '../frame/events.js';
import { addDialogEscapeStep } from '../frame/escape_chain.js';
import { callTool } from '../frame/app.js';
import { setViewMode } from '../frame/workspace_requests.js';
import { applyRemoteTextDiffToYText } from '../editor/collab_hooks.js';
import { loadEditorLibrary } from '../editor/library.js';
import { askChoice } from '../frame/choice_dialog.js';
import { PEER_PALETTE, cloneConfirmMessage } from './rules.js';
import { createCollabSession } from './session.js';
import { createEditorBinding } from './binding.js';
import { createCollabDialog } from './dialog.js';
import { updateShareUI, refreshShareControls, bindShareControls } from './share_controls.js';

// The editor library's one Yjs and its awareness and binding, or null when the page has none.
function roomLibrary() {
  const c = CM6;
  const names = ['Y', 'Awareness', 'applyAwarenessUpdate', 'encodeAwarenessUpdate', 'removeAwarenessStates', 'modifyAwarenessUpdate'];
  if (!names.every((n) => c[n])) return null;
  return {
    Y: c.Y, Awareness: c.Awareness, applyAwarenessUpdate: c.applyAwarenessUpdate,
    encodeAwarenessUpdate: c.encodeAwarenessUpdate, removeAwarenessStates: c.removeAwarenessStates,
    modifyAwarenessUpdate: c.modifyAwarenessUpdate, yCollab: c.yCollab, yUndoManagerKeymap: c.yUndoManagerKeymap, keymap: c.keymap,
  };
}

const getConfig = () => areas.collab.collabConfig || {};
const setConfig = (cfg) => { areas.collab.collabConfig = cfg; };

// The stored collaboration settings over this page's defaults: read once at start-up.
async function loadCollabConfig() {
  try {
    const r = await callTool('get_collab_config', {});
    const cfg = r && r.structuredContent && r.structuredContent.config;
    if (cfg && typeof cfg === 'object') setConfig({ ...getConfig(), ...cfg });
  } catch (_) { /* the defaults stay */ }
}

let dialog = null;
let binding = null;

const session = createCollabSession({
  lib: roomLibrary,
  crypto: globalThis.crypto,
  WebSocket: globalThis.WebSocket,
  fetch: (...a) => globalThis.fetch(...a),
  callTool,
  state,
  config: getConfig,
  status: showStatus,
  changed: () => dialog && dialog.updateCollabUI(),
  notice: (kind, detail) => dialog && dialog.notice(kind, detail),
  confirmCloneInto: async (facts) => (await askChoice({
    title: 'Clone into a Folder That Is Not Empty?',
    message: cloneConfirmMessage(facts),
    choices: [
      { value: 'clone', label: 'Clone into This Folder', danger: true },
      { value: 'cancel', label: 'Cancel', primary: true },
    ],
  })) === 'clone',
  editor: {
    refreshFiles: (opts) => callArea('editor', 'refreshEditorFilesFromYDoc', opts),
    rebind: () => binding && binding.rebindCmCollabExtension(),
    reloadFromDisk: () => {
      callArea('editor', 'clearProjectState');
      return callArea('editor', 'refreshWorkspaceAndTex', {});
    },
    markWritten: (relPath, { content, hash, mtime }) => callArea('editor', 'markSyncedFromDisk', { content, hash, mtime }),
    openPdf: (path) => callArea('reader', 'loadPdfFromPath', path, { preserveScroll: false }),
    showSplit: async ({ onlyFromPdf }) => {
      const visible = state.layout && state.layout.visible;
      if (!onlyFromPdf || !visible || !visible.code) await setViewMode('split');
    },
    compileInPage: () => {
      if (els.texEngineSelect) els.texEngineSelect.value = 'wasm';
      return callArea('editor', 'compileCurrentProject');
    },
  },
});

// A room runs on the editor library's Yjs, which loads on first need.
const joinRoom = session.connect;
session.connect = async (opts) => {
  // Without it the join fails with the room's own text.
  await loadEditorLibrary().catch(() => {});
  return joinRoom(opts);
};

binding = createEditorBinding({ lib: roomLibrary, session });
dialog = createCollabDialog({ session, getConfig, setConfig });

registerArea('collab', {
  collabConfig: {
    serverUrl: '', displayName: '', userColor: PEER_PALETTE[Math.floor(Math.random() * PEER_PALETTE.length)],
    wasmAssetBaseUrl: '', recentRooms: [],
  },
  collabState: session.collabState,
  loadCollabConfig,
  openCollabModal: dialog.openCollabModal,
  updateShareUI,
  getActiveCmCollabExtension: binding.getActiveCmCollabExtension,
  applyRemoteTextDiffToYText,
  collabFetchDecryptedAsset: (assetId) => session.fetchAsset(assetId),
});

on(EVENTS.shareModeChanged, () => refreshShareControls(), { by: 'collab' });
// The language tables relabel the settings buttons; a joined room puts its count back.
on(EVENTS.languageChanged, () => { if (session.isJoined()) dialog.updateCollabUI(); }, { by: 'collab' });

export function initCollabArea() {
  dialog.bindCollabDialog();
  bindShareControls();
  updateShareUI();
}

const doc = globalThis.document;
if (doc) {
  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', initCollabArea, { once: true });
  else initCollabArea();
}

// What each page area answers to: the commands other areas call on it through callArea,
// declared once. An area registers under its own name only, and only names listed here
// (frame/areas.js refuses others); tests/page/area_contracts.test.mjs fails when a built
// area lacks a listed command or a source calls one that is not listed.
//
// Every area is listed with the commands the rest of the page calls on it, and only those: a
// command its own area alone uses stays off the list, so the list shows the real coupling.
// A call on an area whose module is not loaded is a no-op.
//
// Beside commands an area may owe:
//   escape   - Escape-chain steps it adds with addEscapeStep (frame/escape_chain.js), by
//              name, with the order each takes. The whole chain, first closed first:
//                100 comments: annContextMenu      200 reader: link preview (always closed)
//                200 comments: selection pill (always closed)   300 reader: pdfFind
//                410 editor: proposalsModal
//                430 editor: historyModal          440 editor: newTexModal
//                500 frame: appSettingsModal       600 styles: aiStyleModal
//                700 ai: aiSettingsModal           900 comments: composerCard
//   listens  - events of frame/events.js it must follow; the order its listeners run in is
//              its row of LISTENER_ORDERS there.
//   data     - plain values other areas read from its registry entry.
export const AREA_CONTRACTS = Object.freeze({
  reader: {
    commands: [
      'loadPdfFromPath', 'loadPdfFromBytes', 'showPdfNotBuilt', 'computeFitWidthScale', 'applyNewScale',
      'scrollToPoint', 'jumpToPage', 'jumpBack', 'jumpForward', 'hidePreviewImmediate', 'openPdfFindBar',
      'switchSidebarTab', 'renderFilesList', 'renderPdfTabBar', 'restoreOpenPdfTabsFromStorage',
      'loadPdfDrawerPref', 'syncPdfDrawerLayout', 'syncPdfUnifiedBarVisibility', 'openPickedDocument',
    ],
    escape: { pdfFind: 300 },
    listens: ['workspaceChanged', 'languageChanged', 'projectChanged'],
  },
  editor: {
    commands: [
      'createCmEditorIfNeeded', 'setCmContent', 'getCmContent', 'flashCmLine', 'applyCmDiagnostics',
      'openTexFindPanel', 'applyEditorPrefs', 'adoptStoredEditorPrefs', 'setEditorPref',
      'stepEditorFontSize', 'updateCmTheme', 'openTexFile', 'refreshWorkspaceAndTex', 'saveTexFileSilently',
      'clearProjectState', 'markSyncedFromDisk', 'markSourceKnown', 'refreshEditorFilesFromYDoc',
      'openNewFileDialog', 'showUnsavedBanner', 'compileCurrentProject', 'renderCompileDrawer',
      'showCompileResult', 'triggerInverseSync', 'openProposalsModal', 'unsavedEditorTexts',
      'saveUnsavedEditorTexts', 'discardUnsavedEditorTexts', 'restoreUnsavedEditorTexts',
    ],
    escape: { proposalsModal: 410, historyModal: 430, newTexModal: 440 },
    listens: ['shareModeChanged', 'workspaceChanged', 'languageChanged', 'projectChanged'],
  },
  comments: {
    commands: [
      'renderCommentsSidebar', 'setAnnotateMode', 'adoptAnnotations', 'hideSelectionPill', 'copyTextRobust',
      'formatAnnotationsMessage',
    ],
    escape: { annContextMenu: 100, selectionPill: 200, composerCard: 900 },
    listens: ['documentClosing', 'documentLoaded', 'pageRendered', 'workspaceChanged', 'languageChanged', 'projectChanged'],
  },
  texengine: {
    commands: ['compileProjectInBrowserWasm'],
  },
  chat: {
    commands: [
      'loadAiChatHistory', 'loadActiveAiThreadFromStorage', 'getRunningAiThreadIds', 'formatStandaloneFetchError',
      'triggerStandaloneAiEdit', 'renderAiAttachBar', 'renderAiThreadBar', 'syncAiDrawerLayout',
      'syncAiEffortConfig', 'loadCenteredWidePref', 'setCenteredWidePanes', 'syncWidePaneCentering',
    ],
    // Its own redraws rewrite the drawer toggle's tooltip and the Send/Stop labels in English
    // after the language has been applied.
    listens: ['documentLoaded', 'workspaceChanged', 'languageChanged'],
  },
  ai: {
    // The chat pane refreshes the quota and the statistics after a turn; its effort select
    // changes the agy model through this area, which alone writes the agy fields.
    commands: [
      'openAiSettingsModal', 'renderAiLastRun', 'openExternalQuotaUrl', 'refreshAiQuota',
      'refreshAiUsageStats', 'getEffectiveAgyModels', 'ensureAgyModels', 'adoptAgyChoice',
    ],
    escape: { aiSettingsModal: 700 },
    // Its usage and quota views redraw themselves on a language change.
    listens: ['languageChanged'],
  },
  collab: {
    commands: [
      'loadCollabConfig', 'openCollabModal', 'updateShareUI', 'getActiveCmCollabExtension', 'applyRemoteTextDiffToYText',
      'collabFetchDecryptedAsset',
    ],
    // Its share controls follow the share mode the workspace announces; a joined room puts its
    // participant count back on the settings button after a language change.
    listens: ['shareModeChanged', 'languageChanged'],
    // Read by the in-page compile; written by this area only (its settings at start-up, its
    // room once joined).
    data: ['collabConfig', 'collabState'],
  },
  styles: {
    commands: [
      'openAiStyleModal',
    ],
    escape: { aiStyleModal: 600 },
  },
});

// What each page area answers to: the commands other areas call on it through callArea,
// declared once. An area registers under its own name only, and only names listed here
// (frame/areas.js refuses others); tests/page/area_contracts.test.mjs fails when a built
// area lacks a listed command or a source calls one that is not listed.
//
// Every area is listed with the commands the rest of the page calls on it, so each is written
// against a known contract; a call on an area whose module is not loaded is a no-op.
//
// Beside commands an area may owe:
//   escape   - Escape-chain steps it adds with addEscapeStep (frame/escape_chain.js), by
//              name, with the order each takes. The whole chain, first closed first:
//                100 comments: annContextMenu      200 reader: link preview (always closed)
//                200 comments: selection pill (always closed)   300 reader: pdfFind
//                410 editor: proposalsModal        420 collab: proposeModal
//                430 editor: historyModal          440 editor: newTexModal
//                500 frame: appSettingsModal       600 styles: aiStyleModal
//                700 ai: aiSettingsModal           900 comments: composerCard
//   listens  - events of frame/events.js it must follow (redraws on a language change are
//              EVENTS.languageChanged listeners with an order: the frame's own at 0).
//   data     - plain values other areas read from its registry entry.
export const AREA_CONTRACTS = Object.freeze({
  reader: {
    commands: [
      'loadPdfFromPath', 'loadPdfFromBytes', 'fetchPdfBytes', 'showNoPdfSelected', 'showPdfNotBuilt',
      'computeFitWidthScale', 'applyNewScale', 'refitIfFitting', 'updateZoomUI',
      'scrollToPoint', 'jumpToPage', 'jumpToDestination', 'resolveDestination', 'jumpBack', 'jumpForward',
      'hidePreviewImmediate', 'setHoverPreviewEnabled',
      'openPdfFindBar', 'runPdfFind', 'stepPdfFind', 'getPagePlainText', 'findRangesInText',
      'switchSidebarTab', 'renderFilesList',
      'renderPdfTabBar', 'saveOpenPdfTabsToStorage', 'restoreOpenPdfTabsFromStorage', 'switchToPdfTab', 'closePdfTab',
      'loadPdfDrawerPref', 'syncPdfDrawerLayout', 'setPdfDrawerOpen', 'normalizePdfTabId',
    ],
    escape: { pdfFind: 300 },
    listens: ['workspaceChanged', 'languageChanged'],
  },
  editor: {
    commands: [
      'createCmEditorIfNeeded', 'setCmContent', 'getCmContent', 'flashCmLine', 'applyCmDiagnostics',
      'openTexFindPanel', 'applyEditorPrefs', 'adoptStoredEditorPrefs', 'setEditorPref', 'stepEditorFontSize',
      'updateCmTheme', 'openTexFile', 'refreshWorkspaceAndTex', 'saveCurrentTexFile', 'saveTexFileSilently',
      'renderTexFileDropdown', 'clearProjectState', 'markSyncedFromDisk', 'markSourceKnown',
      'refreshEditorFilesFromYDoc', 'openNewTexModal', 'openNewFileDialog', 'showDiskChangeBanner',
      'showUnsavedBanner', 'compileCurrentProject', 'compileViaServerTool', 'renderCompileDrawer', 'showCompileResult',
      'handleEditorPrimarySaveOrPropose', 'triggerForwardSync', 'jumpToSyncTexPoint', 'triggerInverseSync',
      'openHistoryModal', 'openProposalsModal', 'renderDiffHtml', 'closeReviewModal',
      'unsavedEditorTexts', 'saveUnsavedEditorTexts', 'discardUnsavedEditorTexts', 'restoreUnsavedEditorTexts',
    ],
    escape: { proposalsModal: 410, historyModal: 430, newTexModal: 440 },
    listens: ['shareModeChanged', 'workspaceChanged', 'languageChanged'],
  },
  comments: {
    commands: [
      'renderCommentsSidebar', 'setAnnotateMode', 'adoptAnnotations', 'hideSelectionPill',
      'renderPageAnnotationOverlay', 'refreshAllPageAnnotationOverlays', 'renderAnnotationLayer',
      'enrichAnnotationMeta', 'openAnnContextMenu', 'closeAnnContextMenu', 'deleteAnnotationById',
      'clearSentAnnotations', 'sendAnnotationsToAgent', 'copyTextRobust', 'cropRegionFromCanvas',
      'extractTextInRegion', 'extractNormalizedRangeRects', 'decideAutoScreenshot', 'hasKnownTexProject',
      'openComposer', 'closeComposer', 'commitComposer', 'formatAnnotationsMessage',
      'fetchAnnotationsForCurrentPdf',
    ],
    escape: { annContextMenu: 100, selectionPill: 200, composerCard: 900 },
    listens: ['documentClosing', 'documentLoaded', 'pageRendered', 'workspaceChanged', 'languageChanged'],
  },
  texengine: {
    commands: [
      'compileProjectInBrowserWasm', 'fetchWasmAssetWithCache', 'getWasmAssetBaseUrls',
      'getOrCreateWasmWorker', 'runWasmCompilePass', 'idbOpenWasmStore', 'idbGetBlob', 'idbPutBlob',
    ],
    data: ['wasmTexState'],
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
    // The chat pane refreshes the quota and the statistics after a turn and keeps its effort
    // select in step with the dialog's agy picker.
    commands: [
      'openAiSettingsModal', 'renderAiLastRun', 'renderAiUsageStatsUI', 'renderAiQuotaUI', 'openExternalQuotaUrl',
      'refreshAiQuota', 'refreshAiUsageStats', 'populateAgyModelSelect', 'getEffectiveAgyModels',
    ],
    escape: { aiSettingsModal: 700 },
    // Its usage and quota views redraw themselves on a language change.
    listens: ['languageChanged'],
  },
  collab: {
    commands: [
      'openCollabModal', 'updateShareUI', 'refreshShareControls', 'getActiveCmCollabExtension',
      'applyRemoteTextDiffToYText', 'collabFetchDecryptedAsset',
    ],
    escape: { proposeModal: 420 },
    // Its share controls follow the share mode the frame announces; a joined room puts its
    // participant count back on the settings button after a language change.
    listens: ['shareModeChanged', 'languageChanged'],
    // Set by the frame at start-up (collabConfig) and by the area once a room is joined.
    data: ['collabConfig', 'collabState'],
  },
  styles: {
    commands: ['openAiStyleModal', 'refreshStyleButtonsBadge'],
    escape: { aiStyleModal: 600 },
  },
});

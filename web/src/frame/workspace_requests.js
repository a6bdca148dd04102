// What an area asks of the workspace (the application on top), as requests on the event bus:
// the area names no workspace module, and the workspace answers what it owns. Each resolves
// when the workspace has done it (at once, with nothing done, when no workspace is loaded).
import { request, EVENTS } from './events.js';

export const toggleWorkspacePane = (pane, show = null) => request(EVENTS.paneToggleRequested, { pane, show });
export const setViewMode = (mode) => request(EVENTS.viewModeRequested, { mode });
export const syncWorkspaceModeUI = () => request(EVENTS.workspaceModeViewRequested, {});
export const openLocalFileWithPicker = ({ keepWorkspace = false } = {}) => request(EVENTS.openFileRequested, { keepWorkspace });
export const openLocalFolderWithPicker = (folderPath = '') => request(EVENTS.openFolderRequested, { folderPath });
export const openLocalTexFallback = (entry, { reportErrors = false } = {}) => request(EVENTS.openSourceRequested, { entry, reportErrors });
export const closeLocalWorkspaceFolder = () => request(EVENTS.closeFolderRequested, {});
export const refreshWorkspaceFiles = async () => (await request(EVENTS.workspaceFilesRequested, {})) === true;
export const applyChatFontSize = (px, { persist = true } = {}) => request(EVENTS.chatFontSizeRequested, { px, persist });
export const adoptShareMode = (fields = {}) => request(EVENTS.shareModeReported, fields);

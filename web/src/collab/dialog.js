// The collaboration dialog: start a room from the open project, join one (cloned into a
// folder, or in the page), the server settings, and the connected room's invite link and
// participants. The invite link and its key are shown here and nowhere else: never logged,
// never stored.
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { state, els, showStatus, setShown, escapeHtml } from '../frame/state.js';
import { callTool, toolData } from '../frame/app.js';
import { callArea } from '../frame/areas.js';
import { bindOnce } from '../frame/bind.js';
import { askChoice } from '../frame/choice_dialog.js';
import { t } from '../frame/ui_lang.js';
import { generateRoomAesKey } from './payload.js';
import { makeRoomId, buildInviteUrl, normalizeServerBase, parseCollabInviteUrl } from './invite.js';
import {
  peerChips, collabButtonLabel, connectedHint, safeColor, folderOf, DEFAULT_PEER_COLOR, WRONG_KEY_WARNING,
} from './rules.js';

export const NO_SERVER_ERROR = 'No Collab Server URL available';
const TABS = [['room', 'collabTabRoom', 'collabPanelRoom'], ['join', 'collabTabJoin', 'collabPanelJoin'],
  ['settings', 'collabTabSettings', 'collabPanelSettings']];

const errText = (e) => String((e && e.message) || e);

export function createCollabDialog({ session, getConfig, setConfig }) {
  let warning = '';
  // A start that failed after the room was joined (an upload, say) keeps its error in view.
  let startError = '';

  const setText = (el, text) => { if (el) el.textContent = tr(text); };

  function renderCollabPeersList() {
    const list = els.collabPeersList;
    const room = session.room;
    if (!list) return;
    if (!room) {
      list.innerHTML = '';
      return;
    }
    list.innerHTML = peerChips(room.awareness.getStates(), room.doc.clientID).map((p) => (
      `<span class="collab-peer-chip"><span class="collab-dot" style="background:${escapeHtml(safeColor(p.color, DEFAULT_PEER_COLOR))}"></span>`
      + `${escapeHtml(tr(p.name))}${p.self ? escapeHtml(tr(' (you)')) : ''}</span>`
    )).join('');
  }

  function updateCollabUI() {
    const room = session.room;
    const joined = !!room;
    if (els.btnCollab) {
      els.btnCollab.classList.toggle('live', joined);
      els.btnCollab.textContent = collabButtonLabel(joined, joined ? room.awareness.getStates().size : 0, t('settings.collabRoom', '☁ Collab Room'));
    }
    setShown(els.collabStartBox, !joined);
    setShown(els.collabConnectedBox, joined);
    if (els.collabInviteInput) els.collabInviteInput.value = joined ? session.inviteUrl : '';
    if (joined) {
      setText(els.collabStartHint, startError || connectedHint(normalizeServerBase(getConfig().serverUrl), room.serverBase));
    }
    if (els.collabWarning) {
      els.collabWarning.textContent = joined ? tr(warning) : '';
      els.collabWarning.hidden = !(joined && warning);
    }
    renderCollabPeersList();
  }

  function switchCollabTab(tab) {
    for (const [name, tabId, panelId] of TABS) {
      if (els[tabId]) els[tabId].classList.toggle('active', name === tab);
      setShown(els[panelId], name === tab, 'flex');
    }
  }

  function fillSettingsFields(cfg) {
    if (els.collabServerUrlInput) els.collabServerUrlInput.value = cfg.serverUrl || '';
    if (els.collabNameInput) els.collabNameInput.value = cfg.displayName || '';
    if (els.collabColorInput) els.collabColorInput.value = safeColor(cfg.userColor, DEFAULT_PEER_COLOR);
    if (els.collabWasmBaseInput) els.collabWasmBaseInput.value = cfg.wasmAssetBaseUrl || '';
  }

  async function openCollabModal(tab = 'room') {
    if (!els.collabModal) return;
    els.collabModal.classList.add('visible');
    switchCollabTab(tab || 'room');
    setShown(els.btnJoinCloneLocal, true);
    updateCollabUI();
    try {
      const cfg = toolData(await callTool('get_collab_config', {}));
      if (cfg && cfg.config && typeof cfg.config === 'object') {
        setConfig({ ...getConfig(), ...cfg.config });
        fillSettingsFields(getConfig());
      }
    } catch (_) { /* the fields keep what the page knows */ }
  }

  const closeCollabModal = () => { if (els.collabModal) els.collabModal.classList.remove('visible'); };

  async function startRoom() {
    if (!state.path) {
      showStatus('Open a PDF / LaTeX project first', 2200);
      return;
    }
    const btn = els.btnStartCollabRoom;
    if (btn) btn.disabled = true;
    startError = '';
    setText(els.collabStartHint, 'Starting E2EE cloud room...');
    try {
      const { keyB64 } = await generateRoomAesKey(globalThis.crypto);
      const roomId = makeRoomId(globalThis.crypto.getRandomValues(new Uint8Array(9)));
      const stored = getConfig().serverUrl || '';
      const serverBase = normalizeServerBase(stored);
      setText(els.collabStartHint, 'Starting relay tunnel (~3-5s)...');
      try { await callTool('start_collab_relay', { noTunnel: false }); } catch (_) { /* never runs here */ }
      if (!serverBase) throw new Error(NO_SERVER_ERROR);
      warning = '';
      const inviteUrl = buildInviteUrl({ serverBase, storedServerUrl: stored, roomId, keyB64 });
      await session.connect({ roomId, keyB64, serverBase, inviteUrl, seedFromLocal: true });
      setText(els.collabStartHint, '');
      showStatus('☁ E2EE Collab Room ready!', 2400);
    } catch (e) {
      startError = tr('Error: {message}', { message: tr(errText(e)) });
      setText(els.collabStartHint, startError);
      showStatus('Failed to start Collab room', 2600);
    } finally {
      if (btn) btn.disabled = false;
      updateCollabUI();
    }
  }

  function parseJoinLink() {
    try {
      return parseCollabInviteUrl(els.collabJoinUrlInput ? els.collabJoinUrlInput.value : '');
    } catch (e) {
      setText(els.collabJoinStatus, tr('Join failed: {message}', { message: tr(errText(e)) }));
      return null;
    }
  }

  async function runJoin(btn, statusText, opts, onDone) {
    if (btn) btn.disabled = true;
    setText(els.collabJoinStatus, statusText);
    warning = '';
    try {
      // The editor shows the room's files next: its own unsaved edits are saved first.
      if (state.editor.dirty && !session.isJoined()) await callArea('editor', 'saveTexFileSilently');
      await session.connect(opts);
      if (els.collabJoinUrlInput) els.collabJoinUrlInput.value = '';
      closeCollabModal();
      setText(els.collabJoinStatus, '');
      if (onDone) onDone();
    } catch (e) {
      setText(els.collabJoinStatus, tr('Join failed: {message}', { message: tr(errText(e)) }));
    } finally {
      if (btn) btn.disabled = false;
      updateCollabUI();
    }
  }

  async function joinIntoFolder() {
    const link = parseJoinLink();
    if (!link) return;
    let picked;
    try {
      picked = toolData(await callTool('pick_local_folder', {}));
    } catch (_) {
      return;
    }
    if (!picked || picked.cancelled || !picked.folderPath) return;
    await runJoin(els.btnJoinCloneLocal, 'Connecting, decrypting & cloning project...',
      { ...link, cloneTargetFolder: picked.folderPath }, () => showStatus('Cloned & synced project!', 2400));
  }

  // A room joined in the page writes into the open PDF's project only when the user says so.
  async function askWriteConsent() {
    if (!state.path) return { go: true, writeInto: null };
    const answer = await askChoice({
      title: 'Write Room Changes to Disk?',
      message: tr('Other participants\' changes can be written into the project folder of the open PDF ({folder}). Choose "Browser Only" to keep them in this page.', { folder: folderOf(state.path) }),
      choices: [
        { value: 'write', label: 'Write into This Project', primary: true },
        { value: 'memory', label: 'Browser Only' },
        { value: 'cancel', label: 'Cancel' },
      ],
    });
    if (answer === 'cancel') return { go: false };
    return { go: true, writeInto: answer === 'write' ? state.path : null };
  }

  async function joinInPage() {
    const link = parseJoinLink();
    if (!link) return;
    const consent = await askWriteConsent();
    if (!consent.go) return;
    await runJoin(els.btnJoinBrowserOnly, 'Joining room in browser...', { ...link, writeInto: consent.writeInto });
  }

  async function disconnect() {
    await session.disconnect();
    warning = '';
    startError = '';
    setText(els.collabStartHint, '');
    updateCollabUI();
    showStatus('Disconnected from Collab room', 1800);
  }

  async function copyInvite() {
    const link = els.collabInviteInput ? els.collabInviteInput.value : '';
    if (!link) return;
    const ok = await callArea('comments', 'copyTextRobust', link);
    showStatus(ok ? 'Invite link copied!' : 'Copy failed', 1800);
  }

  async function saveSettings() {
    const value = (el) => (el ? el.value : '');
    const cfg = {
      ...getConfig(),
      serverUrl: normalizeServerBase(value(els.collabServerUrlInput)),
      displayName: value(els.collabNameInput).trim(),
      userColor: value(els.collabColorInput) || DEFAULT_PEER_COLOR,
      wasmAssetBaseUrl: normalizeServerBase(value(els.collabWasmBaseInput)),
    };
    setConfig(cfg);
    session.setUser({ name: cfg.displayName || 'Author', color: safeColor(cfg.userColor, DEFAULT_PEER_COLOR) });
    try { await callTool('save_collab_config', cfg); } catch (_) { /* kept in the page */ }
    showStatus('Collab settings saved ✓', 1800);
  }

  // Room events that are not redraws: a lost connection and undecryptable messages.
  function notice(kind) {
    if (kind === 'reconnecting') showStatus('Collab connection lost — reconnecting...', 2500);
    if (kind === 'wrongKey') {
      warning = WRONG_KEY_WARNING;
      showStatus(WRONG_KEY_WARNING, 4000);
    }
    updateCollabUI();
  }

  function bindCollabDialog() {
    bindOnce(els.btnCloseCollabModal, 'click', closeCollabModal);
    bindOnce(els.collabModal, 'click', (e) => { if (e.target === els.collabModal) closeCollabModal(); });
    for (const [name, tabId] of TABS) bindOnce(els[tabId], 'click', () => switchCollabTab(name));
    bindOnce(els.btnStartCollabRoom, 'click', startRoom);
    bindOnce(els.btnJoinCloneLocal, 'click', joinIntoFolder);
    bindOnce(els.btnJoinBrowserOnly, 'click', joinInPage);
    bindOnce(els.btnDisconnectCollab, 'click', disconnect);
    bindOnce(els.btnCopyCollabInvite, 'click', copyInvite);
    bindOnce(els.btnSaveCollabSettings, 'click', saveSettings);
  }

  return {
    openCollabModal, switchCollabTab, updateCollabUI, renderCollabPeersList, notice, bindCollabDialog,
    isWarning: () => !!warning,
  };
}

// Tells the user when a newer version is published: silently shortly after start, and on
// request from the settings dialog. The pill in the title bar opens the download page.
import { els, showStatus, setShown } from '../frame/state.js';
import { callArea } from '../frame/areas.js';
import { callTool, app } from '../frame/app.js';
import { on, EVENTS } from '../frame/events.js';
import { t } from '../frame/ui_lang.js';

// The same download page as the back end's build setting, for a manifest that names none.
export const UPDATE_DOWNLOAD_URL = 'https://download.ostrivane.app/';
export const APP_VERSION = '2.0.0';
export const SILENT_CHECK_DELAY_MS = 4500;

let latestUpdateUrl = '';
// The last answer of a manual or silent check, redrawn when the language changes.
let lastAnswer = null;

// A text of the update table in the interface language, its {name} places filled in.
function text(key, values) {
  return t(key).replace(/\{(\w+)\}/g, (m, name) => (name in values ? String(values[name]) : m));
}

// The page texts for one answer of check_app_update, in the interface language. A failed
// check says that it failed and why; a silent one that fails shows nothing.
export function updateCheckView(d, silent) {
  const values = {
    current: d.currentVersion || APP_VERSION, latest: d.latestVersion || '', notes: d.notes || '',
    error: d.error || 'no answer',
  };
  if (d.hasUpdate === true && d.latestVersion) {
    return {
      kind: 'update',
      url: d.downloadUrl || UPDATE_DOWNLOAD_URL,
      versionLine: text('update.foundLine', values),
      pillLabel: `\u2191 v${values.latest}`,
      pillTitle: text(d.notes ? 'update.pillNotes' : 'update.pillPlain', values),
      status: silent ? null : [text('update.foundStatus', values), 3500],
    };
  }
  if (d.checked === true) {
    return {
      kind: 'current',
      versionLine: text('update.currentLine', values),
      status: silent ? null : [text('update.currentStatus', values), 2200],
    };
  }
  if (silent) return { kind: 'none' };
  return {
    kind: 'failed',
    versionLine: text('update.failedLine', values),
    status: [text('update.failedStatus', values), 3200],
  };
}

function showView(view) {
  if (view.kind === 'update') {
    latestUpdateUrl = view.url;
    const pill = els.btnUpdatePill;
    if (pill) {
      setShown(pill, true);
      pill.textContent = view.pillLabel;
      pill.title = view.pillTitle;
    }
  }
  if (view.versionLine && els.appVersionStatus) els.appVersionStatus.textContent = view.versionLine;
}

export async function checkOstrivaneUpdate({ silent = false } = {}) {
  const btn = els.btnCheckUpdate;
  if (!silent && btn) {
    btn.disabled = true;
    btn.textContent = t('update.checking');
  }
  try {
    const r = await callTool('check_app_update', {});
    const d = r && r.structuredContent;
    if (!d) return;
    const view = updateCheckView(d, silent);
    if (view.kind !== 'none') lastAnswer = d;
    showView(view);
    if (view.status) showStatus(view.status[0], view.status[1]);
  } catch (_) {
    // A rejected check is otherwise ignored.
  } finally {
    if (!silent && btn) {
      btn.disabled = false;
      btn.textContent = t('update.check');
    }
  }
}

async function openDownloadPage() {
  const url = latestUpdateUrl || UPDATE_DOWNLOAD_URL;
  const viaAi = callArea('ai', 'openExternalQuotaUrl', url);
  if (viaAi !== undefined) return;
  try {
    await app.openLink({ url });
  } catch (_) {
    globalThis.open(url, '_blank');
  }
}

let wired = false;

export function initUpdateCheck() {
  if (wired) return;
  wired = true;
  setTimeout(() => { checkOstrivaneUpdate({ silent: true }); }, SILENT_CHECK_DELAY_MS);
  if (els.btnCheckUpdate) els.btnCheckUpdate.addEventListener('click', () => { checkOstrivaneUpdate(); });
  if (els.btnUpdatePill) els.btnUpdatePill.addEventListener('click', () => { openDownloadPage(); });
  // The version line and the pill's texts follow the language; the button is relabelled
  // by the language tables.
  on(EVENTS.languageChanged, () => { if (lastAnswer) showView(updateCheckView(lastAnswer, false)); }, { by: 'workspace' });
}

// Tells the user when a newer version is published: silently shortly after start, and on
// request from the settings dialog. The pill in the title bar opens the download page.
import { els, showStatus, setShown } from './state.js';
import { callArea } from './areas.js';
import { callTool, app } from './app.js';

// The same addresses as the back end's build settings for the update check.
export const UPDATE_MANIFEST_URL = 'https://download.ostrivane.app/latest.json';
export const UPDATE_DOWNLOAD_URL = 'https://download.ostrivane.app/';
export const APP_VERSION = '2.0.0';
export const SILENT_CHECK_DELAY_MS = 4500;

let latestUpdateUrl = '';

function manifestHost() {
  try { return new URL(UPDATE_MANIFEST_URL).host; } catch (_) { return UPDATE_MANIFEST_URL; }
}

// The page texts for one answer of check_app_update.
export function updateCheckView(d, silent) {
  const current = d.currentVersion || APP_VERSION;
  if (d.hasUpdate === true && d.latestVersion) {
    const latest = d.latestVersion;
    return {
      kind: 'update',
      url: d.downloadUrl || UPDATE_DOWNLOAD_URL,
      versionLine: `发现新版本 v${latest}（当前 v${current}）`,
      pillLabel: `\u2191 v${latest}`,
      pillTitle: d.notes ? `发现新版本 v${latest}：${d.notes}` : `发现新版本 v${latest} — 点击下载`,
      status: silent ? null : [`发现 Ostrivane 新版本 v${latest}，点击顶栏即可下载`, 3500],
    };
  }
  if (d.checked === true) {
    return {
      kind: 'current',
      versionLine: `Ostrivane v${current} · 已是最新版 \u2713`,
      status: silent ? null : [`当前已是最新版 v${current}`, 2200],
    };
  }
  if (silent) return { kind: 'none' };
  return {
    kind: 'failed',
    versionLine: `Ostrivane v${current} · 更新源待上线`,
    status: [`暂时无法连接 ${manifestHost()}（域名生效后自动可用）`, 2800],
  };
}

export async function checkOstrivaneUpdate({ silent = false } = {}) {
  const btn = els.btnCheckUpdate;
  if (!silent && btn) {
    btn.disabled = true;
    btn.textContent = '检查中...';
  }
  try {
    const r = await callTool('check_app_update', {});
    const d = r && r.structuredContent;
    if (!d) return;
    const view = updateCheckView(d, silent);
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
    if (view.status) showStatus(view.status[0], view.status[1]);
  } catch (_) {
    // A rejected check is otherwise ignored.
  } finally {
    if (!silent && btn) {
      btn.disabled = false;
      btn.textContent = '检查更新';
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
}

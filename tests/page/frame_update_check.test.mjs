import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, webModule } from './frame_dom.mjs';

installDom();
const { state } = await import(webModule('frame/state.js'));
const U = await import(webModule('workspace/update_check.js'));

// One answer of check_app_update in each language, manual and silent: what the page shows.
test('each answer reads in the interface language; only a manual failure is reported, with its error', () => {
  const newer = { checked: true, hasUpdate: true, latestVersion: '2.1.0', currentVersion: '2.0.0', notes: 'Faster', downloadUrl: '' };
  const equal = { checked: true, hasUpdate: false, latestVersion: '2.0.0', currentVersion: '' };
  const failed = { checked: false, hasUpdate: false, currentVersion: '2.0.0', error: 'Could not resolve host: x' };
  const cases = [
    ['en', newer, false, { versionLine: 'New version v2.1.0 available (current v2.0.0)', pillTitle: 'New version v2.1.0: Faster',
      status: ['Ostrivane v2.1.0 is available: click the pill in the title bar to download it', 3500] }],
    ['zh', { ...newer, notes: '' }, true, { versionLine: '发现新版本 v2.1.0（当前 v2.0.0）', pillTitle: '发现新版本 v2.1.0 — 点击下载', status: null }],
    ['en', equal, false, { versionLine: 'Ostrivane v2.0.0 · up to date ✓', status: ['Ostrivane v2.0.0 is the latest version', 2200] }],
    ['zh', equal, true, { versionLine: 'Ostrivane v2.0.0 · 已是最新版 ✓', status: null }],
    ['en', failed, false, { versionLine: 'Ostrivane v2.0.0 · update check failed', status: ['Update check failed: Could not resolve host: x', 3200] }],
    ['zh', failed, false, { versionLine: 'Ostrivane v2.0.0 · 检查更新失败', status: ['检查更新失败：Could not resolve host: x', 3200] }],
    ['en', failed, true, { kind: 'none' }],
  ];
  for (const [lang, answer, silent, want] of cases) {
    state.uiLang = lang;
    const view = U.updateCheckView(answer, silent);
    for (const [k, v] of Object.entries(want)) assert.deepEqual(view[k], v, `${lang} ${k} ${JSON.stringify(answer)}`);
  }
  state.uiLang = 'en';
  const update = U.updateCheckView(newer, false);
  assert.equal(update.pillLabel, '↑ v2.1.0');
  assert.equal(update.url, U.UPDATE_DOWNLOAD_URL, 'an empty download address falls back to the download page');
});

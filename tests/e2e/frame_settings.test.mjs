// The settings dialog and the frame's look, in the real page served by the test host.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, screenshot } from './harness.mjs';

let rig;
let page;

before(async () => {
  rig = await startApp();
  page = rig.page;
});
after(async () => { if (rig) await rig.close(); });

async function reloadPage() {
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.__TWV_APP_BOOTED__ === true);
  await page.waitForTimeout(100);
}

beforeEach(async () => {
  await page.evaluate(() => localStorage.clear());
  await reloadPage();
});

const activeTab = () => page.evaluate(() => [...document.querySelectorAll('#appSettingsModal .collab-tab.active')].map((t) => t.id));
const shownPanels = () => page.evaluate(() => ['panelSetWorkspace', 'panelSetAppearance', 'panelSetReading', 'panelSetAi']
  .filter((id) => { const el = document.getElementById(id); return !el.hidden && getComputedStyle(el).display !== 'none'; }));
const isOpen = () => page.locator('#appSettingsModal').evaluate((m) => m.classList.contains('visible'));

test('opens on its first tab whatever was shown last; closes on the dimmed area and Escape only', async () => {
  await page.click('#btnAppSettings');
  assert.deepEqual(await activeTab(), ['tabSetWorkspace']);
  await page.click('#tabSetAppearance');
  assert.deepEqual(await shownPanels(), ['panelSetAppearance']);
  await page.click('#btnCloseAppSettings');
  assert.equal(await isOpen(), false);
  await page.click('#btnAppSettings');
  assert.deepEqual(await activeTab(), ['tabSetWorkspace']);
  assert.deepEqual(await shownPanels(), ['panelSetWorkspace']);
  const card = await page.locator('#appSettingsModal .modal-card').boundingBox();
  await page.mouse.click(card.x + card.width - 30, card.y + card.height - 8);
  assert.equal(await isOpen(), true, 'a click on the card stays');
  await page.mouse.click(20, 600);
  assert.equal(await isOpen(), false, 'a click on the dimmed area closes');
  await page.click('#btnAppSettings');
  await page.keyboard.press('Escape');
  assert.equal(await isOpen(), false);
});

test('the AI tab and its button exist only in the AI modes', async () => {
  await page.click('#btnAppSettings');
  await page.click('#tabSetAi');
  await page.keyboard.press('Escape');
  await page.selectOption('#workspaceModeSelect', 'latex');
  await page.click('#btnAppSettings');
  assert.equal(await page.locator('#tabSetAi').isVisible(), false);
  assert.deepEqual(await activeTab(), ['tabSetWorkspace']);
});

test('theme, chat size and auto-hide take effect and are remembered across a reload', async () => {
  await page.click('#btnAppSettings');
  await page.click('#tabSetAppearance');
  await page.selectOption('#appThemeSelect', 'dark');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  await page.locator('#chatFontSizeRange').fill('15.5');
  assert.equal(await page.locator('#chatFontSizeLabel').textContent(), '15.5px');
  await page.check('#settingsAutoHideSubbarCheck');
  assert.ok(await page.locator('#workspacePanes').evaluate((e) => e.classList.contains('subbar-autohide')));
  assert.equal(await page.locator('#btnAutoHideSubbar').textContent(), '▾ Hide: Bars');
  assert.equal(await page.locator('#statusPill').textContent(), 'Auto-hide enabled for pane subbars (hover pane top to reveal)');
  await page.click('#tabSetReading');
  await page.selectOption('#texEngineSelect', 'xelatex');
  await reloadPage();
  const after = await page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    chat: getComputedStyle(document.documentElement).getPropertyValue('--chat-font-size').trim(),
    subbar: document.getElementById('workspacePanes').classList.contains('subbar-autohide'),
    check: document.getElementById('settingsAutoHideSubbarCheck').checked,
    themeSelect: document.getElementById('appThemeSelect').value,
    range: document.getElementById('chatFontSizeRange').value,
    engine: document.getElementById('texEngineSelect').value,
    status: document.getElementById('statusPill').classList.contains('show'),
  }));
  assert.deepEqual(after, {
    theme: 'dark', chat: '15.5px', subbar: true, check: true, themeSelect: 'dark', range: '15.5', engine: 'auto', status: false,
  });
});

test('Ctrl+Shift+H hides both bars, then pins both; the bar peeks from the top edge', async () => {
  await page.keyboard.press('Control+Shift+H');
  const classes = () => page.locator('#appShell').evaluate((e) => [...e.classList].sort().join(' '));
  assert.equal(await classes(), 'app-shell both-autohide topbar-autohide');
  const bar = () => page.locator('#mainToolbar').evaluate((e) => e.getBoundingClientRect().bottom);
  await page.waitForTimeout(250);
  assert.ok(await bar() <= 1, 'the title bar is out of sight');
  await page.mouse.move(700, 300);
  await page.mouse.move(700, 2);
  await page.waitForTimeout(250);
  assert.ok((await classes()).includes('topbar-peek'));
  assert.ok(await bar() >= 34);
  await page.mouse.move(700, 20, { steps: 3 });
  // Leave the bar for an empty spot of the sidebar, away from the pane sub-bars.
  await page.mouse.move(100, 600, { steps: 5 });
  await page.waitForTimeout(500);
  assert.ok(!(await classes()).includes('topbar-peek'), 'hidden again 200 ms after the pointer left');
  await page.keyboard.press('Control+Shift+H');
  assert.equal(await classes(), 'app-shell');
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('twv_autohide_topbar_v1'), localStorage.getItem('twv_autohide_subbar_v1')]), ['0', '0']);
});

test('the auto-hide popover opens under its button and closes on a press outside', async () => {
  await page.click('#btnAutoHideSubbar');
  const pop = page.locator('#autoHidePopover');
  assert.ok(await pop.evaluate((e) => e.classList.contains('visible')));
  const b = await page.locator('#btnAutoHideSubbar').boundingBox();
  const p = await pop.boundingBox();
  assert.equal(Math.round(p.y), Math.round(b.y + b.height + 5));
  await page.check('#chkAutoHideTopbar');
  assert.ok(await page.locator('#appShell').evaluate((e) => e.classList.contains('topbar-peek')), 'kept in view while the popover is open');
  await page.mouse.click(700, 500);
  assert.equal(await pop.evaluate((e) => e.classList.contains('visible')), false);
});

test('the editor font family chosen in the dialog survives a restart', async (t) => {
  if (!(await page.evaluate(() => !!document.getElementById('cmHost')))) {
    t.skip('the source editor area is not in this build');
    return;
  }
  await page.click('#btnAppSettings');
  await page.click('#tabSetAppearance');
  await page.selectOption('#editorFontSelect', 'modern-code');
  await page.waitForTimeout(600);
  const payload = await rig.host.invoke('get_initial_payload', {});
  assert.equal(payload.editorPrefs && payload.editorPrefs.fontFamily, 'modern-code');
  await reloadPage();
  await page.click('#btnAppSettings');
  await page.click('#tabSetAppearance');
  assert.equal(await page.inputValue('#editorFontSelect'), 'modern-code');
});

test('typing a custom font name saves once, after the last keystroke', async (t) => {
  if (!(await page.evaluate(() => !!document.getElementById('cmHost')))) {
    t.skip('the source editor area is not in this build');
    return;
  }
  const saves = [];
  const onRequest = (req) => {
    if (!req.url().endsWith('/invoke/dispatch_tool')) return;
    const body = JSON.parse(req.postData() || '{}');
    if (body.name === 'save_editor_prefs') saves.push(body.arguments);
  };
  page.on('request', onRequest);
  try {
    await page.click('#btnAppSettings');
    await page.click('#tabSetAppearance');
    await page.selectOption('#editorFontSelect', 'custom');
    await page.waitForTimeout(400);
    assert.equal(await page.locator('#customFontRow').isVisible(), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'editorCustomFontInput');
    saves.length = 0;
    await page.keyboard.type('Sarasa Mono SC', { delay: 30 });
    await page.waitForTimeout(500);
    assert.equal(saves.length, 1);
    assert.equal(saves[0].customFont, 'Sarasa Mono SC');
    assert.equal(saves[0].fontFamily, 'custom');
    await page.selectOption('#editorFontSelect', 'serif');
    assert.equal(await page.locator('#customFontRow').isVisible(), false);
  } finally {
    page.off('request', onRequest);
  }
});

test('light and dark screenshots of the whole frame', async () => {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => localStorage.setItem('twv_theme_pref', t), theme);
    await reloadPage();
    await page.evaluate(() => document.getElementById('sidebar').classList.remove('collapsed'));
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
    const bg = await page.locator('#mainToolbar').evaluate((e) => getComputedStyle(e).backgroundColor);
    assert.equal(bg, theme === 'dark' ? 'rgb(20, 23, 29)' : 'rgb(255, 255, 255)');
    await screenshot(page, `frame-${theme}`);
    await page.click('#btnAppSettings');
    await page.click('#tabSetAppearance');
    await screenshot(page, `frame-settings-${theme}`);
    await page.keyboard.press('Escape');
  }
});

// Start-up, the live interface folder, the start-up diagnostic, polling and the update pill,
// in the real page served by the test host.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { startApp, makeTempDir, writeFile, screenshot } from './harness.mjs';

const rigs = [];
after(async () => { for (const r of rigs) await r.close(); });
async function app(opts) {
  const rig = await startApp(opts);
  rigs.push(rig);
  return rig;
}

// A small PDF made by pdflatex, `pages` pages long.
function makePdf(dir, name, pages) {
  const body = Array.from({ length: pages }, (_, i) => `Page ${i + 1} of a start-up test.`).join('\n\\newpage\n');
  writeFile(path.join(dir, `${name}.tex`), `\\documentclass{article}\\begin{document}\n${body}\n\\end{document}\n`);
  execFileSync('pdflatex', ['-interaction=nonstopmode', '-halt-on-error', `${name}.tex`], { cwd: dir, stdio: 'ignore' });
  return path.join(dir, `${name}.pdf`);
}

// A live interface folder with the three files the loader takes.
function liveFolder(css, body, js) {
  const dir = makeTempDir('ostri-live-');
  writeFile(path.join(dir, 'app.css'), css);
  writeFile(path.join(dir, 'body.html'), body);
  writeFile(path.join(dir, 'app.js'), js);
  return dir;
}

function commandsSeen(page) {
  const seen = [];
  page.on('request', (req) => {
    const m = /\/invoke\/([A-Za-z0-9_-]+)$/.exec(req.url());
    if (!m) return;
    // Tools travel inside dispatch_tool: record them by their own names. A PDF's pieces
    // read out of turn while the whole file streams are not reads of the file.
    const body = JSON.parse(req.postData() || '{}');
    if (m[1] === 'read_pdf_bytes' && body.offset !== undefined) seen.push('read_pdf_bytes:range');
    else seen.push(m[1] === 'dispatch_tool' ? `tool:${body.name}` : m[1]);
  });
  return seen;
}

test('a start-up PDF is read through the two direct commands, remembered, and reloaded when it changes', async () => {
  const dir = makeTempDir('ostri-startpdf-');
  const pdf = makePdf(dir, 'paper', 1);
  let seen;
  const rig = await app({ target: pdf, beforeLoad: async (context) => { context.on('page', (p) => { seen = commandsSeen(p); }); } });
  const { page } = rig;
  await page.waitForFunction(() => window.__TWV_PDF_LOADED__ === true, null, { timeout: 20000 });
  assert.ok(seen.includes('get_initial_payload'));
  // The whole file is read once its first page is drawn (from the pieces asked for first).
  for (const until = Date.now() + 10000; !seen.includes('read_pdf_bytes') || !rig.host.readState().last_pdf;) {
    assert.ok(Date.now() < until, `the whole read came: ${seen.join(', ')}`);
    await page.waitForTimeout(50);
  }
  assert.ok(seen.indexOf('stat_pdf_meta') >= 0 && seen.indexOf('read_pdf_bytes') > seen.indexOf('stat_pdf_meta'));
  assert.equal(rig.host.readState().last_pdf, fs.realpathSync(pdf));
  await page.waitForFunction(() => document.getElementById('pageTotal').textContent.includes('1'));
  const readsBefore = seen.filter((c) => c === 'read_pdf_bytes').length;

  // A recompile: two pages now. The 2.5 s poll sees it and reloads.
  makePdf(dir, 'paper', 2);
  await page.waitForFunction(() => document.getElementById('pageTotal').textContent.includes('2'), null, { timeout: 15000 });
  const wholeReads = () => seen.filter((c) => c === 'read_pdf_bytes').length;
  for (const until = Date.now() + 10000; wholeReads() <= readsBefore;) {
    assert.ok(Date.now() < until, 'the new version was read whole');
    await page.waitForTimeout(50);
  }
  await page.waitForTimeout(500);
  assert.equal(wholeReads(), readsBefore + 1, 'read again exactly once');
  assert.ok(seen.includes('tool:stat_pdf') && seen.includes('tool:get_workspace_state'));
  assert.deepEqual(rig.consoleErrors, []);
  await screenshot(page, 'frame-startup-pdf');
});

test('a live interface folder replaces style, body and script', async () => {
  const live = liveFolder('body { background: rgb(1, 2, 3); }', '<div id="liveMarker">live body</div>',
    'document.getElementById("liveMarker").dataset.ran = "yes";');
  const { page } = await app({ env: { TWV_LIVE_WEB_DIR: live } });
  await page.waitForFunction(() => window.__TWV_LIVE_UI__ === true);
  const got = await page.evaluate(() => ({
    ran: document.getElementById('liveMarker').dataset.ran,
    shell: !!document.getElementById('appShell'),
    css: document.getElementById('twvAppStyle').textContent,
    bg: getComputedStyle(document.body).backgroundColor,
  }));
  assert.deepEqual(got, { ran: 'yes', shell: false, css: 'body { background: rgb(1, 2, 3); }', bg: 'rgb(1, 2, 3)' });
});

test('an early script error shows the start-up diagnostic with its message', async () => {
  const live = liveFolder('', '<div id="pagesColumn"></div>', 'setTimeout(() => { throw new Error("forced early failure"); }, 0);');
  const { page } = await app({ env: { TWV_LIVE_WEB_DIR: live } });
  await page.waitForSelector('#pagesColumn .center-state');
  assert.match(await page.locator('#pagesColumn p').textContent(), /\((Uncaught Error: )?forced early failure\)$/);
  assert.equal(await page.locator('#pagesColumn h3').textContent(), '无法加载 PDF / Failed to Load PDF');
  assert.equal(await page.locator('#pagesColumn button.btn.primary').textContent(), '刷新重试 / Retry');
  await screenshot(page, 'frame-boot-diagnostic');
});

test('a page script that never boots shows the diagnostic after 15 s, and a booted page never does', async () => {
  const live = liveFolder('', '<div id="pagesColumn"></div>', '// never boots');
  const rig = await app({ env: { TWV_LIVE_WEB_DIR: live }, beforeLoad: (context) => context.clock.install() });
  const { page } = rig;
  // The fake clock also drives animation frames, so waiting polls on an interval instead.
  await page.waitForFunction(() => window.__TWV_LIVE_UI__ === true, null, { polling: 50 });
  await rig.context.clock.fastForward(10000);
  assert.equal(await page.locator('#pagesColumn .center-state').count(), 0);
  await rig.context.clock.fastForward(6000);
  await page.waitForSelector('#pagesColumn .center-state');
  assert.match(await page.locator('#pagesColumn p').textContent(), /页面脚本加载超时或中断/);

  const booted = await app({ beforeLoad: (context) => context.clock.install() });
  await booted.page.waitForFunction(() => window.__TWV_APP_BOOTED__ === true, null, { polling: 50 });
  await booted.context.clock.fastForward(16000);
  // The start-up payload's answer may come after the jump, and it is handed over on a timer
  // that the fake clock fires only while it runs: run it, on a real deadline, until the view settles.
  const heading = booted.page.locator('#pagesColumn h3');
  const deadline = Date.now() + 15000;
  while (Date.now() < deadline && (await heading.textContent()) !== 'No PDF selected') {
    await booted.context.clock.runFor(100);
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.equal(await heading.textContent(), 'No PDF selected');
  assert.doesNotMatch(await booted.page.locator('#pagesColumn').textContent(), /页面脚本加载超时或中断/);
});

test('the update pill appears for a newer manifest and not for an equal one', async () => {
  let manifest = {};
  const server = http.createServer((req, res) => {
    res.setHeader('content-type', 'application/json');
    res.end(JSON.stringify(manifest));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const manifestUrl = `http://127.0.0.1:${server.address().port}/latest.json`;
  try {
    const rig = await app({
      beforeLoad: (context) => context.route('**/invoke/dispatch_tool', async (route) => {
        // Only the manifest address differs from the user's check: the loopback server stands in for the maker's.
        const body = JSON.parse(route.request().postData() || '{}');
        if (body.name === 'check_app_update') body.arguments = { ...body.arguments, url: manifestUrl };
        await route.continue({ postData: JSON.stringify(body) });
      }),
    });
    const { page } = rig;
    await page.waitForFunction(() => window.__TWV_APP_BOOTED__ === true);
    const pill = page.locator('#btnUpdatePill');

    manifest = { version: '2.0.0' };
    await page.click('#btnAppSettings');
    await page.click('#btnCheckUpdate');
    await page.waitForFunction(() => document.getElementById('btnCheckUpdate').textContent === 'Check for Updates' && !document.getElementById('btnCheckUpdate').disabled);
    assert.equal(await page.locator('#appVersionStatus').textContent(), 'Ostrivane v2.0.0 · up to date ✓');
    assert.equal(await page.locator('#statusPill').textContent(), 'Ostrivane v2.0.0 is the latest version');
    assert.equal(await pill.isVisible(), false);

    // In Chinese the same answer reads in Chinese, the button too.
    await page.selectOption('#appLangSelect', 'zh');
    assert.equal(await page.locator('#appVersionStatus').textContent(), 'Ostrivane v2.0.0 · 已是最新版 ✓');
    await page.click('#btnCheckUpdate');
    await page.waitForFunction(() => document.getElementById('btnCheckUpdate').textContent === '检查更新' && !document.getElementById('btnCheckUpdate').disabled);
    assert.equal(await page.locator('#statusPill').textContent(), '当前已是最新版 v2.0.0');

    manifest = { version: '2.0.1', downloadUrl: '  https://example.org/download  ', notes: 'Faster SyncTeX' };
    await page.click('#btnCheckUpdate');
    await pill.waitFor({ state: 'visible' });
    assert.equal(await pill.textContent(), '↑ v2.0.1');
    assert.equal(await pill.getAttribute('title'), '发现新版本 v2.0.1：Faster SyncTeX');
    assert.equal(await page.locator('#appVersionStatus').textContent(), '发现新版本 v2.0.1（当前 v2.0.0）');
    await page.keyboard.press('Escape');
    await screenshot(page, 'frame-update-pill');
  } finally {
    server.close();
  }
});

test('a failed check says that it failed and why, in the interface language; a silent one says nothing', async () => {
  // A closed loopback port stands in for a machine without network.
  let checks = 0;
  const rig = await app({
    beforeLoad: (context) => context.route('**/invoke/dispatch_tool', async (route) => {
      const body = JSON.parse(route.request().postData() || '{}');
      if (body.name === 'check_app_update') body.arguments = { url: 'http://127.0.0.1:9/latest.json' };
      const response = await route.fetch({ postData: JSON.stringify(body) });
      await route.fulfill({ response });
      if (body.name === 'check_app_update') checks += 1;
    }),
  });
  const { page } = rig;
  await page.waitForFunction(() => window.__TWV_APP_BOOTED__ === true);
  // The silent check shortly after start fails without a word.
  for (let i = 0; i < 100 && checks === 0; i += 1) await page.waitForTimeout(100);
  assert.equal(checks, 1);
  await page.waitForTimeout(200);
  assert.equal(await page.locator('#appVersionStatus').textContent(), 'Ostrivane v2.0.0');
  assert.doesNotMatch(await page.locator('#statusPill').textContent(), /update|更新/i);
  const direct = (await rig.host.callTool('check_app_update', { url: 'http://127.0.0.1:9/latest.json' })).structuredContent;
  assert.equal(direct.checked, false);
  await page.click('#btnAppSettings');
  assert.equal(await page.locator('#btnCheckUpdate').textContent(), 'Check for Updates');
  const cases = [
    ['en', 'Check for Updates', 'Ostrivane v2.0.0 · update check failed', `Update check failed: ${direct.error}`],
    ['zh', '检查更新', 'Ostrivane v2.0.0 · 检查更新失败', `检查更新失败：${direct.error}`],
  ];
  for (const [lang, label, line, status] of cases) {
    await page.selectOption('#appLangSelect', lang);
    await page.click('#btnCheckUpdate');
    await page.waitForFunction(([l, want]) => document.getElementById('btnCheckUpdate').textContent === l
      && document.getElementById('appVersionStatus').textContent === want, [label, line]);
    // The connection error names how long the attempt took, which differs between runs.
    const timeless = (t) => t.replace(/after \d+ ms/, 'after N ms');
    assert.equal(timeless(await page.locator('#statusPill').textContent()), timeless(status), lang);
    assert.doesNotMatch(await page.locator('#appVersionStatus').textContent(), /最新版|up to date/);
  }
  assert.equal(await page.locator('#btnUpdatePill').isVisible(), false);
});

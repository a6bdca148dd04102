// The in-page compile through the real page: "⚡ Browser (WebAssembly)" chosen, the compile
// button pressed, the stand-in engine's PDF shown by the viewer and the drawer filled.
// The engine's asset base is the stored collaboration setting, saved through the host before
// the page loads and read by the page at start-up.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, makeTempDir, writeFile } from './harness.mjs';
import { startAssetServer } from '../servers/texengine_assets_server.mjs';
import { buildAssetSet } from '../fixtures/texengine/fixtures.mjs';

const ALL_ASSETS = ['tectonic_wasm.wasm', 'tectonic-bundle.tar.gz', 'packs/packs-index.json',
  'packs/pack-keyval.tar.gz', 'packs/pack-graphics.tar.gz'];

// A real PDF on disk, made by pdflatex, saying `words`.
function diskPdf(dir, words) {
  const build = makeTempDir('ostri-disk-pdf-');
  writeFile(path.join(build, 'main.tex'), `\\documentclass{article}\\pagestyle{empty}\\begin{document}${words}\\end{document}\n`);
  execFileSync('pdflatex', ['-interaction=nonstopmode', '-halt-on-error', 'main.tex'], { cwd: build, stdio: 'ignore' });
  fs.copyFileSync(path.join(build, 'main.pdf'), path.join(dir, 'main.pdf'));
  fs.rmSync(build, { recursive: true, force: true });
}

async function storeAssetBase(host, base) {
  const r = await host.callTool('save_collab_config', { wasmAssetBaseUrl: `${base}/` });
  assert.equal(r.structuredContent.config.wasmAssetBaseUrl, base);
}

const pagesText = (page) => page.evaluate(() => document.getElementById('pagesColumn')?.textContent || '');

async function compileInPage(page) {
  await page.evaluate(() => {
    const select = document.getElementById('texEngineSelect');
    select.value = 'wasm';
    select.dispatchEvent(new Event('change'));
    document.getElementById('statusPill').textContent = '';
    document.getElementById('btnCompile').click();
  });
  await page.waitForFunction(() => /^⚡ Compiled in browser|failed/.test(document.getElementById('statusPill').textContent));
  return page.evaluate(() => document.getElementById('statusPill').textContent);
}

test('the compile button compiles in the page and the viewer shows the PDF until the file changes', async () => {
  const project = makeTempDir('ostri-wasm-project-');
  writeFile(path.join(project, 'main.tex'), '\\documentclass{article}\n\\usepackage{graphicx}\nHello');
  diskPdf(project, 'Disk copy one');
  const assets = await startAssetServer({ files: buildAssetSet().files });
  const rig = await startApp({ target: path.join(project, 'main.pdf'), beforeLoad: (_ctx, host) => storeAssetBase(host, assets.base) });
  try {
    const { page } = rig;
    await page.waitForFunction(() => document.querySelector('.cm-content')?.textContent.includes('graphicx'));
    await page.waitForFunction(() => document.getElementById('pagesColumn')?.textContent.includes('Disk copy one'));

    assert.match(await compileInPage(page), /^⚡ Compiled in browser \(\d+\.\ds\)$/);
    await page.waitForFunction(() => document.getElementById('pagesColumn').textContent.includes('Stand-in engine output'));
    assert.deepEqual(assets.requests, ALL_ASSETS);
    // The page's only worker is the compile worker (pdf.js runs on the page's thread).
    assert.deepEqual(page.workers().map((w) => w.url().slice(0, 5)), ['blob:']);
    const drawer = await page.evaluate(() => ({
      summary: document.getElementById('compileSummaryText').textContent,
      logs: document.getElementById('btnToggleLogs').textContent,
    }));
    assert.match(drawer.summary, /^WASM \(Tectonic\/XeTeX\) ✓ \d+\.\ds$/);
    assert.equal(drawer.logs, 'Logs ✓');

    // The 2.5 s poll keeps the compiled PDF while the file on disk is unchanged...
    await page.waitForTimeout(3500);
    assert.match(await pagesText(page), /Stand-in engine output/);
    // ...and shows the file again once it changes.
    diskPdf(project, 'Disk copy two');
    await page.waitForFunction(() => document.getElementById('pagesColumn').textContent.includes('Disk copy two'), null, { timeout: 15000 });

    assets.clearRequests();
    assert.match(await compileInPage(page), /^⚡ Compiled in browser/);
    assert.deepEqual(assets.requests, []);
    assert.deepEqual(rig.consoleErrors, []);
  } finally {
    await rig.close();
    await assets.close();
  }
});

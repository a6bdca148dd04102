// Browser set-up for the in-page TeX engine tests: two loopback asset servers (the
// collaboration setting's base and the built-in base), the test host's real page (whose
// library loader provides the engine wrapper) with the harness page script added, and headless
// Chromium from PATH driven by playwright-core.
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startAssetServer } from '../servers/texengine_assets_server.mjs';
import { startHost } from './harness.mjs';
import { buildAssetSet } from '../fixtures/texengine/fixtures.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const requireWeb = createRequire(path.join(ROOT, 'web', 'package.json'));
const { chromium } = requireWeb('playwright-core');
const esbuild = requireWeb('esbuild');

export function chromiumPath() {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch (_) {
      /* next */
    }
  }
  throw new Error('chromium is not on PATH');
}

async function bundle(options) {
  const out = await esbuild.build({ bundle: true, format: 'esm', platform: 'browser', target: 'es2022', write: false, ...options });
  return out.outputFiles[0].text;
}

export async function startTexEngineHarness() {
  const { files } = buildAssetSet();
  const assets = await startAssetServer({ files: new Map(files) });
  const builtIn = await startAssetServer({ files: new Map(files) });
  const harnessJs = await bundle({
    entryPoints: [path.join(ROOT, 'tests/fixtures/texengine/harness_page.js')],
    define: { TWV_WASM_CDN_BASE: JSON.stringify(builtIn.base) },
  });
  const host = await startHost();
  const browser = await chromium.launch({ executablePath: chromiumPath(), args: ['--no-sandbox'] });

  return {
    assets,
    builtIn,
    browser,
    // A fresh browser profile (own IndexedDB) with the harness loaded.
    async newPage({ withoutWorker = false } = {}) {
      const context = await browser.newContext();
      const page = await context.newPage();
      page.on('pageerror', (e) => console.error('[page]', e));
      if (withoutWorker) await page.addInitScript(() => { delete window.Worker; });
      await this.load(page);
      return page;
    },
    async load(page) {
      await page.goto(`${host.url}/`);
      await page.evaluate(() => globalThis.__TWV_LIBRARIES__.load('texEngine'));
      await page.addScriptTag({ content: harnessJs, type: 'module' });
      await page.waitForFunction(() => window.__texHarness && window.__texHarness.ready);
      await page.evaluate((base) => { window.__texHarness.assetBase = base; }, assets.base);
    },
    async close() {
      await browser.close();
      await Promise.all([assets.close(), builtIn.close(), host.stop()]);
    },
  };
}

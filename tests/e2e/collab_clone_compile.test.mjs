// Cloning a room the TeX distribution cannot build: the room names no main file, so the clone
// is built around its first file; TeX fails on it, and the page switches to the in-page engine
// (the stand-in engine from loopback) and compiles there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, makeTempDir } from './harness.mjs';
import { FIG_PNG, startRoomPage, waitForEditorFile, waitForStatus } from './collab_support.mjs';
import { startRelay } from '../servers/collab_relay.mjs';
import { joinPeer, newRoomCredentials } from '../servers/collab_peer.mjs';
import { startAssetServer } from '../servers/texengine_assets_server.mjs';
import { buildAssetSet } from '../fixtures/texengine/fixtures.mjs';

const BROKEN = '\\documentclass{article}\n\\begin{document}\nA \\nosuchmacro here.\n\\end{document}\n';

let relay;
let assets;
let browser;
let rig;
let owner;
let cloneDir;

before(async () => {
  relay = await startRelay();
  assets = await startAssetServer({ files: buildAssetSet().files });
  browser = await launchBrowser();
  const creds = await newRoomCredentials(relay.url);
  owner = await joinPeer({ ...creds, name: 'Owner' });
  owner.setFile('paper.tex', BROKEN);
  owner.setFile('zz/notes.tex', 'Notes.\n');
  await owner.room.uploadAsset('fig.png', new Uint8Array(FIG_PNG));
  cloneDir = path.join(makeTempDir('ostri-room-wasm-'), 'Broken Paper');
  rig = await startRoomPage(browser, {
    config: { serverUrl: relay.url, wasmAssetBaseUrl: assets.base }, dialogAnswers: [cloneDir],
  });
  rig.invite = creds.inviteUrl;
});

after(async () => {
  if (owner) await owner.leave().catch(() => {});
  if (rig) await rig.close();
  if (browser) await browser.close();
  if (assets) await assets.close();
  if (relay) await relay.close();
});

test('a clone TeX cannot build is compiled by the in-page engine, around the room\'s first file', async () => {
  const { page } = rig;
  await page.click('#btnAppSettings');
  await page.click('#btnCollab');
  await page.click('#collabTabJoin');
  await page.fill('#collabJoinUrlInput', rig.invite);
  await page.click('#btnJoinCloneLocal');
  await waitForStatus(page, /^Cloned & synced project!$/, 60000);
  assert.equal(await page.inputValue('#texEngineSelect'), 'wasm');
  await page.waitForFunction(() => document.getElementById('pagesColumn').textContent.includes('Stand-in engine output'), null, { timeout: 15000 });
  assert.match(await page.textContent('#compileSummaryText'), /^WASM \(Tectonic\/XeTeX\) ✓/);
  assert.ok(assets.requests.includes('tectonic_wasm.wasm'), 'the engine came from the configured asset base');
  assert.match(await page.textContent('#docTitle'), /paper\.pdf/);
  await waitForEditorFile(page, 'paper.tex');

  assert.equal(fs.readFileSync(path.join(cloneDir, 'paper.tex'), 'utf8'), BROKEN);
  assert.equal(fs.readFileSync(path.join(cloneDir, 'zz/notes.tex'), 'utf8'), 'Notes.\n');
  assert.deepEqual(fs.readFileSync(path.join(cloneDir, 'fig.png')), FIG_PNG);
  assert.ok(fs.existsSync(path.join(cloneDir, 'paper.pdf')), 'the clone has a PDF to open');
});

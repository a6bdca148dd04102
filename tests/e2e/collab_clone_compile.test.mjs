// Cloning a room the TeX distribution cannot build: the room names no main file, so the clone
// is built around its first file; TeX fails on it, and the page switches to the in-page engine
// (the stand-in engine from loopback) and compiles there. A clone into a folder that already
// holds files asks first, and keeps every text it replaces in a snapshot.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, makeTempDir, writeFile } from './harness.mjs';
import {
  FIG_PNG, startRoomPage, waitForEditorFile, waitForStatus, waitForText, openCollabDialog,
} from './collab_support.mjs';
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
let busyDir;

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
  busyDir = makeTempDir('ostri-room-busy-');
  rig = await startRoomPage(browser, {
    config: { serverUrl: relay.url, wasmAssetBaseUrl: assets.base }, dialogAnswers: [cloneDir, busyDir, busyDir],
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

test('a folder that holds files is cloned into only when the author says yes, its replaced texts kept', async () => {
  const { page } = rig;
  const MINE = '\\documentclass{article}\n\\begin{document}\nMy own paper.\n\\end{document}\n';
  writeFile(path.join(busyDir, 'paper.tex'), MINE);
  writeFile(path.join(busyDir, 'keep.txt'), 'mine\n');
  const listing = () => fs.readdirSync(busyDir).sort();
  await openCollabDialog(page, 'join');
  await page.fill('#collabJoinUrlInput', rig.invite);
  await page.click('#btnJoinCloneLocal');
  await page.waitForSelector('.choice-dialog', { timeout: 30000 });
  assert.equal(await page.textContent('.choice-dialog .choice-message'),
    `The folder ${busyDir} already holds files. Cloning writes the room's files into it and replaces 1 file there (paper.tex). A snapshot of every replaced text file is kept first.`);
  await page.click('.choice-dialog .btn:text-is("Cancel")');
  await waitForText(page, '#collabJoinStatus', /^Join failed: Clone cancelled: the chosen folder is not empty\.$/);
  assert.deepEqual(listing(), ['keep.txt', 'paper.tex'], 'declined: nothing written');
  assert.equal(fs.readFileSync(path.join(busyDir, 'paper.tex'), 'utf8'), MINE);
  assert.equal(await page.textContent('#btnCollab'), '☁ Collab Room', 'and the room was left');

  await page.click('#btnJoinCloneLocal');
  await page.click('.choice-dialog .btn:text-is("Clone into This Folder")');
  await waitForStatus(page, /^Cloned & synced project!$/, 60000);
  assert.equal(fs.readFileSync(path.join(busyDir, 'paper.tex'), 'utf8'), BROKEN);
  assert.equal(fs.readFileSync(path.join(busyDir, 'keep.txt'), 'utf8'), 'mine\n');
  const snaps = (await rig.host.callTool('list_tex_snapshots', { path: path.join(busyDir, 'paper.pdf') })).structuredContent.snapshots;
  assert.deepEqual(snaps.map((s) => [s.relPath, s.reason, s.author, s.size]), [['paper.tex', 'before_clone', 'collab', MINE.length]]);
  const restored = await rig.host.callTool('restore_tex_snapshot', { path: path.join(busyDir, 'paper.pdf'), snapshotId: snaps[0].id, recompile: false });
  assert.equal(restored.structuredContent.content, MINE, 'the author\'s text comes back whole');
});

// Two authors in one room, each page on its own test host and data folder, through the test
// relay: one seeds a room from its project, the other clones it into a folder; edits go both
// ways and reach each disk once, 750 ms after the last keystroke; participants and cursors
// show; assets arrive from a headless peer (only asset kinds are written); a reconnect loses
// nothing; the relay's record holds no plaintext.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, makeTempDir, screenshot } from './harness.mjs';
import {
  FIG_PNG, makeProject, startRoomPage, waitForEditorFile, editorText, waitForEditorText, typeAtEndOfLine,
  waitForStatus, waitForText, openCollabDialog, closeCollabDialog, waitUntil, watchFile, setTheme,
} from './collab_support.mjs';
import { startRelay } from '../servers/collab_relay.mjs';
import { joinPeer } from '../servers/collab_peer.mjs';

const { parseCollabInviteUrl } = await import('../../web/src/collab/invite.js');

const MAIN = [
  '\\documentclass{article}',
  '\\usepackage{graphicx}',
  '\\begin{document}',
  'Hello Zebrafish here.',
  '\\includegraphics[width=1cm]{fig.png}',
  '\\input{sec/part}',
  '\\end{document}',
  '',
].join('\n');
const PART = 'Okapis live in the forest.\n';

let relay;
let browser;
let alice;
let bob;
let project;
let cloneDir;
let invite;
const peers = [];

before(async () => {
  relay = await startRelay();
  browser = await launchBrowser();
  project = makeProject({ 'main.tex': MAIN, 'sec/part.tex': PART }, { assets: { 'fig.png': FIG_PNG } });
  cloneDir = path.join(makeTempDir('ostri-room-clone-'), 'Cloned Paper');
  alice = await startRoomPage(browser, {
    target: project.pdf, config: { serverUrl: relay.url, displayName: 'Alice Liddell', userColor: '#c63636' },
  });
  bob = await startRoomPage(browser, {
    config: { serverUrl: `${relay.url}/`, displayName: 'Bob Okapi', userColor: '#1e7e46' }, dialogAnswers: [cloneDir],
  });
  await waitForEditorFile(alice.page, 'main.tex');
});

after(async () => {
  for (const p of peers) await p.leave().catch(() => {});
  for (const rig of [alice, bob]) if (rig) await rig.close();
  if (browser) await browser.close();
  if (relay) await relay.close();
});

test('a room is seeded from the open project and cloned into a chosen folder', async () => {
  const { page } = alice;
  await openCollabDialog(page, 'room');
  await page.click('#btnStartCollabRoom');
  await waitForStatus(page, /☁ E2EE Collab Room ready!/, 20000);
  invite = await page.inputValue('#collabInviteInput');
  assert.match(invite, new RegExp(`^${relay.url}/collab/\\?room=twv_[A-Za-z0-9_-]{12}#key=[A-Za-z0-9_-]{43}$`));
  assert.equal(await page.textContent('#collabStartHint'),
    'Connected to your 24/7 Cloudflare Worker backend. Collaborators have equal edit permissions even when your PC is offline.');
  const roomId = parseCollabInviteUrl(invite).roomId;
  await waitUntil(() => relay.rooms.get(roomId)?.snapshot, 5000, 'the seed snapshot');

  await openCollabDialog(bob.page, 'join');
  await bob.page.fill('#collabJoinUrlInput', invite);
  await bob.page.click('#btnJoinCloneLocal');
  await waitForStatus(bob.page, /Cloned & synced project!/, 60000);
  await waitForEditorFile(bob.page, 'main.tex');
  assert.equal(fs.readFileSync(path.join(cloneDir, 'main.tex'), 'utf8'), MAIN);
  assert.equal(fs.readFileSync(path.join(cloneDir, 'sec/part.tex'), 'utf8'), PART);
  assert.deepEqual(fs.readFileSync(path.join(cloneDir, 'fig.png')), FIG_PNG);
  assert.ok(fs.existsSync(path.join(cloneDir, 'main.pdf')), 'the clone was compiled');
  await bob.page.waitForSelector('.page-shell .textLayer span', { timeout: 30000 });
  assert.match(await bob.page.textContent('#docTitle'), /main\.pdf/);
  assert.match(await editorText(bob.page), /Hello Zebrafish here\./);

  // Both see both, the page's own participant marked.
  await waitForText(page, '#collabPeersList', /Alice Liddell \(you\).*Bob Okapi|Bob Okapi.*Alice Liddell \(you\)/);
  assert.equal(await page.textContent('#btnCollab'), '☁ Collab (2)');
  assert.ok(await page.locator('#btnCollab.live').count());
  assert.equal(await page.locator('#collabPeersList .collab-peer-chip').count(), 2);
  const dot = await page.locator('#collabPeersList .collab-peer-chip', { hasText: 'Bob' }).locator('.collab-dot')
    .evaluate((el) => getComputedStyle(el).backgroundColor);
  assert.equal(dot, 'rgb(30, 126, 70)');
  await screenshot(page, 'collab-room-seeded-light');
  await closeCollabDialog(page);
});

test('edits go both ways and reach each disk once, 750 ms after the last keystroke', async () => {
  const watch = watchFile(project.file('main.tex'));
  try {
    // Keystrokes 120 ms apart; the time of the last one is taken as it is pressed.
    await typeAtEndOfLine(bob.page, 'Hello Zebrafish here.', ' Quokk', 120);
    await bob.page.keyboard.type('a');
    const lastKey = Date.now();
    await waitForEditorText(alice.page, /Hello Zebrafish here\. Quokka/);
    await waitUntil(() => watch.changes.length > 0, 5000, 'the write into the seeded project');
    await new Promise((r) => setTimeout(r, 900));
    assert.equal(watch.changes.length, 1, `one write, not one per keystroke: ${JSON.stringify(watch.changes)}`);
    const [write] = watch.changes;
    assert.ok(write.at - lastKey >= 745, `written ${write.at - lastKey} ms after the last keystroke`);
    assert.ok(write.at - lastKey < 2500, `written ${write.at - lastKey} ms after the last keystroke`);
    assert.equal(write.text, MAIN.replace('Hello Zebrafish here.', 'Hello Zebrafish here. Quokka'));
  } finally {
    watch.stop();
  }
  const snaps = (await alice.host.callTool('list_tex_snapshots', { path: project.pdf, relPath: 'main.tex' })).structuredContent.snapshots;
  assert.equal(snaps[0].author, 'collab', 'the earlier text was kept as a snapshot of the collaborator\'s write');

  // The writing side's own edit does not make its editor count as unsaved once on disk.
  await alice.page.waitForFunction(() => !document.querySelector('#texFileSelect option:checked').textContent.endsWith('●'));

  await alice.page.click('#texFileSelect');
  await alice.page.selectOption('#texFileSelect', 'sec/part.tex');
  await waitForEditorFile(alice.page, 'sec/part.tex');
  await typeAtEndOfLine(alice.page, 'Okapis live', ' Narwhals too.');
  const cloned = path.join(cloneDir, 'sec/part.tex');
  await waitUntil(() => /Narwhals too\./.test(fs.readFileSync(cloned, 'utf8')), 5000, 'the write into the clone');
  assert.equal(fs.readFileSync(cloned, 'utf8'), 'Okapis live in the forest. Narwhals too.\n');
});

test('the other participant\'s cursor shows in the editor with its name', async () => {
  await bob.page.selectOption('#texFileSelect', 'sec/part.tex');
  await waitForEditorFile(bob.page, 'sec/part.tex');
  await typeAtEndOfLine(alice.page, 'Narwhals too.', ' Ibis.');
  await waitForEditorText(bob.page, /Narwhals too\. Ibis\./);
  await bob.page.waitForSelector('#cmHost .cm-ySelectionCaret');
  assert.equal(await bob.page.textContent('#cmHost .cm-ySelectionInfo'), 'Alice Liddell');
  const caret = await bob.page.locator('#cmHost .cm-ySelectionCaret').evaluate((el) => getComputedStyle(el).backgroundColor);
  assert.equal(caret, 'rgb(198, 54, 54)');
  await screenshot(bob.page, 'collab-room-remote-cursor-light');

  // The dark theme keeps the peer's own colours on the caret, its label and the chips.
  await setTheme(bob.page, 'dark');
  try {
    assert.equal(await bob.page.locator('#cmHost .cm-ySelectionCaret').evaluate((el) => getComputedStyle(el).backgroundColor), caret);
    await screenshot(bob.page, 'collab-room-remote-cursor-dark');
    await openCollabDialog(bob.page, 'room');
    const dot = await bob.page.locator('#collabPeersList .collab-peer-chip', { hasText: 'Alice' }).locator('.collab-dot')
      .evaluate((el) => getComputedStyle(el).backgroundColor);
    assert.equal(dot, caret);
    await screenshot(bob.page, 'collab-room-dialog-dark');
    await closeCollabDialog(bob.page);
  } finally {
    await setTheme(bob.page, 'light');
  }
});

test('assets and files from a headless peer: assets written as bytes, only asset kinds', async () => {
  const peer = await joinPeer({ ...parseCollabInviteUrl(invite), name: 'Headless' });
  peers.push(peer);
  const pixels = Buffer.concat([FIG_PNG, Buffer.from('second picture')]);
  const id = await peer.room.uploadAsset('img/new.png', new Uint8Array(pixels));
  // An asset entry that names a source file is never written as raw bytes.
  peer.room.assets.set('sec/part.tex', { sha: id, size: pixels.length });
  peer.room.assets.set('evil.tex', { sha: id, size: pixels.length });
  peer.setFile('notes/peer.tex', 'From the headless peer.\n');
  for (const dir of [project.dir, cloneDir]) {
    await waitUntil(() => fs.existsSync(path.join(dir, 'img/new.png')), 8000, `the asset in ${dir}`);
    assert.deepEqual(fs.readFileSync(path.join(dir, 'img/new.png')), pixels);
    await waitUntil(() => fs.existsSync(path.join(dir, 'notes/peer.tex')), 8000, `the text file in ${dir}`);
    assert.equal(fs.readFileSync(path.join(dir, 'notes/peer.tex'), 'utf8'), 'From the headless peer.\n');
  }
  await new Promise((r) => setTimeout(r, 500));
  for (const dir of [project.dir, cloneDir]) {
    assert.equal(fs.existsSync(path.join(dir, 'evil.tex')), false);
    assert.match(fs.readFileSync(path.join(dir, 'sec/part.tex'), 'utf8'), /^Okapis live/);
  }
  await alice.page.waitForFunction(() => [...document.querySelectorAll('#texFileSelect option')].some((o) => o.value === 'notes/peer.tex'));
  await waitUntil(async () => (await peer.peerNames()).length === 2, 5000, 'both pages in the peer\'s awareness');
  assert.deepEqual(peer.peerNames().sort(), ['Alice Liddell', 'Bob Okapi']);
});

test('a dropped connection comes back, and edits made meanwhile reach the others', async () => {
  const roomId = parseCollabInviteUrl(invite).roomId;
  relay.dropConnections(roomId);
  await waitForStatus(alice.page, /Collab connection lost — reconnecting\.\.\./, 5000);
  await typeAtEndOfLine(alice.page, 'Ibis.', ' Offline-edit.');
  await new Promise((r) => setTimeout(r, 600));
  assert.doesNotMatch(await editorText(bob.page), /Offline-edit/);
  relay.resume();
  await waitForEditorText(bob.page, /Ibis\. Offline-edit\./, 15000);
  await waitUntil(() => /Offline-edit/.test(fs.readFileSync(path.join(cloneDir, 'sec/part.tex'), 'utf8')), 8000, 'the clone written');
  // A newcomer gets it from the server alone.
  const late = await joinPeer({ ...parseCollabInviteUrl(invite), name: 'Late' });
  peers.push(late);
  assert.match(late.textOf('sec/part.tex'), /Offline-edit/);
  await waitUntil(async () => (await alice.page.textContent('#btnCollab')) === '☁ Collab (4)', 5000, 'the newcomer in Alice\'s count');
});

test('a shared file changed on disk by another program reaches the others', async () => {
  const file = project.file('sec/part.tex');
  assert.equal(await alice.page.textContent('#codePaneFileLabel'), 'sec/part.tex');
  // Saved first: a file with unsaved edits gets the changed-on-disk banner instead.
  await alice.page.locator('#cmHost .cm-line').first().click();
  await alice.page.keyboard.press('Control+s');
  await waitUntil(() => /Offline-edit/.test(fs.readFileSync(file, 'utf8')), 5000, 'the save');
  await new Promise((r) => setTimeout(r, 1100)); // a later mtime for the other program's write
  const before = fs.readFileSync(file, 'utf8');
  const changed = before.replace('Narwhals too.', 'Narwhals and Gharials too.');
  fs.writeFileSync(file, changed);
  await waitForStatus(alice.page, /^Synced sec\/part\.tex to collab peers$/, 10000);
  await waitForEditorText(alice.page, /Narwhals and Gharials too\./);
  await waitForEditorText(bob.page, /Narwhals and Gharials too\. Ibis\. Offline-edit\./);
  await waitUntil(() => fs.readFileSync(path.join(cloneDir, 'sec/part.tex'), 'utf8') === changed, 5000, 'the clone written');
  assert.equal(fs.readFileSync(file, 'utf8'), changed, 'the pushing side keeps the disk text as it is');
  assert.doesNotMatch(await alice.page.textContent('#texFileSelect option:checked'), /●$/, 'not counted as unsaved');
});

test('the relay only ever held ciphertext', () => {
  const record = relay.recordBytes();
  assert.ok(record.length > 1000, 'the relay recorded the room');
  // Every text looked for is six characters or more: a shorter one turns up in ciphertext by chance.
  for (const plain of ['Zebrafish', 'Quokka', 'Okapis', 'Narwhals', 'Gharials', 'Offline-edit', 'Alice Liddell', 'Bob Okapi', 'Headless',
    'sec/part.tex', 'main.tex', 'documentclass', 'From the headless peer']) {
    assert.equal(record.includes(Buffer.from(plain)), false, `the relay saw "${plain}"`);
  }
  assert.equal(record.includes(FIG_PNG), false, 'the picture went encrypted');
  assert.equal(record.includes(Buffer.from(parseCollabInviteUrl(invite).keyB64)), false, 'the key never reached the server');
  for (const { text } of relay.record.frames) {
    const msg = JSON.parse(text);
    assert.ok(['init', 'sync', 'awareness', 'snapshot', 'ping'].includes(msg.type), msg.type);
  }
});

test('the invite and its key are kept nowhere in the page\'s storage or settings', async () => {
  const { keyB64 } = parseCollabInviteUrl(invite);
  for (const rig of [alice, bob]) {
    const stored = await rig.page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    assert.equal(stored.includes(keyB64), false);
    const cfg = (await rig.host.callTool('get_collab_config', {})).structuredContent.config;
    assert.deepEqual(cfg.recentRooms, []);
    assert.equal(JSON.stringify(cfg).includes(keyB64), false);
  }
});

test('the settings button keeps the participant count across a language change', async () => {
  const { page } = alice;
  const before = await page.textContent('#btnCollab');
  const count = before.match(/^☁ Collab \((\d)\)$/)?.[1];
  assert.ok(count, before);
  await page.click('#btnAppSettings');
  await page.selectOption('#appLangSelect', 'zh');
  assert.equal(await page.textContent('#btnCollab'), `☁ 协作 (${count})`);
  assert.equal(await page.textContent('#btnShare'), '生成临时分享链接');
  await page.selectOption('#appLangSelect', 'en');
  assert.equal(await page.textContent('#btnCollab'), before);
  assert.equal(await page.textContent('#btnShare'), 'Share Live Link');
  await page.click('#btnCloseAppSettings');
});

test('leaving the room: the others see it and the dialog offers a new room', async () => {
  await openCollabDialog(bob.page, 'room');
  await bob.page.click('#btnDisconnectCollab');
  await waitForStatus(bob.page, /Disconnected from Collab room/);
  assert.equal(await bob.page.textContent('#btnCollab'), '☁ Collab Room');
  assert.ok(await bob.page.locator('#collabStartBox').isVisible());
  assert.equal(await bob.page.inputValue('#collabInviteInput'), '');
  await waitUntil(async () => (await alice.page.textContent('#btnCollab')) === '☁ Collab (3)', 5000, 'Bob gone from Alice\'s count');
});

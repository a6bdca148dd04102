// Joining a room in the page, with a headless peer as the room's other participant: the
// local project is written only with consent and only the project the room was joined on,
// whatever PDF is opened later; bad links, a wrong key, a silent server and a missing server
// setting fail with their texts; undecryptable messages raise the wrong-key warning.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { launchBrowser, screenshot } from './harness.mjs';
import {
  FIG_PNG, makeProject, startRoomPage, waitForEditorFile, editorText, waitForEditorText, waitForStatus, waitForText,
  openCollabDialog, closeCollabDialog, joinInPage, waitUntil,
} from './collab_support.mjs';
import { startRelay } from '../servers/collab_relay.mjs';
import { joinPeer, newRoomCredentials } from '../servers/collab_peer.mjs';

const { parseCollabInviteUrl } = await import('../../web/src/collab/invite.js');

const doc = (body) => `\\documentclass{article}\n\\begin{document}\n${body}\n\\end{document}\n`;
const LOCAL = doc('Local Wombat text.');
const OTHER = doc('Other project Emu text.');

let relay;
let browser;
let rig;
let project;
let other;
let owner;
let creds;
const peers = [];

before(async () => {
  relay = await startRelay();
  browser = await launchBrowser();
  project = makeProject({ 'main.tex': LOCAL });
  other = makeProject({ 'main.tex': OTHER });
  creds = await newRoomCredentials(relay.url);
  owner = await joinPeer({ ...creds, name: 'Owner' });
  peers.push(owner);
  owner.room.meta.set('mainTex', 'main.tex');
  owner.setFile('main.tex', doc('Room Kiwi text.'));
  rig = await startRoomPage(browser, { target: project.pdf, config: { serverUrl: relay.url, displayName: 'Guest' } });
  await waitForEditorFile(rig.page, 'main.tex');
});

after(async () => {
  for (const p of peers) await p.leave().catch(() => {});
  if (rig) await rig.close();
  if (browser) await browser.close();
  if (relay) await relay.close();
});

const settle = (ms) => new Promise((r) => setTimeout(r, ms));

async function leaveRoom(page) {
  await openCollabDialog(page, 'room');
  await page.click('#btnDisconnectCollab');
  await waitForStatus(page, /Disconnected from Collab room/);
  await closeCollabDialog(page);
}

test('joined in the page without consent: the editor shows the room, nothing reaches the disk', async () => {
  const { page } = rig;
  await joinInPage(page, creds.inviteUrl, 'Browser Only');
  await page.waitForSelector('#collabModal', { state: 'hidden' });
  await waitForEditorText(page, /Room Kiwi text\./);
  owner.insertAfter('main.tex', 'Room Kiwi', ' and Moa');
  await waitForEditorText(page, /Room Kiwi and Moa text\./);
  await page.keyboard.press('Control+s');
  await settle(1500);
  assert.equal(project.read('main.tex'), LOCAL, 'neither the remote edit nor a save touched the project');
  await leaveRoom(page);
  await waitForEditorText(page, /Local Wombat text\./);
  assert.doesNotMatch(await editorText(page), /Kiwi/, 'the room\'s text left with the room');
  await page.keyboard.press('Control+s');
  await settle(500);
  assert.equal(project.read('main.tex'), LOCAL);
});

test('joined with consent: remote edits reach that project only, also while another PDF is open', async () => {
  const { page } = rig;
  await joinInPage(page, creds.inviteUrl, 'Write into This Project');
  await waitForEditorText(page, /Room Kiwi and Moa text\./);
  owner.insertAfter('main.tex', 'and Moa', ' and Kea');
  await waitUntil(() => /and Kea/.test(project.read('main.tex')), 5000, 'the write into the joined project');
  assert.equal(project.read('main.tex'), doc('Room Kiwi and Moa and Kea text.'));

  // Another PDF: the room keeps writing where it was joined, and the editor shows that PDF's
  // own file from its disk.
  await page.click('#btnSidebar');
  await page.click('#tabFiles');
  await page.fill('#pathInput', other.pdf);
  await page.press('#pathInput', 'Enter');
  await waitForEditorText(page, /Other project Emu text\./, 20000);
  owner.insertAfter('main.tex', 'and Kea', ' and Takahe');
  await waitUntil(() => /Takahe/.test(project.read('main.tex')), 5000, 'the write into the joined project');
  await settle(1000);
  assert.equal(other.read('main.tex'), OTHER, 'the other project was never written');
  assert.match(await editorText(page), /Other project Emu text\./);
  assert.doesNotMatch(await editorText(page), /Kiwi/);

  // Back on the joined project, the editor is in the room again.
  await page.fill('#pathInput', project.pdf);
  await page.press('#pathInput', 'Enter');
  await waitForEditorText(page, /and Takahe text\./, 20000);
  owner.insertAfter('main.tex', 'and Takahe', ' and Weka');
  await waitForEditorText(page, /and Weka text\./);
  await waitUntil(() => /Weka/.test(project.read('main.tex')), 5000, 'the write after coming back');
  await leaveRoom(page);
});

test('bad invite links, a wrong key and a silent server fail the join with their texts', async () => {
  const { page } = rig;
  await openCollabDialog(page, 'join');
  const tries = [
    [creds.inviteUrl.replace(/#key=.*/, ''), 'Join failed: Invite URL must contain ?room=... and #key=...'],
    [creds.inviteUrl.replace(/\?room=[^#]*/, '?'), 'Join failed: Invite URL must contain ?room=... and #key=...'],
    ['not a link at all', "Join failed: Failed to construct 'URL': Invalid URL"],
  ];
  for (const button of ['#btnJoinCloneLocal', '#btnJoinBrowserOnly']) {
    for (const [link, text] of tries) {
      await page.fill('#collabJoinUrlInput', link);
      await page.click(button);
      await waitForText(page, '#collabJoinStatus', new RegExp(`^${text.replace(/[.?*+()[\]\\^$|]/g, '\\$&')}$`));
      assert.equal(await page.locator('.choice-dialog').count(), 0, 'no question before the link is read');
    }
  }

  await page.fill('#collabJoinUrlInput', creds.inviteUrl.replace(/#key=.*/, '#key=abc'));
  await page.click('#btnJoinBrowserOnly');
  await page.click('.choice-dialog .btn:text-is("Browser Only")');
  await waitForText(page, '#collabJoinStatus', /^Join failed: Invalid E2EE room key length$/);

  const wrong = await newRoomCredentials(relay.url);
  await page.fill('#collabJoinUrlInput', creds.inviteUrl.replace(/#key=.*/, `#key=${wrong.keyB64}`));
  await page.click('#btnJoinBrowserOnly');
  await page.click('.choice-dialog .btn:text-is("Browser Only")');
  await waitForText(page, '#collabJoinStatus', /^Join failed: Wrong E2EE key or corrupted room data: .+/);
  assert.equal(await page.textContent('#btnCollab'), '☁ Collab Room');

  const silent = await newRoomCredentials(relay.url);
  relay.holdInit(silent.roomId);
  await page.fill('#collabJoinUrlInput', silent.inviteUrl);
  await page.click('#btnJoinBrowserOnly');
  await page.click('.choice-dialog .btn:text-is("Browser Only")');
  await waitForText(page, '#collabJoinStatus', /^Joining room in browser\.\.\.$/);
  assert.ok(await page.locator('#btnJoinBrowserOnly').isDisabled());
  await waitForText(page, '#collabJoinStatus', /^Join failed: Collab WebSocket connection timed out$/, 20000);
  assert.ok(!(await page.locator('#btnJoinBrowserOnly').isDisabled()));
  await screenshot(page, 'collab-join-failed');
  await closeCollabDialog(page);
  assert.equal(project.read('main.tex'), doc('Room Kiwi and Moa and Kea and Takahe and Weka text.'));
});

test('messages that keep failing to decrypt show the wrong-key warning', async () => {
  const { page } = rig;
  // An empty room joins with any key; the other participant's edits then fail to decrypt.
  const empty = await newRoomCredentials(relay.url);
  const mismatched = await newRoomCredentials(relay.url);
  await joinInPage(page, empty.inviteUrl.replace(/#key=.*/, `#key=${mismatched.keyB64}`), 'Browser Only');
  await page.waitForSelector('#collabModal', { state: 'hidden' });
  const writer = await joinPeer({ ...empty, name: 'Writer' });
  peers.push(writer);
  for (let i = 0; i < 4; i += 1) writer.setFile('main.tex', `edit ${i}\n`);
  await waitForStatus(page, /Messages in this room cannot be decrypted/, 5000);
  await openCollabDialog(page, 'room');
  assert.equal(await page.textContent('#collabWarning'), 'Messages in this room cannot be decrypted: the invite link\'s key may be wrong.');
  assert.ok(await page.locator('#collabWarning').isVisible());
  await screenshot(page, 'collab-wrong-key-warning');
  await page.click('#btnDisconnectCollab');
  await waitForStatus(page, /Disconnected from Collab room/);
  await closeCollabDialog(page);
});

test('a start whose asset upload fails stays in the room with what was done, the error in view', async () => {
  const { page } = rig;
  fs.writeFileSync(project.file('fig.png'), FIG_PNG);
  relay.refuseAssetUploads(503);
  try {
    await openCollabDialog(page, 'room');
    await page.click('#btnStartCollabRoom');
    await waitForStatus(page, /Failed to start Collab room/, 20000);
    assert.equal(await page.textContent('#collabStartHint'), 'Error: Asset upload failed (503)');
    assert.ok(await page.locator('#collabConnectedBox').isVisible(), 'the room stays joined');
    const link = await page.inputValue('#collabInviteInput');
    // The texts went in before the upload failed: a newcomer gets them, not the picture.
    const late = await joinPeer({ ...parseCollabInviteUrl(link), name: 'Late' });
    peers.push(late);
    assert.match(late.textOf('main.tex'), /Weka/);
    assert.equal(late.room.assets.size, 0);
    await waitUntil(async () => (await page.textContent('#btnCollab')) === '☁ Collab (2)', 5000, 'the newcomer counted');
    assert.equal(await page.textContent('#collabStartHint'), 'Error: Asset upload failed (503)', 'a redraw keeps the error');
    await page.click('#btnDisconnectCollab');
    await waitForStatus(page, /Disconnected from Collab room/);
    assert.equal(await page.textContent('#collabStartHint'), '');
    await closeCollabDialog(page);
  } finally {
    relay.refuseAssetUploads(0);
    fs.rmSync(project.file('fig.png'), { force: true });
  }
});

test('starting a room without a server setting says so', async () => {
  const { page } = rig;
  await rig.host.callTool('save_collab_config', { serverUrl: '' });
  await openCollabDialog(page, 'room');
  await page.click('#btnStartCollabRoom');
  await waitForText(page, '#collabStartHint', /^Error: No Collab Server URL available$/);
  await waitForStatus(page, /Failed to start Collab room/);
  assert.equal(relay.connectionCount('x'), 0);
  await closeCollabDialog(page);
});

// The page's one room: joining (seeding a new room from the open project, cloning a room into
// a folder, or working on it in the page), the local copy the room writes into, and what
// the rest of the page sees of it. Pieces of the page come in as `deps`, so this runs
// against a fake back end in tests.
//
// The local copy: a room writes its remote changes into one project only, the one it was
// seeded or cloned into, or that the user agreed to when joining in the page. Opening
// another PDF never moves those writes; while that other PDF is open the editor and the other
// areas see no room. A room joined in the page without consent writes nothing to disk.
import { createRoom, REMOTE_ORIGIN } from './room.js';
import { bytesToB64, b64ToBytes } from './payload.js';
import { localUser, isAssetPath, sameProjectFolder, cloneMainFile, CLONE_DECLINED_ERROR } from './rules.js';
import { createDiskWriteScheduler } from './disk_writes.js';

export const NOT_LOADED_ERROR = 'Yjs collaboration module is not loaded.';
export const SEED_ORIGIN = 'seed';

const data = (r) => (r && r.structuredContent && typeof r.structuredContent === 'object' ? r.structuredContent : null);

// deps: lib() (Y, Awareness and the awareness functions, or null when not loaded), crypto,
// WebSocket, fetch, callTool(name, args), state (the page state), config() (collabConfig),
// status(text, ms), changed() (redraw the dialog), notice(kind, detail) (room events),
// editor: {refreshFiles(opts), rebind(), reloadFromDisk(), markWritten(relPath, {content, hash, mtime}),
// openPdf(path), showSplit({onlyFromPdf}), compileInPage()}, confirmCloneInto({folderPath,
// replacedFiles, replacedCount}) (true: clone into a folder that holds files),
// timing (room timers, tests only).
export function createCollabSession(deps) {
  const assetCache = new Map();
  const undoManagers = new Map();
  let room = null;
  let inviteUrl = '';
  // {path: null} while a clone has not produced its project yet; null: no local copy.
  let localCopy = null;
  let lib = null;

  const pagePath = () => deps.state.path || null;
  const joined = () => !!room && room.connected;
  const appliesHere = () => !localCopy || sameProjectFolder(localCopy.path, pagePath());
  const writeTarget = () => (joined() && localCopy && localCopy.path) || null;

  async function writeFileToDisk(relPath) {
    const r = room;
    const target = writeTarget();
    const ytext = r && r.files.get(relPath);
    if (!target || !ytext || typeof ytext.toString !== 'function') return;
    const content = ytext.toString();
    // createNew: a file another participant added is created here too, not refused as missing.
    const d = data(await deps.callTool('write_tex_file', {
      path: target, relPath, content, force: true, createNew: true, author: 'collab',
    }));
    if (!d || !d.saved || room !== r) return;
    if (appliesHere() && deps.state.editor.relPath === relPath) {
      deps.editor.markWritten(relPath, { content, hash: d.hash || '', mtime: Number(d.mtime) || 0 });
    }
  }

  const disk = createDiskWriteScheduler({ write: writeFileToDisk });

  async function writeIncomingAsset(relPath, entry) {
    const target = writeTarget();
    if (!target || !isAssetPath(relPath) || !entry || typeof entry.sha !== 'string') return;
    let bytes;
    try {
      bytes = await room.fetchAsset(entry.sha);
    } catch (_) {
      return;
    }
    if (!bytes || !writeTarget()) return;
    await deps.callTool('write_project_asset', { path: target, relPath, dataB64: bytesToB64(bytes) });
  }

  function observe(r) {
    r.files.observe((ev) => {
      if (appliesHere()) deps.editor.refreshFiles({});
      if (ev.transaction.origin !== REMOTE_ORIGIN) return;
      for (const key of ev.keysChanged) if (r.files.has(key)) disk.schedule(key);
    });
    r.files.observeDeep((events, tr) => {
      if (tr.origin !== REMOTE_ORIGIN) return;
      for (const ev of events) {
        if (ev.target !== r.files && typeof ev.path[0] === 'string') disk.schedule(ev.path[0]);
      }
    });
    r.assets.observe((ev) => {
      if (ev.transaction.origin !== REMOTE_ORIGIN) return;
      for (const key of ev.keysChanged) {
        const entry = r.assets.get(key);
        if (entry) writeIncomingAsset(key, entry).catch(() => {});
      }
    });
  }

  async function seedFromProject(r, path) {
    deps.status('Uploading E2EE project files to room...', 5000);
    const man = data(await deps.callTool('list_project_sync_manifest', { path })) || {};
    const items = Array.isArray(man.items) ? man.items : [];
    const texts = [];
    for (const item of items) {
      if (!item || item.kind !== 'text' || typeof item.relPath !== 'string') continue;
      const d = data(await deps.callTool('read_tex_file', { path, relPath: item.relPath, includeSymbols: false }));
      if (d && typeof d.content === 'string') texts.push([item.relPath, d.content]);
    }
    lib.Y.transact(r.doc, () => {
      if (typeof man.mainTex === 'string' && man.mainTex) r.meta.set('mainTex', man.mainTex);
      if (typeof man.projectRootName === 'string' && man.projectRootName) r.meta.set('projectName', man.projectRootName);
      for (const [rel, text] of texts) r.files.set(rel, new lib.Y.Text(text));
    }, SEED_ORIGIN);
    for (const item of items) {
      if (!item || item.kind !== 'binary' || typeof item.relPath !== 'string') continue;
      const d = data(await deps.callTool('read_project_asset', { path, relPath: item.relPath }));
      if (d && typeof d.dataB64 === 'string') await r.uploadAsset(item.relPath, b64ToBytes(d.dataB64));
    }
    await r.sendSnapshot();
  }

  async function cloneInto(r, folderPath) {
    const textFiles = {};
    for (const [rel, ytext] of r.files.entries()) textFiles[rel] = String(ytext);
    const binaryAssets = [];
    for (const [rel, entry] of r.assets.entries()) {
      if (!isAssetPath(rel) || !entry || typeof entry.sha !== 'string') continue;
      const bytes = await r.fetchAsset(entry.sha);
      if (bytes) binaryAssets.push({ relPath: rel, dataB64: bytesToB64(bytes) });
    }
    const mainTex = cloneMainFile(r.meta.get('mainTex'), [...r.files.keys()]);
    const args = { folderPath, mainTex, textFiles, binaryAssets };
    let d = data(await deps.callTool('init_collab_project_folder', args));
    // A folder that holds files is written only once the author has said yes; the room's
    // files would replace what is there (the back end snapshots each replaced text first).
    if (d && d.needsConfirmation === true) {
      const yes = await deps.confirmCloneInto({
        folderPath: typeof d.folderPath === 'string' ? d.folderPath : folderPath,
        replacedFiles: d.replacedFiles,
        replacedCount: d.replacedCount,
      });
      if (!yes) {
        await disconnect();
        throw new Error(CLONE_DECLINED_ERROR);
      }
      d = data(await deps.callTool('init_collab_project_folder', { ...args, confirmReplace: true }));
    }
    if (!d || typeof d.path !== 'string' || !d.path) {
      localCopy = null;
      return;
    }
    localCopy = { path: d.path };
    await deps.editor.openPdf(d.path);
    await deps.editor.showSplit({ onlyFromPdf: false });
    if (d.compiledNative === false) await deps.editor.compileInPage();
  }

  function onRoomEvent(kind, detail) {
    if (kind === 'awareness') deps.changed();
    else deps.notice(kind, detail);
  }

  // Leaves any open room first. Fails with the room's texts before the first init; a failure
  // while filling or cloning leaves the room joined with what was done.
  async function connect({
    roomId, keyB64, serverBase, inviteUrl: link = '', seedFromLocal = false, cloneTargetFolder = null, writeInto = null,
  }) {
    const l = deps.lib();
    if (!l || !l.Y || !l.Awareness) throw new Error(NOT_LOADED_ERROR);
    lib = l;
    await disconnect();
    const seedPath = seedFromLocal ? pagePath() : null;
    if (seedPath) localCopy = { path: seedPath };
    else if (cloneTargetFolder) localCopy = { path: null };
    else localCopy = writeInto ? { path: writeInto } : null;
    const r = createRoom({ ...l, crypto: deps.crypto, WebSocket: deps.WebSocket, fetch: deps.fetch }, {
      roomId, keyB64, serverBase, user: localUser(deps.config()), assetCache, onEvent: onRoomEvent, timing: deps.timing,
    });
    room = r;
    try {
      await r.join();
    } catch (e) {
      if (room === r) {
        room = null;
        localCopy = null;
      }
      deps.changed();
      throw e;
    }
    inviteUrl = link;
    observe(r);
    deps.changed();
    if (seedPath) {
      await seedFromProject(r, seedPath);
      // The open file is one of the room's now: the editor edits its shared text.
      deps.editor.rebind();
    } else if (cloneTargetFolder) {
      await cloneInto(r, cloneTargetFolder);
    } else {
      deps.editor.refreshFiles({ openFirstIfNeeded: true });
      deps.editor.rebind();
      await deps.editor.showSplit({ onlyFromPdf: true });
    }
    deps.changed();
  }

  async function disconnect() {
    const r = room;
    if (!r) return;
    const wroteToDisk = !!localCopy;
    room = null;
    inviteUrl = '';
    localCopy = null;
    disk.cancelAll();
    for (const um of undoManagers.values()) um.destroy();
    undoManagers.clear();
    // A room kept in the page leaves the editor on the disk's text, so the room's text can
    // never be saved over the open project afterwards.
    if (wroteToDisk) deps.editor.rebind();
    else deps.editor.reloadFromDisk();
    deps.changed();
    await r.leave();
  }

  // What other areas see: the room only while the open PDF belongs to its local copy (or the
  // room has none). No key material: the key stays inside the room.
  const view = (get) => () => (joined() && appliesHere() ? get(room) : null);
  const collabState = Object.freeze({
    get connected() { return joined() && appliesHere(); },
    get roomId() { return joined() ? room.roomId : ''; },
    get yfiles() { return view((r) => r.files)(); },
    get yassets() { return view((r) => r.assets)(); },
    get ymeta() { return view((r) => r.meta)(); },
    get yannotations() { return view((r) => r.annotations)(); },
    get ydoc() { return view((r) => r.doc)(); },
    get awareness() { return view((r) => r.awareness)(); },
    // True while the room's assets can be fetched and decrypted (the key itself stays inside).
    get aesKey() { return joined() && appliesHere(); },
    get localCopy() { return (localCopy && localCopy.path) || null; },
    get Y() { return lib ? lib.Y : null; },
    assetMemoryCache: assetCache,
    undoManagers,
  });

  return {
    collabState,
    connect,
    disconnect,
    isJoined: joined,
    get room() { return joined() ? room : null; },
    get inviteUrl() { return joined() ? inviteUrl : ''; },
    get localCopyPath() { return (localCopy && localCopy.path) || null; },
    fetchAsset: (id) => (joined() ? room.fetchAsset(id) : Promise.resolve(null)),
    setUser(user) { if (joined()) room.awareness.setLocalStateField('user', user); },
  };
}

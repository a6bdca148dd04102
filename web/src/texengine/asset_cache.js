// The engine's asset cache in IndexedDB: one object store of byte arrays, keys out of line.
// Reads answer nothing on any failure and writes never raise, so a broken or missing
// IndexedDB only costs a download.

export const TWV_WASM_IDB_NAME = 'twv-wasm-tex-v1';
export const TWV_WASM_STORE = 'blobs';

function done(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function finished(tx) {
  return new Promise((resolve) => {
    tx.oncomplete = () => resolve(true);
    tx.onerror = () => resolve(false);
    tx.onabort = () => resolve(false);
  });
}

export function createAssetCache(getIndexedDB = () => globalThis.indexedDB) {
  let opening = null;

  function idbOpenWasmStore() {
    const idb = getIndexedDB();
    if (!idb) return Promise.resolve(null);
    if (!opening) {
      opening = new Promise((resolve) => {
        let request;
        try {
          request = idb.open(TWV_WASM_IDB_NAME, 1);
        } catch (_) {
          resolve(null);
          return;
        }
        request.onupgradeneeded = () => {
          const db = request.result;
          if (!db.objectStoreNames.contains(TWV_WASM_STORE)) db.createObjectStore(TWV_WASM_STORE);
        };
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => resolve(null);
        request.onblocked = () => resolve(null);
      }).then((db) => {
        if (!db) opening = null; // try again next time
        return db;
      });
    }
    return opening;
  }

  async function idbGetBlob(key) {
    try {
      const db = await idbOpenWasmStore();
      if (!db) return null;
      const value = await done(db.transaction(TWV_WASM_STORE, 'readonly').objectStore(TWV_WASM_STORE).get(key));
      if (value instanceof Uint8Array) return value;
      if (value instanceof ArrayBuffer) return new Uint8Array(value);
      return null;
    } catch (_) {
      return null;
    }
  }

  async function write(key, change) {
    try {
      const db = await idbOpenWasmStore();
      if (!db) return false;
      const tx = db.transaction(TWV_WASM_STORE, 'readwrite');
      const result = finished(tx);
      change(tx.objectStore(TWV_WASM_STORE));
      return await result;
    } catch (_) {
      return false;
    }
  }

  const idbPutBlob = (key, bytes) => write(key, (store) => store.put(bytes, key));
  const idbDeleteBlob = (key) => write(key, (store) => store.delete(key));

  return { idbOpenWasmStore, idbGetBlob, idbPutBlob, idbDeleteBlob };
}

// Where the engine's files come from: the asset bases in the order tried, the cache keys,
// and the fetch that serves a file from the cache or downloads (and caches) it once.

// The built-in asset base is a build setting (esbuild define TWV_WASM_CDN_BASE); a build
// without it has none, and the collaboration setting's base is the only one tried.
/* global TWV_WASM_CDN_BASE */
export const DEFAULT_CDN_WASM_BASE = typeof TWV_WASM_CDN_BASE === 'string' ? TWV_WASM_CDN_BASE : '';

export const ASSET_CACHE_PREFIX = 'v0.1.7:';
export const ENGINE_ASSET = 'tectonic_wasm.wasm';
export const BUNDLE_ASSET = 'tectonic-bundle.tar.gz';
export const PACK_INDEX_ASSET = 'packs/packs-index.json';

export const ASSET_LABELS = {
  [ENGINE_ASSET]: 'Tectonic WASM 3.5MB',
  [BUNDLE_ASSET]: 'TeX Core Bundle',
  [PACK_INDEX_ASSET]: 'TeX Pack Index',
};

export const packAssetPath = (id) => `packs/pack-${id}.tar.gz`;
export const assetCacheKey = (path) => ASSET_CACHE_PREFIX + path;

const trimBase = (base) => String(base ?? '').trim().replace(/\/+$/, '');

export function getWasmAssetBaseUrls(collabConfig, builtIn = DEFAULT_CDN_WASM_BASE) {
  const bases = [];
  for (const base of [collabConfig?.wasmAssetBaseUrl, builtIn]) {
    const b = trimBase(base);
    if (b && !bases.includes(b)) bases.push(b);
  }
  return bases;
}

export function toHex(buffer) {
  return [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// Packs are checked against the SHA-256 their index gives (hex, optionally "sha256:"-prefixed)
// before they are cached or used.
export async function checkPackHash(bytes, hash, id) {
  const want = String(hash ?? '').trim().toLowerCase().replace(/^sha256[:-]/, '');
  const got = toHex(await crypto.subtle.digest('SHA-256', bytes));
  if (!want || want !== got) {
    throw new Error(`TeX pack "${id}" does not match its index hash; it was not used.`);
  }
}

// deps: { cache: {idbGetBlob, idbPutBlob, idbDeleteBlob}, fetch, getBases, showStatus }
export function createAssetFetcher(deps) {
  // verify(bytes) may throw: the bytes are then neither returned nor cached, and a cached copy
  // that fails it is dropped and downloaded again.
  async function fetchWasmAssetWithCache(path, label, { verify } = {}) {
    const key = assetCacheKey(path);
    const cached = await deps.cache.idbGetBlob(key);
    if (cached && cached.length > 0) {
      if (!verify) return cached;
      try {
        await verify(cached);
        return cached;
      } catch (_) {
        await deps.cache.idbDeleteBlob(key);
      }
    }
    let lastError = null;
    for (const base of deps.getBases()) {
      deps.showStatus(`Downloading TeX asset (${label})...`, 8000);
      try {
        const response = await deps.fetch(`${base}/${path}`);
        if (!response.ok) throw new Error(`HTTP ${response.status}`);
        const bytes = new Uint8Array(await response.arrayBuffer());
        if (verify) await verify(bytes);
        await deps.cache.idbPutBlob(key, bytes);
        return bytes;
      } catch (e) {
        lastError = e;
      }
    }
    throw lastError || new Error(`Failed to fetch ${path}`);
  }

  const evictWasmAsset = (path) => deps.cache.idbDeleteBlob(assetCacheKey(path));

  return { fetchWasmAssetWithCache, evictWasmAsset };
}

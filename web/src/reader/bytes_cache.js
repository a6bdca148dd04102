// Recently opened PDFs' bytes by tab id, least recently used first (a Map keeps that order).

export const BYTES_CACHE_ENTRIES = 6;
export const BYTES_CACHE_MAX_SIZE = 26214400;

export function cacheStore(cache, id, entry) {
  const n = entry && entry.bytes ? entry.bytes.length : 0;
  if (!id || !n || n > BYTES_CACHE_MAX_SIZE) return false;
  cache.delete(id);
  cache.set(id, { ...entry, bytes: entry.bytes.slice() });
  while (cache.size > BYTES_CACHE_ENTRIES) cache.delete(cache.keys().next().value);
  return true;
}

// A fresh copy of the cached bytes (pdf.js takes over the buffer it is given), made the most
// recent; null when nothing usable is cached.
export function cacheTake(cache, id) {
  const e = cache.get(id);
  if (!e || !e.bytes || !e.bytes.length) return null;
  cache.delete(id);
  cache.set(id, e);
  return { ...e, bytes: e.bytes.slice() };
}

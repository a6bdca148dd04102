// The page's way to a library: resolves to the library's global once it is in, at once when
// it already is (a page that put it there itself, such as a test harness).
import { LIBRARIES } from './libraries.mjs';

export function loadedLibrary(name) {
  const row = LIBRARIES[name];
  if (!row) throw new Error(`unknown library ${name}`);
  return globalThis[row.global] ?? null;
}

export function needLibrary(name) {
  const now = loadedLibrary(name);
  if (now) return Promise.resolve(now);
  const loader = globalThis.__TWV_LIBRARIES__;
  if (!loader || typeof loader.load !== 'function') {
    return Promise.reject(new Error(`the library ${name} is not available in this page`));
  }
  return loader.load(name);
}

// Settles after the page's first paint (at once in a page without the loader).
export function afterFirstPaint() {
  const loader = globalThis.__TWV_LIBRARIES__;
  return (loader && loader.afterFirstPaint) || Promise.resolve();
}

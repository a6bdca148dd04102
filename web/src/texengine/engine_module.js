// The TeX engine wrapper as the page-head module block. Run in the page it leaves the global
// __WASMTEX__; the page build also keeps this module's bundled text as __WASMTEX_MOD_SRC__,
// which the compile worker imports from a blob address, so it must stay free of imports
// outside ./engine and keep its export list.
import {
  TexEngine, EngineError, EnginePoisonedError, defaultPacks, gunzip, parsePackIndex, resolveMissing,
  unpackTarGz, untar,
} from './engine/wasmtex.js';

globalThis.__WASMTEX__ = Object.freeze({
  TexEngine, EngineError, EnginePoisonedError, defaultPacks, gunzip, parsePackIndex, resolveMissing,
  unpackTarGz, untar,
});

export {
  TexEngine, EngineError, EnginePoisonedError, defaultPacks, gunzip, parsePackIndex, resolveMissing,
  unpackTarGz, untar,
};

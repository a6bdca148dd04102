// The TeX engine wrapper module. It must stay self-contained (no imports outside this folder):
// it is bundled into one module text that the compile worker imports from a blob address.
export { TexEngine } from './tex_engine.js';
export { EngineError, EnginePoisonedError } from './errors.js';
export { defaultPacks, parsePackIndex, resolveMissing } from './pack_index.js';
export { gunzip, unpackTarGz, untar } from './archive.js';

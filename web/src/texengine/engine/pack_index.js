// The package index: which pack holds which file, and what each pack needs.

const isText = (v) => typeof v === 'string';
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function isWellFormedPack(p) {
  return (
    isObject(p) &&
    isText(p.id) &&
    isText(p.label) &&
    isText(p.description) &&
    Array.isArray(p.packages) &&
    p.packages.every(isText) &&
    Array.isArray(p.requires) &&
    p.requires.every(isText) &&
    typeof p.optional === 'boolean' &&
    typeof p.bytes === 'number' &&
    Number.isFinite(p.bytes) &&
    isText(p.hash)
  );
}

export function parsePackIndex(value) {
  if (!isObject(value)) throw new Error('The package index is malformed.');
  if (value.version !== 1) throw new Error(`Unsupported package index version ${value.version} (expected 1).`);
  if (!Array.isArray(value.packs) || !value.packs.every(isWellFormedPack)) {
    throw new Error('The package index contains a malformed pack.');
  }
  if (!isObject(value.provides) || !Object.values(value.provides).every(isText)) {
    throw new Error('The package index has a malformed file map.');
  }
  const ids = new Set(value.packs.map((p) => p.id));
  for (const [file, id] of Object.entries(value.provides)) {
    if (!ids.has(id)) throw new Error(`The package index maps ${file} to unknown pack "${id}".`);
  }
  for (const pack of value.packs) {
    for (const req of pack.requires) {
      if (!ids.has(req)) throw new Error(`Pack "${pack.id}" requires unknown pack "${req}".`);
    }
  }
  return value;
}

// Adds id and everything it requires (transitively) to chosen, skipping ids in skip.
function choose(id, byId, chosen, skip) {
  if (chosen.has(id) || skip.has(id)) return;
  chosen.add(id);
  for (const req of byId.get(id)?.requires || []) choose(req, byId, chosen, skip);
}

function inIndexOrder(index, chosen) {
  return index.packs.filter((p) => chosen.has(p.id));
}

export function defaultPacks(index) {
  const byId = new Map(index.packs.map((p) => [p.id, p]));
  const chosen = new Set();
  for (const pack of index.packs) if (!pack.optional) choose(pack.id, byId, chosen, new Set());
  return inIndexOrder(index, chosen);
}

// The listings package loads these itself through its own fallbacks; they are never a reason
// to call a package unsupported.
const SELF_LOADED = new Set(['lstlang0.sty', 'lstmisc0.sty']);
const PACKAGE_OR_CLASS = /^[^./]+\.(sty|cls)$/;

// loaded: packs already available (pack objects or ids).
export function resolveMissing(names, index, loaded = []) {
  const byId = new Map(index.packs.map((p) => [p.id, p]));
  const skip = new Set([...(loaded || [])].map((p) => (isText(p) ? p : p?.id)));
  const chosen = new Set();
  const unsupported = [];
  for (const name of names || []) {
    const id = Object.prototype.hasOwnProperty.call(index.provides, name) ? index.provides[name] : undefined;
    if (id !== undefined) {
      choose(id, byId, chosen, skip);
    } else if (PACKAGE_OR_CLASS.test(name) && !SELF_LOADED.has(name)) {
      unsupported.push(name);
    }
  }
  return { packs: inIndexOrder(index, chosen), unsupported };
}

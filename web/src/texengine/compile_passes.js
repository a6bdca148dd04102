// The pass loop: run the engine, and while it reports missing files that a pack provides,
// fetch those packs and run again (at most three passes).
import { missingFilesOf } from './compile_result.js';

export const MAX_WASM_PASSES = 3;

// deps: { runPass(entry, projectFiles, packs), getPackIndex(), fetchPack(pack) → bytes,
//         resolveMissing(names, index, loaded) }
export async function runCompilePasses(entry, projectFiles, deps) {
  const packs = [];
  let pass = null;
  for (let n = 1; n <= MAX_WASM_PASSES; n++) {
    pass = await deps.runPass(entry, projectFiles, packs.slice());
    const missing = missingFilesOf(pass?.res);
    if (missing.length === 0 || n === MAX_WASM_PASSES) break;
    let added = 0;
    try {
      const index = await deps.getPackIndex();
      const { packs: wanted } = deps.resolveMissing(missing, index, packs.map((p) => p.id));
      for (const pack of wanted) {
        if (packs.some((p) => p.id === pack.id)) continue;
        packs.push({ id: pack.id, bytes: await deps.fetchPack(pack) });
        added++;
      }
    } catch (_) {
      // A bad index or a failed (or refused) pack ends the resolution; the last pass stands.
    }
    if (added === 0) break;
  }
  return pass;
}

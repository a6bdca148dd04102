// One engine run over a kept engine instance. The compile worker embeds this function's
// source text, so it must stay self-contained: it uses only its arguments and web globals.
//
// session: { engine, bundleLoaded, packs: Set } — kept across passes by its owner.
// payload: { entry, wasmBytes, bundleBytes, projectFiles: [[rel, content]], packs: [{id, bytes}] }
// lib: { TexEngine, EnginePoisonedError, unpackTarGz }
// started: when the pass began (ms), so worker time counts from the message's arrival.
export async function runEnginePass(session, payload, lib, started) {
  const dropEngine = () => {
    session.engine = null;
    session.bundleLoaded = false;
    session.packs = new Set();
  };
  // A trap inside the module or a spent instance: the next pass starts from a fresh one.
  const isFatal = (e) =>
    e instanceof lib.EnginePoisonedError ||
    (typeof WebAssembly !== 'undefined' && e instanceof WebAssembly.RuntimeError);

  if (!session.engine) {
    dropEngine();
    try {
      session.engine = await lib.TexEngine.load(payload.wasmBytes);
    } catch (e) {
      const err = e instanceof Error ? e : new Error(String(e));
      err.badAsset = 'engine';
      throw err;
    }
  }
  const engine = session.engine;
  try {
    if (!session.bundleLoaded) {
      let files;
      try {
        files = await lib.unpackTarGz(payload.bundleBytes);
      } catch (e) {
        const err = e instanceof Error ? e : new Error(String(e));
        err.badAsset = 'bundle';
        throw err;
      }
      engine.addFiles(files);
      session.bundleLoaded = true;
    }
    for (const pack of payload.packs || []) {
      if (session.packs.has(pack.id)) continue;
      engine.addFiles(await lib.unpackTarGz(pack.bytes));
      session.packs.add(pack.id);
    }
    engine.clearOutputs();
    for (const [rel, content] of payload.projectFiles || []) engine.addFile(rel, content);
    const res = engine.compile({ entry: payload.entry, maxPasses: 3, synctex: true });
    const job = String(payload.entry).replace(/\.tex$/i, '');
    const pdf = res && res.status !== 'failed' ? engine.pdf(job) || null : null;
    const log = engine.log(job) || '';
    return { ok: true, res, pdf, log, durationMs: Math.round(Date.now() - started) };
  } catch (e) {
    if (isFatal(e)) dropEngine();
    throw e;
  }
}

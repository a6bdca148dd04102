// Turning the engine's result into what the compile drawer and the viewer show.

export const WASM_ENGINE_NAME = 'WASM (Tectonic/XeTeX)';
export const LOG_TAIL_CHARS = 12000;

export function diagnosticItem(d, mainRel) {
  const severity = String(d?.severity ?? '').toLowerCase() === 'error' ? 'error' : 'warning';
  const file = String(d?.file || mainRel || '').replace(/^\.\//, '');
  const n = Number(d?.line);
  const line = Number.isFinite(n) && n >= 1 ? Math.floor(n) : 1;
  return { severity, file, line, message: d?.message ? String(d.message) : '' };
}

export function splitDiagnostics(diagnostics, mainRel) {
  const errors = [];
  const warnings = [];
  for (const d of Array.isArray(diagnostics) ? diagnostics : []) {
    const item = diagnosticItem(d, mainRel);
    (item.severity === 'error' ? errors : warnings).push(item);
  }
  return { errors, warnings };
}

export function logTail(log, message) {
  const text = log ? String(log) : message ? String(message) : '';
  return text.length > LOG_TAIL_CHARS ? text.slice(text.length - LOG_TAIL_CHARS) : text;
}

export function compiledPdfName(mainRel) {
  const base = String(mainRel || '').split('/').pop() || '';
  const name = base.replace(/\.tex$/i, '');
  return name ? `${name}.pdf` : 'paper.pdf';
}

// pass: { res, pdf, log, durationMs } of the last engine run.
export function buildWasmCompileResult(pass, mainRel) {
  const res = pass?.res || {};
  const { errors, warnings } = splitDiagnostics(res.diagnostics, mainRel);
  const hasPdf = !!(pass?.pdf && pass.pdf.length > 0);
  const ok = res.status !== 'failed' && hasPdf && errors.length === 0;
  return {
    ok,
    engine: WASM_ENGINE_NAME,
    mainTex: mainRel,
    durationMs: Number(pass?.durationMs) || 0,
    errors,
    warnings,
    logTail: logTail(pass?.log, res.message),
  };
}

export const missingFilesOf = (res) =>
  Array.isArray(res?.missingFiles) ? res.missingFiles.filter((n) => typeof n === 'string' && n) : [];

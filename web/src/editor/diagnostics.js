// Compile problems of the open file as editor diagnostics (whole lines).

function sameFile(itemFile, relPath) {
  return String(itemFile || '').replace(/^\.\//, '') === relPath;
}

// `doc` is a CodeMirror Text; answers [{from, to, severity, message}].
export function compileDiagnosticsFor(lastCompile, relPath, doc) {
  if (!lastCompile || !relPath || !doc) return [];
  const items = [
    ...(Array.isArray(lastCompile.errors) ? lastCompile.errors : []),
    ...(Array.isArray(lastCompile.warnings) ? lastCompile.warnings : []),
  ];
  const out = [];
  for (const item of items) {
    if (!item || !sameFile(item.file, relPath)) continue;
    let n = Math.trunc(Number(item.line));
    if (!Number.isFinite(n) || n < 1) n = 1;
    const line = doc.line(Math.min(n, doc.lines));
    out.push({
      from: line.from,
      to: line.to,
      severity: item.severity === 'error' ? 'error' : 'warning',
      message: item.message || 'LaTeX diagnostic',
    });
  }
  return out;
}

// LaTeX structure: fold ranges for environments and headings, and closing an environment
// on Enter. The functions read a CodeMirror Text (doc.lines, doc.line(n)) and nothing else.

const HEADING_RE = /^\s*\\(part|chapter|section|subsection|subsubsection)\*?\{/;
const HEADING_RANK = { part: 1, chapter: 2, section: 3, subsection: 4, subsubsection: 5 };

function headingRank(text) {
  const m = HEADING_RE.exec(text);
  return m ? HEADING_RANK[m[1]] : 0;
}

function environmentFold(doc, lineNo) {
  const start = doc.line(lineNo);
  const m = /\\begin\{([^}]*)\}/.exec(start.text);
  if (!m) return null;
  const open = `\\begin{${m[1]}}`;
  const close = `\\end{${m[1]}}`;
  if (start.text.includes(close)) return null;
  let depth = 1;
  for (let n = lineNo + 1; n <= doc.lines; n += 1) {
    const line = doc.line(n);
    if (line.text.includes(open)) depth += 1;
    if (line.text.includes(close)) depth -= 1;
    if (depth === 0) return { from: start.to, to: line.to };
  }
  return null;
}

function headingFold(doc, lineNo) {
  const start = doc.line(lineNo);
  const rank = headingRank(start.text);
  if (!rank) return null;
  let last = lineNo;
  for (let n = lineNo + 1; n <= doc.lines; n += 1) {
    const text = doc.line(n).text;
    const r = headingRank(text);
    if ((r && r <= rank) || text.includes('\\end{document}')) break;
    last = n;
  }
  if (last === lineNo) return null;
  return { from: start.to, to: doc.line(last).to };
}

// The fold range starting on line `lineNo` (1-based), or null.
export function latexFoldRange(doc, lineNo) {
  return environmentFold(doc, lineNo) || headingFold(doc, lineNo);
}

export function createLatexFoldService(CM) {
  if (!CM || !CM.foldService || typeof CM.foldService.of !== 'function') return null;
  return CM.foldService.of((state, lineStart) => latexFoldRange(state.doc, state.doc.lineAt(lineStart).number));
}

// What Enter inserts after a lone "\begin{name}" line: {insert, cursor} where cursor is the
// offset inside `insert`; null when the usual Enter applies.
export function beginLineClosing(lineText, nextLineText) {
  const m = /^(\s*)\\begin\{([^}]+)\}\s*$/.exec(lineText);
  if (!m) return null;
  const [, indent, name] = m;
  if (typeof nextLineText === 'string' && nextLineText.includes(`\\end{${name}}`)) return null;
  const middle = `\n${indent}  `;
  return { insert: `${middle}\n${indent}\\end{${name}}`, cursor: middle.length };
}

// Key binding for Enter: handled (true) or not (false).
export function enterBeginHelper(view) {
  const { state } = view;
  const sel = state.selection.main;
  if (!sel.empty) return false;
  const line = state.doc.lineAt(sel.head);
  if (sel.head !== line.to) return false;
  const next = line.number < state.doc.lines ? state.doc.line(line.number + 1).text : null;
  const edit = beginLineClosing(line.text, next);
  if (!edit) return false;
  view.dispatch({
    changes: { from: line.to, insert: edit.insert },
    selection: { anchor: line.to + edit.cursor },
    scrollIntoView: true,
    userEvent: 'input',
  });
  return true;
}

// LaTeX completion: pure functions over text, plus the adapter CodeMirror calls.
// The options are plain objects until the adapter turns template rows into snippets,
// so the contexts can be tested without an editor view.
import { LATEX_CMDS, LATEX_ENVS } from './latex_tables.js';

// CodeMirror's matchBefore looks back this far on the cursor's line.
const LOOKBEHIND = 250;

const REF_RE = /\\(?:ref|cref|Cref|eqref|pageref|autoref|vref)\{[^}]*$/;
const CITE_RE = /\\(?:cite|citet|citep|parencite|textcite)\{[^}]*$/;
const FILE_RE = /\\(?:input|include|includegraphics(?:\[[^\]]*\])?)\{[^}]*$/;
const BEGIN_RE = /\\begin\{[^}]*$/;
const END_RE = /\\end\{[^}]*$/;
const CMD_RE = /\\[A-Za-z*]*$/;

// After one of these commands is accepted the cursor sits in its empty braces: the labels,
// keys or files that go there are offered at once, without a keystroke to ask for them.
export function reopensCompletion(beforeCursor) {
  const before = String(beforeCursor || '');
  return /\{$/.test(before) && (REF_RE.test(before) || CITE_RE.test(before) || FILE_RE.test(before));
}

const KEY_VALID = /^[^},\s]*$/;
const FILE_VALID = /^[^}\s]*$/;
const ENV_VALID = /^[A-Za-z*]*$/;
const CMD_VALID = /^\\[A-Za-z*]*$/;

function uniquePush(seen, list, value) {
  if (!value || seen.has(value)) return;
  seen.add(value);
  list.push(value);
}

function uniqueStrings(...lists) {
  const seen = new Set();
  const out = [];
  for (const list of lists) for (const v of list || []) uniquePush(seen, out, String(v || ''));
  return out;
}

export function extractBufferLatexSymbols(text) {
  const src = String(text || '');
  const cmds = [];
  const taken = new Set();
  const macroRe = /\\(?:newcommand|renewcommand|providecommand)\*?\{\\([A-Za-z@]+)\}(?:\[(\d)\])?/g;
  for (const m of src.matchAll(macroRe)) {
    const label = `\\${m[1]}`;
    if (taken.has(label)) continue;
    taken.add(label);
    let n = Number.parseInt(m[2] || '0', 10);
    if (!Number.isFinite(n)) n = 0;
    n = Math.max(0, Math.min(6, n));
    const row = { label, detail: 'local macro' };
    if (n > 0) {
      let tpl = label;
      for (let i = 1; i <= n; i += 1) tpl += `{#{${i}}}`;
      row.template = tpl;
    }
    cmds.push(row);
  }
  for (const m of src.matchAll(/\\DeclareMathOperator\*?\{\\([A-Za-z@]+)\}/g)) {
    const label = `\\${m[1]}`;
    if (taken.has(label)) continue;
    taken.add(label);
    cmds.push({ label, detail: 'local operator' });
  }
  const envs = uniqueStrings([...src.matchAll(/\\newtheorem\*?\{([A-Za-z*]+)\}/g)].map((m) => m[1]));
  const labels = uniqueStrings([...src.matchAll(/\\label\{([^}\s]+)\}/g)].map((m) => m[1]));
  return { cmds, envs, labels };
}

export function findUnclosedEnvsBefore(text) {
  const stack = [];
  for (const m of String(text || '').matchAll(/\\(begin|end)\{([^}]*)\}/g)) {
    if (m[1] === 'begin') {
      stack.push(m[2]);
    } else {
      const at = stack.lastIndexOf(m[2]);
      if (at >= 0) stack.length = at;
    }
  }
  return stack;
}

// Start of the replaced key: after the later of the first "{" and the last ",".
function keyStart(matchText, matchFrom) {
  return matchFrom + Math.max(matchText.indexOf('{'), matchText.lastIndexOf(',')) + 1;
}

function plainOptions(values, type, detail) {
  return values.map((label) => ({ label, type, detail }));
}

// `before` is the text before the cursor on its line (at most LOOKBEHIND characters),
// `pos` the cursor's document offset, `docText` the whole text, `env` the project data:
// {explicit, projectLabels, bibKeys, files, workspaceFiles}. Answers
// {from, options, validFor} with plain option rows, or null.
export function computeLatexCompletion(before, pos, docText, env = {}) {
  const lineFrom = pos - before.length;
  const at = (m) => lineFrom + m.index;
  const symbols = extractBufferLatexSymbols(docText);

  let m = REF_RE.exec(before);
  if (m) {
    const labels = uniqueStrings(symbols.labels, env.projectLabels);
    if (labels.length) {
      return { from: keyStart(m[0], at(m)), options: plainOptions(labels, 'variable', 'label'), validFor: KEY_VALID };
    }
  }
  m = CITE_RE.exec(before);
  if (m) {
    const keys = uniqueStrings(env.bibKeys);
    if (keys.length) {
      return { from: keyStart(m[0], at(m)), options: plainOptions(keys, 'constant', 'bib'), validFor: KEY_VALID };
    }
  }
  m = FILE_RE.exec(before);
  if (m) {
    const paths = uniqueStrings(
      (env.files || []).map((f) => f && f.relPath),
      (env.workspaceFiles || []).map((f) => f && f.relPath),
    );
    if (paths.length) {
      return { from: at(m) + m[0].indexOf('{') + 1, options: plainOptions(paths, 'text', 'file'), validFor: FILE_VALID };
    }
  }
  m = BEGIN_RE.exec(before);
  if (m) {
    const names = uniqueStrings(symbols.envs, LATEX_ENVS);
    const options = names.map((name) => ({
      label: name, type: 'keyword', detail: 'env', template: `${name}}\n\t#{}\n\\end{${name}}`,
    }));
    return { from: at(m) + m[0].indexOf('{') + 1, options, validFor: ENV_VALID };
  }
  m = END_RE.exec(before);
  if (m) {
    const open = findUnclosedEnvsBefore(docText.slice(0, at(m))).reverse();
    const innermost = open[0];
    const names = uniqueStrings(open, symbols.envs, LATEX_ENVS);
    const options = names.map((name) => ({
      label: name,
      type: 'keyword',
      detail: name === innermost ? 'close unclosed' : 'env',
      boost: name === innermost ? 99 : 0,
      apply: `${name}}`,
    }));
    return { from: at(m) + m[0].indexOf('{') + 1, options, validFor: ENV_VALID };
  }
  m = CMD_RE.exec(before);
  if (m && (m[0].length > 1 || env.explicit)) {
    const builtIn = new Set(LATEX_CMDS.map((c) => c.label));
    const rows = [...LATEX_CMDS, ...symbols.cmds.filter((c) => !builtIn.has(c.label))];
    const options = rows.map((c) => {
      const o = { label: c.label, type: 'keyword', detail: c.detail };
      if (c.template) o.template = c.template;
      return o;
    });
    return { from: at(m), options, validFor: CMD_VALID };
  }
  return null;
}

// Template rows become snippets when the snippet facility exists, else plain options.
export function toCmOptions(options, snippetCompletion) {
  return options.map(({ template, ...rest }) => {
    if (template && typeof snippetCompletion === 'function') return snippetCompletion(template, rest);
    return rest;
  });
}

// Builds the completion source; `getEnv` supplies the project data at request time.
export function makeLatexCompletionSource(getEnv, snippetCompletion) {
  return function latexCompletionSource(context) {
    const line = context.state.doc.lineAt(context.pos);
    const from = Math.max(line.from, context.pos - LOOKBEHIND);
    const before = context.state.sliceDoc(from, context.pos);
    const env = { ...(getEnv ? getEnv() : {}), explicit: !!context.explicit };
    const res = computeLatexCompletion(before, context.pos, context.state.doc.toString(), env);
    if (!res) return null;
    return { from: res.from, options: toCmOptions(res.options, snippetCompletion), validFor: res.validFor };
  };
}

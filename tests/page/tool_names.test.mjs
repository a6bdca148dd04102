// Every tool name the page calls is a name of the back end's tool table: a misspelt or
// removed name would otherwise only show as "Unknown or disallowed tool" at run time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { REPO_ROOT, pageSources } from './frame_dom.mjs';

// The command handler serves this one itself, before the table.
const COMMAND_HANDLER_NAMES = new Set(['restart_app']);

// The names of src/app/tool_table.cpp's rows: {"name", subsystem, handler}.
function tableNames() {
  const text = fs.readFileSync(path.join(REPO_ROOT, 'src/app/tool_table.cpp'), 'utf8');
  return new Set([...text.matchAll(/\{\s*"([a-z_]+)"\s*,\s*\d+\s*,/g)].map((m) => m[1]));
}


// Functions that hand their first parameter on as a tool name: callTool itself and every
// function whose first parameter is `name` and whose body passes `name` to one of them
// (callToolSafe, the styles manager's tool(), …).
function toolCallers(sources) {
  const callers = new Set(['callTool']);
  const defs = [];
  for (const { text } of sources) {
    const re = /(?:\bfunction\s+([A-Za-z_$][\w$]*)\s*|\b(?:const|let)\s+([A-Za-z_$][\w$]*)\s*=\s*(?:async\s*)?)\(\s*name\b[^)]*\)[^{]*\{/g;
    for (const m of text.matchAll(re)) defs.push({ fn: m[1] || m[2], body: text.slice(m.index + m[0].length, m.index + m[0].length + 400) });
  }
  for (let grown = true; grown; ) {
    grown = false;
    for (const { fn, body } of defs) {
      if (callers.has(fn)) continue;
      const passes = [...body.matchAll(/\b([A-Za-z_$][\w$]*)\s*\(\s*name\b/g)].some((m) => callers.has(m[1]));
      if (passes) {
        callers.add(fn);
        grown = true;
      }
    }
  }
  return callers;
}

// The first argument of a call, up to the first top-level comma or closing parenthesis.
function firstArgument(text, from) {
  let depth = 0;
  for (let i = from; i < text.length; i += 1) {
    const c = text[i];
    if (c === '(' || c === '[' || c === '{') depth += 1;
    else if (c === ')' || c === ']' || c === '}') {
      if (depth === 0) return text.slice(from, i);
      depth -= 1;
    } else if (c === ',' && depth === 0) return text.slice(from, i);
  }
  return text.slice(from);
}

// Every snake_case text literal in the first argument of a call to a tool caller.
function calledNames(sources, callers) {
  const calls = [];
  for (const { file, text } of sources) {
    for (const m of text.matchAll(/\b([A-Za-z_$][\w$]*)\s*\(/g)) {
      if (!callers.has(m[1])) continue;
      const arg = firstArgument(text, m.index + m[0].length);
      for (const lit of arg.matchAll(/['"`]([a-z]+(?:_[a-z]+)+)['"`]/g)) {
        calls.push({ file, line: text.slice(0, m.index).split('\n').length, name: lit[1] });
      }
    }
  }
  return calls;
}

test('every tool name the page calls is in the back end tool table', () => {
  const table = tableNames();
  assert.ok(table.has('read_tex_file') && table.has('compile_latex'), 'the table was read');
  const sources = pageSources().map(({ rel, text }) => ({ file: path.join('web/src', rel), text }));
  const calls = calledNames(sources, toolCallers(sources));
  const seen = new Set(calls.map((c) => c.name));
  // The scan reaches the wrappers as well as direct calls, so it cannot pass by finding nothing.
  for (const known of ['read_tex_file', 'send_ai_chat', 'run_standalone_ai', 'start_style_ai_assist']) {
    assert.ok(seen.has(known), `the scan found the call of ${known}`);
  }
  const unknown = calls.filter((c) => !table.has(c.name) && !COMMAND_HANDLER_NAMES.has(c.name));
  assert.deepEqual(unknown.map((c) => `${c.file}:${c.line} ${c.name}`), []);
});

test('the scan tells a misspelt name, also behind a wrapper or a choice', () => {
  const table = tableNames();
  const sources = [
    { file: 'a.js', text: "async function ask(name, args) { return callTool(name, args); }\nask('read_tex_fil', {});" },
    { file: 'b.js', text: "callTool(flag ? 'send_ai_chat' : 'send_ai_chats', { x: 'not_a_tool' });" },
  ];
  const calls = calledNames(sources, toolCallers(sources));
  const unknown = calls.filter((c) => !table.has(c.name)).map((c) => `${c.file}:${c.line} ${c.name}`);
  assert.deepEqual(unknown, ['a.js:2 read_tex_fil', 'b.js:1 send_ai_chats']);
});

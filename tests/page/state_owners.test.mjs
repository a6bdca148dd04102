// Each field of the page state has one writer: the area that owns it. Another area asks the
// owner (a command or an event) instead of writing the field itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { pageSources } from './frame_dom.mjs';

// Field -> Set of top-level folders that assign it, push into it or change its collection.
function stateWriters(sources) {
  const writers = new Map();
  const note = (field, folder) => {
    if (!writers.has(field)) writers.set(field, new Set());
    writers.get(field).add(folder);
  };
  const field = (top, sub) => (top === 'editor' && sub ? `editor.${sub}` : top);
  for (const { rel, text } of sources) {
    const folder = rel.split(path.sep)[0];
    for (const m of text.matchAll(/\bstate\.(\w+)(?:\.(\w+))?\s*(?:=(?!=)|\+=|-=|\+\+|--)/g)) note(field(m[1], m[2]), folder);
    for (const m of text.matchAll(/\bstate\.(\w+)(?:\.(\w+))?\.(?:push|splice|set|delete|clear|add)\(/g)) note(field(m[1], m[2]), folder);
    for (const m of text.matchAll(/Object\.assign\(state(?:\.(\w+))?,\s*\{([^}]*)\}/g)) {
      for (const k of m[2].matchAll(/(\w+)\s*:/g)) note(m[1] ? `${m[1]}.${k[1]}` : k[1], folder);
    }
  }
  return writers;
}

test('the scan sees a field written from two areas', () => {
  const w = stateWriters([
    { rel: path.join('chat', 'a.js'), text: 'state.pdfs = d.pdfs; state.aiThreads.push(t);' },
    { rel: path.join('frame', 'b.js'), text: 'Object.assign(state, { pdfs: [] }); state.editor.dirty = false;' },
  ]);
  assert.deepEqual([...w.get('pdfs')].sort(), ['chat', 'frame']);
  assert.deepEqual([...w.get('aiThreads')], ['chat']);
  assert.deepEqual([...w.get('editor.dirty')], ['frame']);
});

test('no field of the page state is written by two areas', () => {
  const shared = [...stateWriters(pageSources())].filter(([, folders]) => folders.size > 1)
    .map(([f, folders]) => `${f}: ${[...folders].sort().join(', ')}`);
  assert.deepEqual(shared, []);
});

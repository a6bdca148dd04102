// No module of the page imports itself back through others: areas reach each other through
// the event bus and the area contracts, and within an area the wiring file hands functions in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { REPO_ROOT } from './frame_dom.mjs';

const SRC = path.join(REPO_ROOT, 'web/src');

// Relative static imports and re-exports of one module's text (dynamic import() excluded).
function importsOf(text) {
  const out = [];
  const re = /(?:^|[\n;])\s*(?:import|export)\s+(?:[^'";]*?\bfrom\s*)?['"](\.{1,2}\/[^'"]+)['"]/g;
  for (const m of text.matchAll(re)) out.push(m[1]);
  return out;
}

function pageGraph() {
  const graph = new Map();
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name.endsWith('.js')) {
        const deps = importsOf(fs.readFileSync(p, 'utf8')).map((d) => path.relative(SRC, path.resolve(path.dirname(p), d)));
        graph.set(path.relative(SRC, p), deps);
      }
    }
  };
  walk(SRC);
  return graph;
}

// Each circle once, as the modules along it starting from its smallest name.
function circles(graph) {
  const found = new Map();
  const visit = (node, trail, onTrail) => {
    for (const next of graph.get(node) || []) {
      if (!graph.has(next)) continue;
      const at = trail.indexOf(next);
      if (at >= 0) {
        const loop = trail.slice(at);
        const start = loop.indexOf([...loop].sort()[0]);
        const key = [...loop.slice(start), ...loop.slice(0, start)].join(' -> ');
        found.set(key, true);
      } else if (!onTrail.has(next)) {
        onTrail.add(next);
        visit(next, [...trail, next], onTrail);
      }
    }
  };
  for (const node of graph.keys()) visit(node, [node], new Set([node]));
  return [...found.keys()].sort();
}

test('the import scan reads every form the page uses, and the circle finder finds circles', () => {
  const text = `import { a } from './a.js';\nimport {\n  b,\n  c,\n} from '../frame/b.js';\nimport './side.js';\n`
    + `export { d } from "./d.js";\nexport * from './e.js';\nconst later = () => import('./lazy.js');\n`
    + `import { x } from 'pkg';\n// a comment that says import from './not.js' is no import\n`;
  assert.deepEqual(importsOf(text), ['./a.js', '../frame/b.js', './side.js', './d.js', './e.js']);
  const graph = new Map([['a', ['b']], ['b', ['c', 'x']], ['c', ['a']], ['d', ['d2']], ['d2', ['d']], ['e', ['a']]]);
  assert.deepEqual(circles(graph), ['a -> b -> c', 'd -> d2']);
  assert.deepEqual(circles(new Map([['a', ['b']], ['b', []], ['c', ['a', 'b']]])), []);
});

test('no import circle in web/src', () => {
  const graph = pageGraph();
  assert.ok(graph.size > 80, 'the scan found the page modules');
  assert.ok(graph.get(path.join('reader', 'index.js')).includes(path.join('reader', 'viewer.js')));
  assert.deepEqual(circles(graph), []);
});

// The layers of the page: frame/ is the kernel every part stands on and imports only itself;
// the areas (reader, editor, ...) stand on the frame and ask the workspace above them by
// event, so none imports a workspace module; the workspace, on top, calls them down.
function layerFaults(graph) {
  const faults = [];
  const top = (rel) => rel.split(path.sep)[0];
  for (const [from, deps] of graph) {
    const layer = top(from);
    for (const dep of deps) {
      const to = top(dep);
      if (layer === 'frame' && to !== 'frame') faults.push(`${from} -> ${dep}`);
      else if (layer !== 'frame' && layer !== 'workspace' && to === 'workspace' && !from.startsWith('main')) faults.push(`${from} -> ${dep}`);
    }
  }
  return faults;
}

test('frame imports only the frame, and no area imports the workspace', () => {
  const sample = new Map([
    [path.join('frame', 'a.js'), [path.join('frame', 'b.js'), path.join('reader', 'x.js')]],
    [path.join('chat', 'c.js'), [path.join('workspace', 'layout.js'), path.join('frame', 'b.js')]],
    [path.join('workspace', 'w.js'), [path.join('chat', 'c.js')]],
  ]);
  assert.deepEqual(layerFaults(sample), [`${path.join('frame', 'a.js')} -> ${path.join('reader', 'x.js')}`,
    `${path.join('chat', 'c.js')} -> ${path.join('workspace', 'layout.js')}`]);
  assert.deepEqual(layerFaults(pageGraph()), []);
});

test('the frame calls no area by name: the workspace on top does', () => {
  const calls = [];
  for (const e of fs.readdirSync(path.join(SRC, 'frame'))) {
    if (!e.endsWith('.js') || e === 'areas.js') continue;
    const text = fs.readFileSync(path.join(SRC, 'frame', e), 'utf8');
    for (const m of text.matchAll(/\b(?:callArea|hasCommand)\(\s*'(\w+)'/g)) calls.push(`${e}: ${m[1]}`);
  }
  assert.deepEqual(calls, []);
});

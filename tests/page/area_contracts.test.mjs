// The declared area contracts against the page's sources: every cross-area call names a
// declared command, every built area answers every command declared for it and adds the
// Escape steps and listeners it owes, and no area registers under another's name.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { installDom, installFakeShell, webModule, REPO_ROOT } from './frame_dom.mjs';

const SRC = path.join(REPO_ROOT, 'web/src');

function sourcesUnder(dir) {
  const out = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...sourcesUnder(p));
    else if (e.name.endsWith('.js')) out.push({ rel: path.relative(SRC, p), text: fs.readFileSync(p, 'utf8') });
  }
  return out;
}

// [area, name, where] of every literal call into an area, and the calls whose names are not
// literals (which the contracts cannot check).
function areaCalls(sources) {
  const calls = [];
  const unreadable = [];
  for (const { rel, text } of sources) {
    if (rel === path.join('frame', 'areas.js')) continue;
    const literal = /\b(callArea|hasCommand|openAreaOrReport)\(\s*'(\w+)'\s*,\s*'(\w+)'/g;
    for (const m of text.matchAll(literal)) calls.push([m[2], m[3], rel]);
    for (const m of text.matchAll(/\b(callArea|hasCommand|openAreaOrReport)\((?!\s*'\w+'\s*,\s*'\w+')/g)) {
      const line = text.slice(0, m.index).split('\n').length;
      if (!/^\s*(export\s+)?(async\s+)?function\b/.test(text.split('\n')[line - 1])) unreadable.push(`${rel}:${line}`);
    }
    for (const m of text.matchAll(/\bareas\.(\w+)(?:\s*&&\s*areas\.\1)?\.(\w+)/g)) calls.push([m[1], m[2], rel]);
  }
  return { calls, unreadable };
}

installDom(`<!doctype html><html><body><div id="statusPill"></div>
<div id="viewerWrap"><div id="pagesColumn"></div></div><div id="annContextMenu" class="hidden"></div>
</body></html>`);
installFakeShell({ dispatch_tool: () => ({ structuredContent: {} }) });
const { AREA_CONTRACTS } = await import(webModule('frame/area_contracts.js'));
const { areas } = await import(webModule('frame/areas.js'));
const { escapeSteps } = await import(webModule('frame/escape_chain.js'));
const sources = sourcesUnder(SRC);

// An area is built when its folder holds an index.js; the frame is not an area.
const builtAreas = fs.readdirSync(SRC, { withFileTypes: true })
  .filter((e) => e.isDirectory() && e.name !== 'frame' && fs.existsSync(path.join(SRC, e.name, 'index.js')))
  .map((e) => e.name);
for (const area of builtAreas) await import(webModule(`${area}/index.js`));

const declared = (area, name) => {
  const c = AREA_CONTRACTS[area];
  return !!c && (c.commands.includes(name) || (c.data || []).includes(name));
};

test('every built area has a contract; the areas still to come are listed', () => {
  for (const area of builtAreas) assert.ok(AREA_CONTRACTS[area], `web/src/${area}/ has no entry in area_contracts.js`);
  for (const area of ['chat', 'ai', 'collab', 'styles']) assert.ok(AREA_CONTRACTS[area], `${area} is listed`);
  assert.ok(builtAreas.includes('reader') && builtAreas.includes('editor'), 'the scan found the built areas');
});

test('every call into an area names a declared command, with literal names', () => {
  const { calls, unreadable } = areaCalls(sources);
  assert.ok(calls.length > 50, 'the scan found the calls');
  const undeclared = calls.filter(([area, name]) => !declared(area, name)).map(([a, n, where]) => `${a}.${n} (${where})`);
  assert.deepEqual(undeclared, []);
  assert.deepEqual(unreadable, [], 'callArea with names that are not literals');
});

// The contract shows the real coupling: a command or value only its own area uses is that
// area's business, not a promise to the rest of the page.
test('every declared command and value has a caller outside its area', () => {
  const { calls } = areaCalls(sources);
  const outside = new Set(calls.filter(([area, , where]) => where.split(path.sep)[0] !== area).map(([a, n]) => `${a}.${n}`));
  // Values are read as areas.<area>.<name> outside the call forms the scan above reads.
  const lonely = [];
  for (const [area, c] of Object.entries(AREA_CONTRACTS)) {
    for (const name of [...c.commands, ...(c.data || [])]) if (!outside.has(`${area}.${name}`)) lonely.push(`${area}.${name}`);
  }
  assert.deepEqual(lonely, []);
});

test('a built area answers every command its contract declares', () => {
  const missing = [];
  for (const area of builtAreas) {
    for (const name of AREA_CONTRACTS[area].commands) {
      if (typeof areas[area][name] !== 'function') missing.push(`${area}.${name}`);
    }
    for (const name of AREA_CONTRACTS[area].data || []) {
      if (!(name in areas[area])) missing.push(`${area}.${name} (data)`);
    }
  }
  assert.deepEqual(missing, []);
});

test('an area registers under its own name only, from its own folder', () => {
  const wrong = [];
  for (const { rel, text } of sources) {
    const folder = rel.split(path.sep)[0];
    for (const m of text.matchAll(/\bregisterArea\(\s*'(\w+)'/g)) {
      if (m[1] !== folder || path.basename(rel) !== 'index.js') wrong.push(`${rel} registers ${m[1]}`);
    }
    // Writing into another area's entry: only declared data, and never a command.
    for (const m of text.matchAll(/\bareas\.(\w+)\.(\w+)\s*=(?!=)/g)) {
      if (m[1] !== folder && !(AREA_CONTRACTS[m[1]].data || []).includes(m[2])) wrong.push(`${rel} sets ${m[1]}.${m[2]}`);
    }
    if (/Object\.assign\(\s*areas\b/.test(text) && rel !== path.join('frame', 'areas.js')) wrong.push(`${rel} assigns into areas`);
  }
  assert.deepEqual(wrong, []);
});

test('a built area adds the Escape steps and follows the events its contract names', () => {
  const steps = new Map(escapeSteps().map((s) => [s.name, s.order]));
  const owed = [];
  for (const area of builtAreas) {
    for (const [name, order] of Object.entries(AREA_CONTRACTS[area].escape || {})) {
      if (steps.get(name) !== order) owed.push(`${area}: Escape step ${name} at ${order} (found ${steps.get(name)})`);
    }
    const own = sources.filter((s) => s.rel.startsWith(`${area}${path.sep}`)).map((s) => s.text).join('\n');
    for (const event of AREA_CONTRACTS[area].listens || []) {
      if (!new RegExp(`\\bon\\(\\s*EVENTS\\.${event}\\b`).test(own)) owed.push(`${area}: listens to ${event}`);
    }
  }
  assert.deepEqual(owed, []);
  const orders = escapeSteps().map((s) => s.order);
  assert.deepEqual(orders, [...orders].sort((a, b) => a - b), 'the chain runs in order');
});

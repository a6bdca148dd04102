// The head's font-stack trim in the real WebKitGTK engine: its probe tells installed families
// from missing ones as the engine itself draws them, and text set in a trimmed stack measures
// exactly as in the whole stack (missing families, fontconfig aliases and CJK text included).
// The window's shell answers for the page's own stacks before the page loads, as the engine
// would.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { REPO_ROOT, startProgram, waitForTitle } from './window_rig.mjs';
import { namedFamiliesOfStacks } from '../../web/src/workspace/startup_fonts.js';

const FONTS = fs.readFileSync(path.join(REPO_ROOT, 'web/src/workspace/startup_fonts.js'), 'utf8').replace(/^export /gm, '');

const STACKS = [
  '"Ostri Missing Font", "DejaVu Serif", sans-serif',
  '"Inter", -apple-system, BlinkMacSystemFont, "Segoe UI", "Microsoft YaHei UI", sans-serif',
  '"JetBrains Mono", ui-monospace, SFMono-Regular, Consolas, monospace',
  'Helvetica, Arial, "Ostri Missing Font", serif',
];

function livePage() {
  const js = `${FONTS}
const probe = canvasFamilyProbe(document);
const families = { installed: probe('"DejaVu Serif"'), missing: probe('"Ostri Missing Font"') };
const widthIn = (stack) => {
  const span = document.createElement('span');
  span.style.cssText = 'font-size: 23px; white-space: nowrap; font-family: ' + stack;
  span.textContent = 'Outline Comments Files 0123 — 大纲 评论 文件 ✓';
  document.body.appendChild(span);
  const w = span.getBoundingClientRect().width;
  span.remove();
  return w;
};
const stacks = ${JSON.stringify(STACKS)}.map((full) => {
  const kept = availableFontStack(splitFontStack(full), probe).join(', ');
  return { full, kept, same: widthIn(full) === widthIn(kept) };
});
window.__SHELL_API__.window.getCurrentWindow().setTitle('fonts:' + JSON.stringify({ families, stacks }));
`;
  return { js, body: '<div id="out">fonts</div>' };
}

test('the probe keeps an installed family, drops a missing one, and a trimmed stack draws as the whole one', async () => {
  const app = startProgram({ live: livePage() });
  try {
    const { name } = await waitForTitle(/^fonts:/, 60000);
    const { families, stacks } = JSON.parse(name.slice('fonts:'.length));
    assert.deepEqual(families, { installed: true, missing: false });
    assert.equal(stacks[0].kept, '"DejaVu Serif", sans-serif');
    for (const s of stacks) assert.ok(s.same, `${s.full} -> ${s.kept} measures differently`);
  } finally {
    await app.stop();
  }
});

// The answers the shell handed the page, each beside the engine's own verdict on the family.
function answersPage() {
  const js = `${FONTS}
const answers = globalThis.__TWV_FONT_FAMILIES__ || null;
const probe = canvasFamilyProbe(document);
const engine = {};
for (const name of Object.keys(answers || {})) engine[name] = probe(JSON.stringify(name));
window.__SHELL_API__.window.getCurrentWindow().setTitle('answers:' + JSON.stringify({ answers, engine }));
`;
  return { js, body: '<div id="out">answers</div>' };
}

test('the shell answers for every named family of the page stacks as the engine draws it', async () => {
  // A configuration that makes some of the stacks' families drawn (a metric alias, a family
  // put in front, a font's second name) and leaves one with a weak alias only, on top of the
  // machine's own.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ostri-second-name-'));
  fs.copyFileSync('/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf', path.join(dir, 'DejaVuSerif.ttf'));
  fs.writeFileSync(path.join(dir, 'fonts.conf'), `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <cachedir>${dir}/cache</cachedir>
  <dir>${dir}</dir>
  <include ignore_missing="no">${path.join(REPO_ROOT, 'tests/fixtures/fonts/stack_aliases.conf')}</include>
</fontconfig>
`);
  const app = startProgram({ live: answersPage(), env: { FONTCONFIG_FILE: path.join(dir, 'fonts.conf') } });
  try {
    const { name } = await waitForTitle(/^answers:/, 60000);
    const { answers, engine } = JSON.parse(name.slice('answers:'.length));
    const theme = fs.readFileSync(path.join(REPO_ROOT, 'web/styles/theme.css'), 'utf8');
    assert.deepEqual(Object.keys(answers).sort(), namedFamiliesOfStacks(theme).sort());
    assert.deepEqual(answers, engine);
    assert.equal(answers.Inter, true);
    assert.equal(answers['JetBrains Mono'], true);
    assert.equal(answers['Segoe UI'], false);
    assert.equal(answers['Microsoft YaHei UI'], true);
  } finally {
    await app.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

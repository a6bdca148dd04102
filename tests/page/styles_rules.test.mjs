// The styles manager's and the co-polish's pure decisions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { webModule } from './frame_dom.mjs';

const R = await import(webModule('styles/rules.js'));
const C = await import(webModule('styles/copolish_rules.js'));
const { state } = await import(webModule('frame/state.js'));

// The manager's texts are given in Chinese: these tables check them in that language; the
// last test checks the same views in English.
state.uiLang = 'zh';

test('version names: one past the mark, skipping names already taken in any case', () => {
  const cases = [
    ['Guide', [], 'Guide (v2)'],
    ['Guide v2', [], 'Guide (v3)'],
    ['Guide (v2)', [], 'Guide (v3)'],
    ['  Guide(V9) ', [], 'Guide (v10)'],
    ['Guide', [{ name: 'guide (V2)' }, { name: ' Guide (v3) ' }], 'Guide (v4)'],
    ['Guide (v2)', [{ name: 'GUIDE (V3)' }], 'Guide (v4)'],
    ['', [], '写作风格 (v2)'],
    ['v3', [], 'v3 (v4)'],           // a bare mark keeps itself as the stem
    ['Review2', [], 'Review2 (v2)'],  // digits without the "v" are no mark
  ];
  for (const [base, profiles, want] of cases) {
    assert.equal(R.suggestNextStyleVersionName(base, profiles), want, base);
  }
});

test('header button: count, names in list order joined by 、, and the accent class', () => {
  const profiles = [{ id: 'c', name: 'C' }, { id: 'b', name: 'B' }, { id: 'a', name: 'A' }];
  const three = R.styleHeaderView(profiles, ['a', 'b', 'c']);
  assert.deepEqual(three, {
    text: '✦ 写作风格 (3)', title: '已启用写作风格 (3)：C、B、A（点击编写、让 AI 提问澄清或润色）', active: true,
  });
  assert.deepEqual(R.styleHeaderView(profiles, []), {
    text: '✦ 写作风格', title: '编写个人写作风格 / 让 AI 提问澄清并润色为 Markdown 档案 (.md)', active: false,
  });
});

test('sync bar: off, synced, cleared and waiting, with the per-target tooltip', () => {
  const targets = [{ name: 'Claude Code', path: '/h/.claude/CLAUDE.md', ok: true }, { name: 'Codex', path: '/h/.codex/AGENTS.md', ok: false }];
  const cases = [
    [{ syncExternalAi: false, externalSyncStatus: { targets } }, false, '已暂停外部同步', 'muted'],
    [{ externalSyncStatus: { activeCount: 2, targets } }, true, '✓ 已同步 1 个 AI', 'green'],
    [{ externalSyncStatus: { activeCount: 0, targets } }, true, '✓ 已清空（未勾选风格）', 'green'],
    // Without activeCount the active ids count.
    [{ activeIds: ['x'], externalSyncStatus: { targets } }, true, '✓ 已同步 1 个 AI', 'green'],
    [{ activeIds: [], externalSyncStatus: { targets } }, true, '✓ 已清空（未勾选风格）', 'green'],
    [{ externalSyncStatus: { targets: 'no' } }, true, '保存或勾选后自动同步', 'muted'],
    [{}, true, '保存或勾选后自动同步', 'muted'],
    [null, true, '保存或勾选后自动同步', 'muted'],
  ];
  for (const [answer, on, text, tone] of cases) {
    const v = R.externalSyncView(answer);
    assert.deepEqual([v.on, v.text, v.tone], [on, text, tone], JSON.stringify(answer));
  }
  assert.equal(R.externalSyncView({ externalSyncStatus: { activeCount: 1, targets } }).title,
    '✓ Claude Code: /h/.claude/CLAUDE.md\n✗ Codex: /h/.codex/AGENTS.md');
});

test('local rule files: a profile of the same id or imported from that path hides it', () => {
  const skills = [
    { id: 'Mine', path: '/h/.gemini/config/skills/mine/SKILL.md' },
    { id: 'claude-code', path: '/h/.claude/CLAUDE.md' },
    { id: 'codex', path: '/h/.codex/AGENTS.md' },
    { id: 'nopath', path: '' },
  ];
  const profiles = [{ id: 'mine' }, { id: 'x', sourceDesc: 'Imported from /H/.Claude/claude.md' }, { id: 'y', sourceDesc: '' }];
  assert.deepEqual(R.offeredLocalSkills(skills, profiles).map((s) => s.id), ['codex', 'nopath']);
});

test('activation appends at the end and unticking removes', () => {
  assert.deepEqual(R.toggledActiveIds(['b', 'a'], 'c', true), ['b', 'a', 'c']);
  assert.deepEqual(R.toggledActiveIds(['b', 'a', 'c'], 'a', false), ['b', 'c']);
  assert.deepEqual(R.toggledActiveIds(['a'], 'a', true), ['a']);
});

test('row sub-line: file name and size, never below 0.1 KB', () => {
  assert.equal(R.profileSubLine({ id: 'g', charCount: 0 }), 'g.md · 0.1 KB');
  assert.equal(R.profileSubLine({ id: 'g', fileName: 'g.md', charCount: 2048 }), 'g.md · 2.0 KB');
  assert.equal(R.profileSubLine({ id: 'g', charCount: 1587 }), 'g.md · 1.5 KB');
});

test('save arguments: new draft, existing style, and a new version', () => {
  const profiles = [{ id: 'guide', name: 'Guide' }];
  const base = { profiles, selectedId: 'guide', versionInput: '', switchActive: false };
  assert.deepEqual(R.buildStyleSave({ ...base, existing: false, selectedId: '', titleInput: ' ', editorText: ' body \n' }),
    { args: { name: '数学与学术写作准则', content: 'body', active: true }, newVersion: false, name: '数学与学术写作准则' });
  assert.equal(R.buildStyleSave({ ...base, existing: true, titleInput: 'x', editorText: '  ' }).empty, true);
  assert.deepEqual(R.buildStyleSave({ ...base, existing: true, mode: 'overwrite', titleInput: 'Guide', editorText: '# Guide\nx' }).args,
    { name: 'Guide', content: '# Guide\nx', id: 'guide' });

  const cases = [
    // [content, versionInput, switchActive, want content, want deactivateId]
    ['# Guide\nrules', 'Guide (v2)', true, '# Guide (v2)\nrules', 'guide'],
    ['intro\n# Guide\nrules', '', false, 'intro\n# Guide (v2)\nrules', undefined],
    ['# Other\nrules', 'Guide (v2)', true, '# Other\nrules', 'guide'],
    ['## Guide\nrules', 'Guide (v2)', false, '## Guide\nrules', undefined],
  ];
  for (const [content, versionInput, switchActive, want, deactivateId] of cases) {
    const plan = R.buildStyleSave({ ...base, existing: true, mode: 'keep_old', titleInput: 'Guide', editorText: content, versionInput, switchActive });
    assert.equal(plan.newVersion, true);
    assert.deepEqual(plan.args, {
      name: 'Guide (v2)', content: want, saveAsNew: true, active: true, sourceDesc: 'Evolved from Guide',
      ...(deactivateId ? { deactivateId } : {}),
    }, content);
  }
  // The heading also follows a changed title typed in the title box.
  const renamed = R.buildStyleSave({ ...base, existing: true, mode: 'keep_old', titleInput: 'New Title', editorText: '# New Title\nx', versionInput: 'V' });
  assert.equal(renamed.args.content, '# V\nx');
  // keep_old without a saved style is a plain new draft.
  assert.equal(R.buildStyleSave({ ...base, existing: false, selectedId: '', mode: 'keep_old', titleInput: 'T', editorText: 'x' }).newVersion, false);
});

test('undo button: hidden when empty or while a job runs, depth shown past one', () => {
  assert.deepEqual(R.undoButtonView(0, false), { shown: false, text: '' });
  assert.deepEqual(R.undoButtonView(2, true), { shown: false, text: '' });
  assert.deepEqual(R.undoButtonView(1, false), { shown: true, text: '↩ 撤销润色' });
  assert.deepEqual(R.undoButtonView(2, false), { shown: true, text: '↩ 撤销润色 (2)' });
});

test('chips join with the full-width semicolon; unpicking removes the first occurrence', () => {
  let v = C.toggleChipAnswer('', 'A', true);
  v = C.toggleChipAnswer(v, 'B', true);
  assert.equal(v, 'A；B');
  assert.equal(C.toggleChipAnswer(v, 'A', false), 'B');
  assert.equal(C.toggleChipAnswer('C; D', 'E', true), 'C；D；E');
  assert.equal(C.toggleChipAnswer('A；A', 'A', true), 'A；A');
  assert.equal(C.toggleChipAnswer(' ；A；；B ', 'A', false), 'B');
});

test('answer history: answers of earlier sets are kept, a re-answered question replaced', () => {
  let history = C.mergeQaPairs([], [{ question: 'Q1', answer: ' a1 ' }, { question: 'Q2', answer: '  ' }]);
  assert.deepEqual(history, [{ question: 'Q1', answer: 'a1' }]);
  history = C.mergeQaPairs(history, [{ question: 'Q2', answer: 'a2' }]);
  assert.deepEqual(history, [{ question: 'Q1', answer: 'a1' }, { question: 'Q2', answer: 'a2' }]);
  history = C.mergeQaPairs(history, [{ question: 'Q1', answer: 'again' }]);
  assert.deepEqual(history, [{ question: 'Q1', answer: 'again' }, { question: 'Q2', answer: 'a2' }]);
  const copy = C.mergeQaPairs(history, []);
  assert.deepEqual(copy, history);
  assert.notEqual(copy[0], history[0]);
});

test('clarify replies: JSON, text that is not JSON, numbering and empty questions', () => {
  assert.deepEqual(C.parseClarifyReply('not json'), { intro: '', questions: [{ question: 'not json', options: [] }] });
  assert.deepEqual(C.parseClarifyReply(''), {});
  assert.equal(C.clarifyCards(C.parseClarifyReply('')), null);
  const view = C.clarifyCards({
    questions: [
      { question: 'Tone?', why: ' because ', options: ['formal', ' ', 3, ' terse '] },
      { question: '   ' },
      { question: '2、Already numbered' },
      { question: '10) Also numbered', options: 'no' },
      { question: 'Last' },
    ],
  });
  assert.equal(view.intro, C.DEFAULT_INTRO);
  assert.deepEqual(view.cards.map((c) => c.label), ['1. Tone?', '2、Already numbered', '10) Also numbered', '5. Last']);
  assert.deepEqual(view.cards[0].options, ['formal', 'terse']);
  assert.equal(view.cards[0].why, 'because');
  assert.deepEqual(view.cards[2].options, []);
  assert.equal(C.clarifyCards({ intro: 'Hi', questions: [{ question: 'q' }] }).intro, 'Hi');
});

test('undo stack after a polish: pushed only when the text changed', () => {
  assert.deepEqual(C.pushPolishUndo([], 'draft', '# Guide'), ['draft']);
  assert.deepEqual(C.pushPolishUndo(['a'], ' # Guide \n', '# Guide'), ['a']);
  assert.deepEqual(C.pushPolishUndo(['a'], '', '# Guide'), ['a']);
});

test('title from a polish: the first level-one heading, cut to 64 characters', () => {
  assert.equal(C.titleFromPolish('intro\n## Sub\n#   My Guide  \n# Second'), 'My Guide');
  assert.equal(C.titleFromPolish('#NoSpace\nx'), '');
  assert.equal(C.titleFromPolish(`# ${'字'.repeat(70)}`), '字'.repeat(64));
});

test('running status line: stage or the mode default, whole seconds since the start', () => {
  assert.equal(C.runningStatusLine({ startedAt: 100, stage: 'Working' }, 'polish', 112_600), '⏳ Working (13s)');
  assert.equal(C.runningStatusLine({ startedAt: 0 }, 'clarify', 5_000), `⏳ ${C.RUNNING_STAGE.clarify} (0s)`);
  assert.equal(C.runningStatusLine({ startedAt: 200 }, 'polish', 100_000), `⏳ ${C.RUNNING_STAGE.polish} (0s)`);
  assert.equal(C.jobMode({ summaryShort: 'clarify' }, 'polish'), 'clarify');
  assert.equal(C.jobMode({}, ''), 'polish');
});

test('in English the header button, sync bar, undo button and running line speak English', () => {
  state.uiLang = 'en';
  try {
    const profiles = [{ id: 'c', name: 'C' }, { id: 'b', name: 'B' }];
    assert.deepEqual(R.styleHeaderView(profiles, ['b', 'c']), {
      text: '✦ Style (2)', title: 'Active writing styles (2): C, B (click to edit, or let AI ask and polish)', active: true,
    });
    assert.equal(R.externalSyncView({ syncExternalAi: false }).text, 'External sync paused');
    assert.equal(R.externalSyncView({ externalSyncStatus: { activeCount: 1, targets: [{ ok: true }] } }).text, '✓ Synced to 1 AIs');
    assert.equal(R.undoButtonView(2, false).text, '↩ Undo polish (2)');
    assert.equal(C.runningStatusLine({ startedAt: 0 }, 'clarify', 5_000), '⏳ AI is thinking of the clarifying questions to ask you... (0s)');
    assert.deepEqual(R.savedMessage({ newVersion: false, mode: 'overwrite', name: 'G' }), ['“G” overwritten ✓', 2200]);
  } finally {
    state.uiLang = 'zh';
  }
});

test('unsaved changes: only a text (or a saved style\'s title) that differs from what is saved', () => {
  const cases = [
    [{ text: 'Rules', savedText: 'Rules', name: 'G', savedName: 'G' }, false],
    // The store keeps the text trimmed with one final line break.
    [{ text: 'Rules\n', savedText: 'Rules', name: 'G', savedName: 'G' }, false],
    [{ text: '  Rules  ', savedText: 'Rules\n', name: 'G', savedName: 'G' }, false],
    [{ text: 'Rules!', savedText: 'Rules', name: 'G', savedName: 'G' }, true],
    [{ text: 'Rules', savedText: 'Rules', name: 'G2', savedName: 'G' }, true],
    [{ text: 'Draft', savedText: '', name: '', savedName: '', isNewDraft: true }, true],
    [{ text: '', savedText: '', name: 'Named', savedName: '', isNewDraft: true }, false],
  ];
  for (const [input, want] of cases) assert.equal(R.unsavedStyleChanges(input), want, JSON.stringify(input));
});

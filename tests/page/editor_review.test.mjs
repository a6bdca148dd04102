import test from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from './editor_support.mjs';
import { renderDiffHtml, snapshotCardHtml, proposalCardHtml } from '../../web/src/editor/review_html.js';

function mount(html) {
  const { window } = new JSDOM('<div id="r"></div>');
  const root = window.document.getElementById('r');
  root.innerHTML = html;
  return root;
}

test('renderDiffHtml marks added, removed and hunk lines; headers stay plain', () => {
  const root = mount(renderDiffHtml('--- a/x.tex\n+++ b/x.tex\n@@ -1 +1 @@\n-old <i>\n+new & co\n keep'));
  const rows = [...root.children].map((d) => [d.className, d.textContent]);
  assert.deepEqual(rows, [
    ['diff-line', '--- a/x.tex'],
    ['diff-line', '+++ b/x.tex'],
    ['diff-line diff-hunk', '@@ -1 +1 @@'],
    ['diff-line diff-del', '-old <i>'],
    ['diff-line diff-add', '+new & co'],
    ['diff-line', ' keep'],
  ]);
  assert.equal(root.querySelector('i'), null);
  assert.deepEqual([...mount(renderDiffHtml('')).children].map((d) => [d.className, d.textContent]), [['diff-line', '(No line changes)']]);
});

test('snapshot cards fall back to host, edit and no size', () => {
  const bare = mount(snapshotCardHtml({ relPath: 'a.tex', size: 0 }, 0));
  assert.equal(bare.querySelector('.review-meta').textContent, 'host · edit · ');
  const full = mount(snapshotCardHtml({ relPath: '<a>.tex', author: 'ai', reason: 'before_ai', size: 2048, createdAt: 1700000000 }, 3));
  assert.equal(full.querySelector('.review-meta').textContent, 'ai · before_ai · 2 KB');
  assert.equal(full.querySelector('b').textContent, '<a>.tex');
  assert.equal(full.querySelector('[data-action="restore"]').textContent, 'Restore This Version');
});

test('proposal cards: buttons only while pending, tag counts, note and diff', () => {
  const cases = [
    [{ status: 'pending', addedLines: 2, removedLines: 1, note: 'fix', diffText: '+a' }, 'pending (+2 / -1)', ['reject', 'accept'], true],
    [{ status: 'accepted' }, 'accepted (+0 / -0)', [], false],
    [{ status: 'rejected', diffText: '' }, 'rejected (+0 / -0)', [], false],
  ];
  for (const [p, tag, actions, note] of cases) {
    const root = mount(proposalCardHtml({ relPath: 'm.tex', ...p }, 0));
    const tagEl = root.querySelector('.proposal-status');
    assert.equal(tagEl.textContent, tag);
    assert.ok(tagEl.classList.contains(p.status));
    assert.deepEqual([...root.querySelectorAll('[data-action]')].map((b) => b.dataset.action), actions);
    assert.equal(!!root.querySelector('.proposal-note'), note);
    assert.ok(root.querySelector('pre.diff-view .diff-line'));
  }
  const anon = mount(proposalCardHtml({ status: 'pending' }, 0));
  assert.match(anon.querySelector('.review-head span').textContent, /by Collaborator/);
  assert.equal(anon.querySelector('.diff-view').textContent, '(No line changes)');
});

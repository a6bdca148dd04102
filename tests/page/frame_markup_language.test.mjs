// The start-up in English leaves the markup walk out: the page's markup must then read in
// English already, as the walk would leave it (a Chinese text the tables know, written into
// the markup, would otherwise stay Chinese in the English interface).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { installDom, webModule, REPO_ROOT } from './frame_dom.mjs';

const { fillFragments } = await import(path.join(REPO_ROOT, 'web/build_parts.mjs'));
const WEB = path.join(REPO_ROOT, 'web');
installDom(fillFragments(fs.readFileSync(path.join(WEB, 'index.html'), 'utf8'), WEB));

const { state } = await import(webModule('frame/state.js'));
for (const area of ['chat', 'comments', 'ai', 'styles', 'collab', 'editor', 'reader']) await import(webModule(`${area}/texts.js`));
const { relabelMarkupTexts } = await import(webModule('frame/i18n.js'));
const { CHAT_TEXTS } = await import(webModule('chat/texts.js'));

function writesOfEnglishWalk(root) {
  const written = [];
  const observer = new window.MutationObserver((records) => written.push(...records));
  observer.observe(root, { subtree: true, childList: true, characterData: true, attributes: true });
  state.uiLang = 'en';
  relabelMarkupTexts(root);
  written.push(...observer.takeRecords());
  observer.disconnect();
  return written.map((r) => (r.type === 'attributes' ? `${r.attributeName} of #${r.target.id || r.target.tagName}` : r.target.parentElement?.outerHTML.slice(0, 80)));
}

test('the English walk over the page\'s own markup changes nothing', () => {
  assert.deepEqual(writesOfEnglishWalk(document.body), []);
});

test('the same walk does rewrite a Chinese text the tables know (so the check above can fail)', () => {
  const [en, zh] = CHAT_TEXTS.find(([e, z]) => e !== z && !/\{/.test(e));
  const box = document.createElement('div');
  box.innerHTML = `<span>${zh}</span><button title="${zh}">x</button>`;
  document.body.appendChild(box);
  try {
    assert.equal(writesOfEnglishWalk(box).length, 2);
    assert.equal(box.querySelector('span').textContent, en);
    assert.equal(box.querySelector('button').title, en);
  } finally {
    box.remove();
  }
});

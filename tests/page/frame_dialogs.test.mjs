// The page's own dialogs stand in for the browser's prompt, confirm and alert, which show
// the page's address as their title and the system's language.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, pageSources, webModule } from './frame_dom.mjs';

installDom();
const { askText, askChoice } = await import(webModule('frame/choice_dialog.js'));
const { state } = await import(webModule('frame/state.js'));

const key = (k) => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));

test('the text dialog answers what was typed, or null when left', async () => {
  const cases = [
    ['Enter', (input) => { input.value = 'New title'; key('Enter'); }, 'New title'],
    ['OK', (input) => { input.value = ' spaced '; document.querySelector('.text-dialog .btn.primary').click(); }, ' spaced '],
    ['Cancel', () => { document.querySelector('.text-dialog [data-choice="1"]').click(); }, null],
    ['Escape', () => key('Escape'), null],
    ['the dimmed area', () => document.querySelector('.text-dialog').click(), null],
  ];
  for (const [name, act, expected] of cases) {
    const answer = askText({ title: 'Rename', message: 'Rename AI conversation:', value: 'Old' });
    const input = document.querySelector('.text-dialog .choice-input');
    assert.equal(input.value, 'Old', name);
    assert.equal(document.activeElement, input, name);
    act(input);
    assert.equal(await answer, expected, name);
    assert.equal(document.querySelector('.choice-dialog'), null, `${name}: the dialog is gone`);
  }
});

test('a title given as markup is shown as text, and the buttons speak the interface language', async () => {
  state.uiLang = 'zh';
  try {
    const answer = askText({ title: 'x', message: 'm', value: '<b>t</b>' });
    assert.equal(document.querySelector('.text-dialog .choice-input').value, '<b>t</b>');
    assert.deepEqual([...document.querySelectorAll('.text-dialog [data-choice]')].map((b) => b.textContent), ['确定', '取消']);
    key('Escape');
    assert.equal(await answer, null);
  } finally {
    state.uiLang = 'en';
  }
  const asked = askChoice({ title: 'T', message: 'M', choices: [{ value: 1, label: 'Go' }], cancelValue: 0 });
  key('Escape');
  assert.equal(await asked, 0);
});

test('a press in a dialog does not reach the page beneath it', async () => {
  const reached = [];
  const note = (e) => reached.push(e.type);
  for (const type of ['mousedown', 'pointerdown', 'click']) document.addEventListener(type, note);
  try {
    const answer = askText({ title: 'Rename', message: 'm', value: 'x' });
    const ok = document.querySelector('.text-dialog .btn.primary');
    for (const type of ['pointerdown', 'mousedown']) ok.dispatchEvent(new MouseEvent(type, { bubbles: true }));
    ok.click();
    assert.equal(await answer, 'x');
    assert.deepEqual(reached, []);
  } finally {
    for (const type of ['mousedown', 'pointerdown', 'click']) document.removeEventListener(type, note);
  }
});

// Every question the page asks goes through its own dialog.
test('no page module calls the browser\'s prompt, confirm or alert', () => {
  const found = [];
  for (const { rel, text } of pageSources()) {
    const code = text.replace(/\/\/[^\n]*/g, '');
    for (const m of code.matchAll(/(?:\b(?:window|globalThis|self)\s*\.\s*|(?<![.\w]))(prompt|confirm|alert)\s*\(/g)) found.push(`${rel}: ${m[0]}`);
  }
  assert.deepEqual(found, []);
});

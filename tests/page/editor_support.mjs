// Shared by the editor's page tests: the CodeMirror packages from web/node_modules.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const REPO_ROOT_FOR_TESTS = root;
const webRequire = createRequire(path.join(root, 'web/package.json'));

export const cmState = webRequire('@codemirror/state');
export const cmAutocomplete = webRequire('@codemirror/autocomplete');
export const cmLanguage = webRequire('@codemirror/language');
export const { JSDOM } = webRequire('jsdom');

export function docOf(text) {
  return cmState.EditorState.create({ doc: text }).doc;
}

// A completion request with the cursor at the "|" of `textWithCursor`.
export function completionAt(textWithCursor, { explicit = false, extensions = [] } = {}) {
  const pos = textWithCursor.indexOf('|');
  const doc = textWithCursor.slice(0, pos) + textWithCursor.slice(pos + 1);
  const state = cmState.EditorState.create({ doc, extensions });
  return new cmAutocomplete.CompletionContext(state, pos, explicit);
}

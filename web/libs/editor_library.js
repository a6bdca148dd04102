// The editor library block of the page head: CodeMirror 6, the legacy stex mode, Yjs and its
// awareness and editor binding, bundled as one module so every user shares one Yjs instance.
// It leaves exactly these members on __CM6__; the page binds them once at its top.
import {
  Compartment, EditorState, RangeSetBuilder, StateEffect, StateField,
} from '@codemirror/state';
import {
  Decoration, EditorView, GutterMarker, crosshairCursor, drawSelection, dropCursor, gutter,
  highlightActiveLine, highlightActiveLineGutter, highlightSpecialChars, keymap, lineNumbers,
  rectangularSelection,
} from '@codemirror/view';
import {
  defaultKeymap, history, historyKeymap, indentWithTab, toggleComment,
} from '@codemirror/commands';
import {
  getSearchQuery, highlightSelectionMatches, openSearchPanel, search, searchKeymap, searchPanelOpen,
} from '@codemirror/search';
import {
  autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap, snippetCompletion, startCompletion,
} from '@codemirror/autocomplete';
import { lintGutter, linter, setDiagnostics } from '@codemirror/lint';
import {
  HighlightStyle, StreamLanguage, bracketMatching, codeFolding, defaultHighlightStyle,
  foldGutter, foldKeymap, foldService, indentOnInput, syntaxHighlighting,
} from '@codemirror/language';
import { tags } from '@lezer/highlight';
import { stex as stexMode } from '@codemirror/legacy-modes/mode/stex';
import * as Y from 'yjs';
import {
  Awareness, applyAwarenessUpdate, encodeAwarenessUpdate, modifyAwarenessUpdate, removeAwarenessStates,
} from 'y-protocols/awareness';
import { yCollab, yUndoManagerKeymap } from 'y-codemirror.next';

globalThis.__CM6__ = {
  Awareness, Compartment, Decoration, EditorState, EditorView, GutterMarker, HighlightStyle,
  RangeSetBuilder, StateEffect, StateField, StreamLanguage, Y, applyAwarenessUpdate,
  autocompletion, bracketMatching, closeBrackets, closeBracketsKeymap, codeFolding,
  completionKeymap, crosshairCursor, defaultHighlightStyle, defaultKeymap, drawSelection,
  dropCursor, encodeAwarenessUpdate, foldGutter, foldKeymap, foldService, getSearchQuery, gutter,
  highlightActiveLine, highlightActiveLineGutter, highlightSelectionMatches,
  highlightSpecialChars, history, historyKeymap, indentOnInput, indentWithTab, keymap,
  lineNumbers, lintGutter, linter, modifyAwarenessUpdate, openSearchPanel, rectangularSelection,
  removeAwarenessStates, search, searchKeymap, searchPanelOpen, setDiagnostics, snippetCompletion, startCompletion,
  stex: StreamLanguage.define(stexMode), syntaxHighlighting, tags, toggleComment, yCollab,
  yUndoManagerKeymap,
};

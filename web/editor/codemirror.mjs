// The pieces of CodeMirror 6 that the page's editor (web/page/editor.js)
// uses, bundled by esbuild into the site's codemirror.js (web/PageBundle.cmake).
export { EditorState, StateField, StateEffect, Compartment, RangeSetBuilder, Transaction, Annotation, EditorSelection } from '@codemirror/state';
export {
  EditorView, keymap, lineNumbers, gutter, GutterMarker, Decoration, hoverTooltip, drawSelection,
  highlightActiveLine, highlightActiveLineGutter, highlightSpecialChars, ViewPlugin,
} from '@codemirror/view';
export { defaultKeymap, history, historyKeymap, indentWithTab, undo, redo } from '@codemirror/commands';
export { search, searchKeymap, highlightSelectionMatches, openSearchPanel } from '@codemirror/search';
export { setDiagnostics, lintGutter, lintKeymap, forEachDiagnostic } from '@codemirror/lint';
export { indentUnit } from '@codemirror/language';

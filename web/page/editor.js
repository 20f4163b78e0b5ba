// The source editor: CodeMirror 6 (codemirror.js, bundled from npm), with
// the core's colours, findings, hovers and jumps.
//
// Everything the editor knows about the language comes from the core's
// editor analysis (the playground module's analyse(), the language
// server's analysis too), run after a pause in typing: the coloured spans
// of the source (ShowAnalysis), in the language server's semantic token
// kinds, and check's findings, underlined at their columns with a mark in
// the gutter, their message and their fix on hover (ShowFindings). Until the
// next analysis the colours move with the edits. A hover shows the core's
// words for the token (an instruction's row of the instruction table, a
// label's value and definition, an operand's instruction and cell); F12
// (or Ctrl+click) goes to a label's definition, Shift+F12 selects its uses;
// both ask the page's providers (InitEditor's hover and labelPlaces), which
// read the analysis of the text as it is. Search and replace (Ctrl+F), undo
// and redo, and Tab indenting are CodeMirror's own; Escape then Tab leaves
// the editor.
//
// Two marks lie on lines: the line of the instruction at PC (MarkPcLine)
// and the line last jumped to (GoToLine, from a finding or a label). A
// gutter for breakpoints is there for a debugger to fill (ShowBreakpoints,
// OnBreakpointClick). SetSource replaces the text as one edit that Ctrl+Z
// takes back. The editor calls onEdit for each edit of the user's.

import {
  EditorState, StateField, StateEffect, Annotation, EditorSelection, Transaction, RangeSetBuilder,
  EditorView, ViewPlugin, keymap, lineNumbers, gutter, GutterMarker, Decoration, hoverTooltip, drawSelection,
  highlightActiveLine, highlightActiveLineGutter, highlightSpecialChars,
  defaultKeymap, history, historyKeymap, indentWithTab,
  search, searchKeymap, highlightSelectionMatches,
  setDiagnostics, lintGutter, lintKeymap, indentUnit,
} from './codemirror.js';
import { MarkdownToDom } from './markdown.js';

let view = null;
let onEdit = () => {};
let hoverOf = () => null;        // (line, column) -> {text, place} of the analysis of the text as it is
let labelPlacesOf = () => null;  // (line, column) -> {definition, references}
let textCache = { doc: null, text: '' };
let breakpointHandler = null;

// Edits of the page's own (a loaded program) that are not the user's.
const Quiet = Annotation.define();

// --- columns: the core counts UTF-8 bytes from 1 -----------------------------

function Utf8Length(code) {
  return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

// The offset in a line's text of a column counted in UTF-8 bytes from 1.
function OffsetOfColumn(text, column) {
  let bytes = 0;
  let at = 0;
  while (at < text.length && bytes < column - 1) {
    const code = text.codePointAt(at);
    bytes += Utf8Length(code);
    at += code > 0xFFFF ? 2 : 1;
  }
  return at;
}

// The column (UTF-8 bytes from 1) of an offset in a line's text.
function ColumnOfOffset(text, offset) {
  let bytes = 0;
  for (let at = 0; at < offset && at < text.length;) {
    const code = text.codePointAt(at);
    bytes += Utf8Length(code);
    at += code > 0xFFFF ? 2 : 1;
  }
  return bytes + 1;
}

// A place {line, column, length} of the core's as a document range.
function RangeOfPlace(state, place) {
  const line = state.doc.line(Math.min(Math.max(place.line, 1), state.doc.lines));
  const ascii = !/[^\0-\x7f]/.test(line.text);
  const from = ascii ? Math.min(place.column - 1, line.length) : OffsetOfColumn(line.text, place.column);
  const to = ascii ? Math.min(place.column - 1 + place.length, line.length) : OffsetOfColumn(line.text, place.column + place.length);
  return { from: line.from + from, to: line.from + Math.max(from, to) };
}

// --- colours ----------------------------------------------------------------

// The marks of the core's token kinds (the language server's semantic token
// types and modifiers, named by the analysis's legend): "tok-" and the
// type's name, and one class more for each modifier.
let legend = { types: [], modifiers: [] };
let marks = new Map();

function MarkOf(type, modifiers) {
  const key = type * 64 + modifiers;
  if (!marks.has(key)) {
    const classes = [`tok-${legend.types[type] ?? 'other'}`];
    legend.modifiers.forEach((name, bit) => {
      if (modifiers & (1 << bit)) classes.push(`tok-${name}`);
    });
    marks.set(key, Decoration.mark({ class: classes.join(' ') }));
  }
  return marks.get(key);
}

// The last analysis: the document it read and its spans (5 numbers each:
// line, column, length, type, modifiers), with the first span of each line.
let analysed = { doc: null, spans: new Int32Array(0), lineStarts: new Int32Array(1) };

function LineStarts(spans, lines) {
  const starts = new Int32Array(lines + 2);
  let span = 0;
  for (let line = 1; line <= lines + 1; line++) {
    while (span < spans.length / 5 && spans[span * 5] < line) span++;
    starts[line] = span;
  }
  return starts;
}

// The decorations of the lines from..to of the analysed document.
function BuildColours(doc, from, to, builder) {
  const { spans, lineStarts } = analysed;
  for (let number = doc.lineAt(from).number, last = doc.lineAt(to).number; number <= last; number++) {
    const first = lineStarts[number];
    const end = lineStarts[number + 1];
    if (first === end) continue;
    const line = doc.line(number);
    const ascii = !/[^\0-\x7f]/.test(line.text);
    let done = line.from;
    for (let i = first; i < end; i++) {
      const column = spans[i * 5 + 1];
      const length = spans[i * 5 + 2];
      const start = line.from + (ascii ? column - 1 : OffsetOfColumn(line.text, column));
      const stop = Math.min(line.to, line.from + (ascii ? column - 1 + length : OffsetOfColumn(line.text, column + length)));
      if (start < done || stop <= start) continue;
      builder.add(start, stop, MarkOf(spans[i * 5 + 3], spans[i * 5 + 4]));
      done = stop;
    }
  }
}

const NewAnalysis = StateEffect.define();

// The colours of the lines in view: built from the analysis when it is of
// the text shown, else the colours before the edits, moved with them.
const Colours = ViewPlugin.fromClass(class {
  constructor(colourView) {
    this.decorations = this.Build(colourView);
  }

  Build(colourView) {
    const builder = new RangeSetBuilder();
    const doc = colourView.state.doc;
    if (analysed.doc === doc) {
      for (const { from, to } of colourView.visibleRanges) BuildColours(doc, from, to, builder);
    }
    return builder.finish();
  }

  update(update) {
    const renewed = update.transactions.some((transaction) => transaction.effects.some((effect) => effect.is(NewAnalysis)));
    if (renewed || (analysed.doc === update.state.doc && update.viewportChanged)) {
      this.decorations = this.Build(update.view);
    } else if (update.docChanged) {
      this.decorations = this.decorations.map(update.changes);
    }
  }
}, { decorations: (plugin) => plugin.decorations });

// Colours the text from an analysis of source (its spans and legend, as
// analyse() gives them); an analysis of a text that is no longer the
// editor's is left out (the next one is on its way).
export function ShowAnalysis(source, spans, spanLegend) {
  if (source !== SourceText()) return false;
  if (spanLegend !== legend) {
    legend = spanLegend;
    marks = new Map();
  }
  const doc = view.state.doc;
  analysed = { doc, spans, lineStarts: LineStarts(spans, doc.lines) };
  view.dispatch({ effects: NewAnalysis.of(null) });
  return true;
}

// --- hovers, definitions and uses ----------------------------------------------

function PlaceAt(state, position) {
  const line = state.doc.lineAt(position);
  return { line: line.number, column: ColumnOfOffset(line.text, position - line.from) };
}

const Hovers = hoverTooltip((hoverView, position) => {
  const at = PlaceAt(hoverView.state, position);
  const hover = hoverOf(at.line, at.column);
  if (!hover) return null;
  const { from, to } = RangeOfPlace(hoverView.state, hover.place);
  return {
    pos: from,
    end: to,
    above: true,
    create() {
      const dom = document.createElement('div');
      dom.className = 'cm-token-hover';
      dom.append(MarkdownToDom(hover.text));
      return { dom };
    },
  };
}, { hoverTime: 250 });

function Select(ranges, main = 0) {
  view.dispatch({ selection: EditorSelection.create(ranges, main), scrollIntoView: true, effects: EditorView.scrollIntoView(ranges[main].from, { y: 'center' }) });
  view.focus();
}

function SelectionOf(place) {
  const { from, to } = RangeOfPlace(view.state, place);
  return EditorSelection.range(from, to);
}

function LabelPlaces(position) {
  const at = PlaceAt(view.state, position);
  return labelPlacesOf(at.line, at.column);
}

// Goes to the definition of the label at the cursor (or at position).
export function GoToDefinition(position = view.state.selection.main.head) {
  const places = LabelPlaces(position);
  if (!places?.definition) return false;
  Select([SelectionOf(places.definition)]);
  return true;
}

// Selects every use of the label at the cursor, its definition first.
export function SelectUses() {
  const places = LabelPlaces(view.state.selection.main.head);
  if (!places) return false;
  const all = [...(places.definition ? [places.definition] : []), ...places.references];
  if (all.length === 0) return false;
  Select(all.map(SelectionOf));
  return true;
}

// --- line marks: PC, the line gone to, breakpoints ------------------------------

const SetPcLine = StateEffect.define();
const SetGotoLine = StateEffect.define();

function LineMarkField(effect, className) {
  return StateField.define({
    create: () => 0,
    update(line, transaction) {
      for (const each of transaction.effects) if (each.is(effect)) line = each.value;
      if (transaction.docChanged && line > transaction.state.doc.lines) line = 0;
      return line;
    },
    provide: (field) => EditorView.decorations.compute([field], (state) => {
      const line = state.field(field);
      if (line < 1 || line > state.doc.lines) return Decoration.none;
      return Decoration.set([Decoration.line({ class: className }).range(state.doc.line(line).from)]);
    }),
  });
}

const PcLine = LineMarkField(SetPcLine, 'cm-pc-line');
const GotoLine = LineMarkField(SetGotoLine, 'cm-goto-line');

class PcMarker extends GutterMarker {
  toDOM() {
    const mark = document.createElement('span');
    mark.textContent = '▶';
    mark.title = 'The instruction at PC';
    return mark;
  }
}

class BreakpointMarker extends GutterMarker {
  toDOM() {
    const mark = document.createElement('span');
    mark.className = 'cm-breakpoint';
    mark.title = 'Breakpoint';
    return mark;
  }
}

const SetBreakpoints = StateEffect.define();
const Breakpoints = StateField.define({
  create: () => new Set(),
  update(lines, transaction) {
    // Each breakpoint stays on its line's text as lines are added or removed above it.
    if (transaction.docChanged && lines.size > 0) {
      const { startState, changes, state } = transaction;
      lines = new Set([...lines].filter((number) => number <= startState.doc.lines)
        .map((number) => state.doc.lineAt(changes.mapPos(startState.doc.line(number).from, 1)).number));
    }
    for (const each of transaction.effects) if (each.is(SetBreakpoints)) lines = new Set(each.value);
    return lines;
  },
});

const pcMarker = new PcMarker();
const breakpointMarker = new BreakpointMarker();

// The gutter left of the line numbers: PC's mark, and breakpoints where a
// debugger shows them.
const MarkGutter = gutter({
  class: 'cm-mark-gutter',
  lineMarker(markView, line) {
    const number = markView.state.doc.lineAt(line.from).number;
    if (number === markView.state.field(PcLine)) return pcMarker;
    return markView.state.field(Breakpoints).has(number) ? breakpointMarker : null;
  },
  lineMarkerChange: (update) => update.startState.field(PcLine) !== update.state.field(PcLine)
    || update.startState.field(Breakpoints) !== update.state.field(Breakpoints),
  initialSpacer: () => pcMarker,
  domEventHandlers: {
    mousedown(markView, line) {
      if (!breakpointHandler) return false;
      breakpointHandler(markView.state.doc.lineAt(line.from).number);
      return true;
    },
  },
});

// Shows breakpoints at these line numbers.
export function ShowBreakpoints(lines) {
  view.dispatch({ effects: SetBreakpoints.of(lines) });
}

// The line numbers of the breakpoints shown, as edits have moved them.
export function BreakpointLines() {
  return [...view.state.field(Breakpoints)];
}

// Calls handler(line) when the mark gutter of a line is clicked (null: none).
export function OnBreakpointClick(handler) {
  breakpointHandler = handler;
}

// --- findings -------------------------------------------------------------------

// The range a finding is about: its columns (counted in bytes from 1, the
// end just past it), or its whole line (without the blanks at its ends)
// when the column is 0. A finding without an end column takes the
// coloured span that starts at its column, else the character there.
function FindingRange(state, finding) {
  const line = state.doc.line(Math.min(Math.max(finding.line, 1), state.doc.lines));
  const text = line.text;
  if (!(finding.column > 0)) {
    const first = text.length - text.trimStart().length;
    return { from: line.from + first, to: line.from + Math.max(first, text.trimEnd().length) };
  }
  if (finding.endColumn > finding.column) return RangeOfPlace(state, { line: line.number, column: finding.column, length: finding.endColumn - finding.column });
  let length = 1;
  if (analysed.doc === state.doc) {
    const { spans, lineStarts } = analysed;
    for (let i = lineStarts[line.number]; i < lineStarts[line.number + 1]; i++) {
      if (spans[i * 5 + 1] === finding.column) length = spans[i * 5 + 2];
    }
  }
  return RangeOfPlace(state, { line: line.number, column: finding.column, length });
}

// A finding's fix as a lint action: the button on its hover that writes
// the fix's text over its columns (found from the finding's range, which
// moves with the edits).
function FixAction(state, finding, from) {
  const fix = finding.fix;
  if (!fix) return [];
  const range = RangeOfPlace(state, { line: finding.line, column: fix.column, length: Math.max(0, fix.endColumn - fix.column) });
  const start = range.from - from;
  const length = range.to - range.from;
  return [{
    name: `Write ${fix.text}`,
    apply(actionView, at) {
      actionView.dispatch({ changes: { from: at + start, to: at + start + length, insert: fix.text }, userEvent: 'input.fix' });
    },
  }];
}

// Writes a finding's fix over its columns in the text as it is now (the
// Problems list's button; the caller makes sure the text is the one checked).
export function ApplyFix(finding) {
  const fix = finding.fix;
  if (!fix || !(finding.line >= 1) || finding.line > view.state.doc.lines) return;
  const { from, to } = RangeOfPlace(view.state, { line: finding.line, column: fix.column, length: Math.max(0, fix.endColumn - fix.column) });
  view.dispatch({ changes: { from, to, insert: fix.text }, selection: { anchor: from + fix.text.length }, userEvent: 'input.fix', scrollIntoView: true });
  view.focus();
}

// The message as the editor shows it: the severity is the mark's.
export function FindingText(finding) {
  return finding.message.replace(/^(ERROR|WARNING): /, '');
}

// Underlines the check's findings ([{line, column, warning, message, fix?}]) in
// the text as it is now; lines past its end are left out.
export function ShowFindings(findings) {
  const state = view.state;
  const diagnostics = [];
  for (const finding of findings) {
    if (!(finding.line >= 1) || finding.line > state.doc.lines) continue;
    const { from, to } = FindingRange(state, finding);
    diagnostics.push({ from, to, severity: finding.warning ? 'warning' : 'error', message: FindingText(finding), actions: FixAction(state, finding, from) });
  }
  view.dispatch(setDiagnostics(state, diagnostics));
}

// --- the editor ---------------------------------------------------------------------

const theme = EditorView.theme({
  '&': { height: '100%' },
  '.cm-scroller': { fontFamily: 'var(--mono)', lineHeight: '20px' },
});

// elements: {host, onEdit, hover and labelPlaces (line, column: the
// core's answers about the text as it is, or null)}
export function InitEditor(elements) {
  onEdit = elements.onEdit ?? onEdit;
  hoverOf = elements.hover ?? hoverOf;
  labelPlacesOf = elements.labelPlaces ?? labelPlacesOf;
  const keys = [
    { key: 'F12', run: () => GoToDefinition() },
    { key: 'Shift-F12', run: () => SelectUses() },
    indentWithTab,
    ...searchKeymap, ...historyKeymap, ...lintKeymap, ...defaultKeymap,
  ];
  view = new EditorView({
    parent: elements.host,
    state: EditorState.create({
      doc: '',
      extensions: [
        MarkGutter, lineNumbers(), lintGutter(), highlightActiveLineGutter(), highlightSpecialChars(),
        history(), drawSelection(), highlightActiveLine(), highlightSelectionMatches(),
        EditorState.allowMultipleSelections.of(true),
        search({ top: true }),
        indentUnit.of('    '),
        EditorState.tabSize.of(4),
        Colours,
        PcLine, GotoLine, Breakpoints, Hovers,
        keymap.of(keys),
        EditorView.contentAttributes.of({ 'aria-label': 'Source', spellcheck: 'false', autocapitalize: 'off', autocorrect: 'off' }),
        EditorView.domEventHandlers({
          mousedown(event, clickView) {
            if (!(event.ctrlKey || event.metaKey) || event.button !== 0) return false;
            const position = clickView.posAtCoords({ x: event.clientX, y: event.clientY });
            if (position === null || !GoToDefinition(position)) return false;
            event.preventDefault();
            return true;
          },
        }),
        EditorView.updateListener.of((update) => {
          if (update.docChanged && !update.transactions.some((transaction) => transaction.annotation(Quiet))) onEdit();
        }),
        theme,
      ],
    }),
  });
}

export function SourceText() {
  const doc = view.state.doc;
  if (textCache.doc !== doc) textCache = { doc, text: doc.toString() };
  return textCache.text;
}

// Replaces the whole text; undoable with Ctrl+Z. onEdit is called when it
// replaced a text that was not empty and undoable is set, as for a paste.
export function SetSource(text, undoable) {
  const replaced = view.state.doc.length > 0;
  view.dispatch({
    changes: { from: 0, to: view.state.doc.length, insert: text },
    selection: { anchor: 0 },
    effects: [SetGotoLine.of(0), EditorView.scrollIntoView(0)],
    annotations: [Quiet.of(!(undoable && replaced)), Transaction.addToHistory.of(Boolean(undoable))],
  });
}

// Puts the cursor at the start of a line, selects the line, and shows it.
export function GoToLine(line) {
  if (!(line >= 1)) return;
  const target = view.state.doc.line(Math.min(line, view.state.doc.lines));
  view.dispatch({
    selection: { anchor: target.from, head: target.to },
    effects: [SetGotoLine.of(target.number), EditorView.scrollIntoView(target.from, { y: 'center' })],
  });
  view.focus();
}

// Marks the line of the instruction at PC (0 for none) and brings it into view.
export function MarkPcLine(line, reveal) {
  const effects = [SetPcLine.of(line)];
  if (line >= 1 && reveal) {
    const target = view.state.doc.line(Math.min(line, view.state.doc.lines));
    const block = view.lineBlockAt(target.from);
    const shown = view.scrollDOM.scrollTop;
    if (block.top < shown || block.bottom > shown + view.scrollDOM.clientHeight) effects.push(EditorView.scrollIntoView(target.from, { y: 'center' }));
  }
  if (line === view.state.field(PcLine) && effects.length === 1) return;
  view.dispatch({ effects });
}

// The editor's view, for the page's tests and tools.
export function EditorViewOf() {
  return view;
}


// The source editor: CodeMirror 6 (codemirror.js, bundled from npm), with
// the source language's colours, the check's findings, hovers and jumps.
//
// Colours come from reading.js, which cuts each line as the assembler does:
// labels, directives, instruction characters by family, operands, data,
// comments and text lines. The findings of the core's check are underlined
// at their columns with a mark in the gutter and their message on hover
// (ShowFindings). A hover on an instruction character shows its row of the
// instruction table, on a label its value and definition, on an operand the
// instruction it belongs to and its cell. F12 (or Ctrl+click) goes to a
// label's definition, Shift+F12 selects its uses. Search and replace
// (Ctrl+F), undo and redo, and Tab indenting are CodeMirror's own; Escape
// then Tab leaves the editor.
//
// Two marks lie on lines: the line of the instruction at PC (MarkPcLine)
// and the line last jumped to (GoToLine, from a finding or a label). A
// gutter for breakpoints is there for a debugger to fill (ShowBreakpoints,
// OnBreakpointClick). SetSource replaces the text as one edit that Ctrl+Z
// takes back. The editor calls onEdit for each edit of the user's.

import {
  EditorState, StateField, StateEffect, Annotation, EditorSelection, Transaction,
  EditorView, keymap, lineNumbers, gutter, GutterMarker, Decoration, hoverTooltip, drawSelection,
  highlightActiveLine, highlightActiveLineGutter, highlightSpecialChars,
  defaultKeymap, history, historyKeymap, indentWithTab,
  search, searchKeymap, highlightSelectionMatches,
  setDiagnostics, lintGutter, lintKeymap,
  StreamLanguage, HighlightStyle, syntaxHighlighting, indentUnit, Tag,
} from './codemirror.js';
import { Instructions } from './instructions.js';
import { ReadLine, StartState, ReadSource, CellsOfLine, SpanAt } from './reading.js';

let view = null;
let onEdit = () => {};
let bits = () => 16;
let reading = null;           // ReadSource's reading of reading.doc
let readingDoc = null;
let readingBits = 0;
let textCache = { doc: null, text: '' };
let breakpointHandler = null;

// Edits of the page's own (a loaded program) that are not the user's.
const Quiet = Annotation.define();

// --- colours ----------------------------------------------------------------

const Families = ['Transfer', 'RegisterMove', 'Step', 'Branch', 'Logic', 'Arithmetic', 'Console', 'TextRegister', 'TextToRegister', 'Control', 'DataFile'];
const Kinds = ['comment', 'origin', 'directive', 'text', 'labelDefinition', 'value', 'operator', 'spaceMark', 'inlineLabel', 'reference', 'bracket', 'operand', 'data'];
const TokenTags = {};
const highlightRules = [];
for (const name of [...Kinds, ...Families.map((family) => `family${family}`)]) {
  TokenTags[name] = Tag.define();
  highlightRules.push({ tag: TokenTags[name], class: `tok-${name}` });
}

function StyleOf(span) {
  return span.kind === 'instruction' ? `family${span.family}` : span.kind;
}

// The language for CodeMirror's stream parser: the line's spans are cut
// once at its start and handed out in order.
const SourceLanguage = StreamLanguage.define({
  name: 'machine',
  startState: () => ({ ...StartState(), spans: [], next: 0 }),
  copyState: (state) => ({ comment: state.comment, operands: state.operands, operandIndex: state.operandIndex, spans: state.spans, next: state.next }),
  token(stream, state) {
    if (stream.sol()) {
      state.spans = ReadLine(stream.string, state);
      state.next = 0;
    }
    while (state.next < state.spans.length && state.spans[state.next].to <= stream.pos) state.next++;
    const span = state.spans[state.next];
    if (!span) {
      stream.skipToEnd();
      return null;
    }
    if (span.from > stream.pos) {
      stream.pos = span.from;
      return null;
    }
    stream.pos = span.to;
    state.next++;
    return StyleOf(span);
  },
  blankLine(state) {
    state.spans = [];
  },
  tokenTable: TokenTags,
  languageData: { commentTokens: { block: { open: '//', close: '//' } } },
});

// --- the source's reading for hovers and jumps ----------------------------------

function Reading() {
  const doc = view.state.doc;
  if (readingDoc !== doc || readingBits !== bits()) {
    reading = ReadSource(doc.lines, (n) => doc.line(n).text, bits());
    readingDoc = doc;
    readingBits = bits();
  }
  return reading;
}

// The token at a document position: {line, span} with the span's cell
// and, for an operand, its instruction.
function TokenAt(state, position) {
  const line = state.doc.lineAt(position);
  const spans = CellsOfLine(Reading(), line.number, line.text);
  let span = SpanAt(spans, position - line.from);
  // At the end of a token, the token just before.
  if (!span && position > line.from) span = SpanAt(spans, position - line.from - 1);
  return span ? { line, span } : null;
}

function Code(text) {
  const code = document.createElement('code');
  code.textContent = text;
  return code;
}

function Paragraph(...parts) {
  const paragraph = document.createElement('p');
  paragraph.append(...parts);
  return paragraph;
}

function CellText(cell) {
  return `cell ${cell.toLocaleString('en')}`;
}

function LabelHover(name) {
  const definitions = Reading().definitions.get(name) ?? [];
  const uses = Reading().uses.get(name) ?? [];
  const usesText = `${uses.length} use${uses.length === 1 ? '' : 's'}`;
  if (definitions.length === 0) return [Paragraph('label ', Code(name), ': not defined (a reference stores 0)'), Paragraph(usesText)];
  const [first, ...more] = definitions;
  const what = first.form === 'constant' ? `constant ${first.value}` : `${CellText(first.value)}${first.form === 'variable' ? ', a variable' : ''}`;
  const parts = [Paragraph('label ', Code(name), ` = ${first.value}: ${what}`), Paragraph(`defined on line ${first.line}; ${usesText}`)];
  if (more.length) parts.push(Paragraph(`defined again on line${more.length > 1 ? 's' : ''} ${more.map((other) => other.line).join(', ')}: the first definition counts`));
  return parts;
}

function InstructionHover(character, cell) {
  const row = Instructions[character];
  return [
    Paragraph(Code(character), ` ${row.name} · ${row.operands}`),
    Paragraph(row.effect),
    Paragraph(CellText(cell)),
  ];
}

function OperandHover(span) {
  const instruction = span.instruction;
  const parts = [];
  if (instruction) {
    const row = Instructions[instruction.character];
    const kind = row?.operands.split(', ')[span.operand - 1] ?? 'operand';
    parts.push(Paragraph(`operand ${span.operand} (${kind}) of `, Code(instruction.character), ` on line ${instruction.line}, ${CellText(instruction.cell)}`));
  }
  parts.push(Paragraph(CellText(span.cell)));
  if (span.token === 'reference') parts.push(...LabelHover(span.name));
  return parts;
}

function HoverParts(span) {
  if (span.kind === 'instruction') return InstructionHover(span.character, span.cell);
  if (span.kind === 'operand') return OperandHover(span);
  if (span.kind === 'labelDefinition' || span.kind === 'inlineLabel' || span.token === 'reference') {
    const parts = LabelHover(span.name);
    if (span.token === 'reference') parts.push(Paragraph(CellText(span.cell)));
    return parts;
  }
  if (span.kind === 'origin') return [Paragraph(`origin: the next cells from ${CellText(span.value)} on`)];
  if (span.kind === 'data' || span.kind === 'bracket') return [Paragraph(`data, ${CellText(span.cell)}`)];
  return null;
}

const Hovers = hoverTooltip((hoverView, position) => {
  const found = TokenAt(hoverView.state, position);
  if (!found) return null;
  const parts = HoverParts(found.span);
  if (!parts) return null;
  return {
    pos: found.line.from + found.span.from,
    end: found.line.from + found.span.to,
    above: true,
    create() {
      const dom = document.createElement('div');
      dom.className = 'cm-token-hover';
      dom.append(...parts);
      return { dom };
    },
  };
}, { hoverTime: 250 });

// --- definitions and uses ---------------------------------------------------------

function NameAt(state, position) {
  const found = TokenAt(state, position);
  return found && found.span.name !== undefined ? found.span.name : null;
}

function Select(ranges, main = 0) {
  view.dispatch({ selection: EditorSelection.create(ranges, main), scrollIntoView: true, effects: EditorView.scrollIntoView(ranges[main].from, { y: 'center' }) });
  view.focus();
}

function RangeOf(place) {
  const line = view.state.doc.line(place.line);
  return EditorSelection.range(line.from + place.from, line.from + place.to);
}

// Goes to the definition of the label at the cursor (or at position).
export function GoToDefinition(position = view.state.selection.main.head) {
  const name = NameAt(view.state, position);
  if (name === null) return false;
  const definition = Reading().definitions.get(name)?.[0];
  if (!definition) return false;
  Select([RangeOf(definition)]);
  return true;
}

// Selects every use of the label at the cursor, its definition first.
export function SelectUses() {
  const name = NameAt(view.state, view.state.selection.main.head);
  if (name === null) return false;
  const places = [...(Reading().definitions.get(name) ?? []).slice(0, 1), ...(Reading().uses.get(name) ?? [])];
  if (places.length === 0) return false;
  Select(places.map(RangeOf));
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

// The offset in a line's text of a column counted in UTF-8 bytes from 1.
function OffsetOfColumn(text, column) {
  let bytes = 0;
  let at = 0;
  while (at < text.length && bytes < column - 1) {
    const code = text.codePointAt(at);
    bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    at += code > 0xFFFF ? 2 : 1;
  }
  return at;
}

// The range a finding is about: its columns (counted in bytes from 1, the
// end just past it), or its whole line (without the blanks at its ends)
// when the column is 0. A finding without an end column takes the token
// that starts at its column, else the character there.
function FindingRange(state, finding) {
  const line = state.doc.line(Math.min(Math.max(finding.line, 1), state.doc.lines));
  const text = line.text;
  if (!(finding.column > 0)) {
    const first = text.length - text.trimStart().length;
    return { from: line.from + first, to: line.from + Math.max(first, text.trimEnd().length) };
  }
  const offset = Math.min(OffsetOfColumn(text, finding.column), text.length);
  if (finding.endColumn > finding.column) {
    const end = Math.min(OffsetOfColumn(text, finding.endColumn), text.length);
    return { from: line.from + offset, to: line.from + Math.max(end, offset) };
  }
  const span = SpanAt(ReadLine(text, StartState()), offset);
  const end = span && span.from === offset ? span.to : Math.min(offset + 1, text.length);
  return { from: line.from + offset, to: line.from + Math.max(end, offset) };
}

// The message as the editor shows it: the severity is the mark's.
export function FindingText(finding) {
  return finding.message.replace(/^(ERROR|WARNING): /, '');
}

// Underlines the check's findings ([{line, column, warning, message}]) in
// the text as it is now; lines past its end are left out.
export function ShowFindings(findings) {
  const state = view.state;
  const diagnostics = [];
  for (const finding of findings) {
    if (!(finding.line >= 1) || finding.line > state.doc.lines) continue;
    const { from, to } = FindingRange(state, finding);
    diagnostics.push({ from, to, severity: finding.warning ? 'warning' : 'error', message: FindingText(finding) });
  }
  view.dispatch(setDiagnostics(state, diagnostics));
}

// --- the editor ---------------------------------------------------------------------

const theme = EditorView.theme({
  '&': { height: '100%' },
  '.cm-scroller': { fontFamily: 'var(--mono)', lineHeight: '20px' },
});

// elements: {host, onEdit, bits (the build chosen, for cell numbers)}
export function InitEditor(elements) {
  onEdit = elements.onEdit ?? onEdit;
  bits = elements.bits ?? bits;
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
        SourceLanguage, syntaxHighlighting(HighlightStyle.define(highlightRules)),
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


// The editor's reading of a source, by the assembler's rules for cutting
// lines into tokens and placing cells: what colours a token gets, which
// label a name defines or uses, which cell a token fills, and which
// instruction an operand cell belongs to. The core's check gives the
// findings; this reading serves the colours, hovers and jumps, which must
// answer at once on every keystroke. It reads the source as the core would
// from its UTF-8 bytes: a character outside ASCII fills one cell per byte.
//
// ReadLine cuts one line into spans {from, to, kind, ...} (offsets in the
// line's JS string) and carries the comment and operand state to the next
// line. The kinds:
//   comment, origin, directive ('$' of a label or text directive), text,
//   labelDefinition, value (a definition's value), operator ('=' or ':'),
//   spaceMark (a code line's final '$'), inlineLabel, reference, bracket,
//   instruction (with its family), operand, data
// A cell span has cells (its cell count) and token (what filled it:
// character, bracket or reference; its kind says the cell's part: an
// instruction, an operand, or data). ReadSource reads a whole source once (labels, their
// definitions and uses, the fill position at each line) for the hovers.

import { Instructions } from './instructions.js';

export const MemorySizes = { 8: 256, 16: 65536, 32: 1048576 };

function Utf8Length(character) {
  const code = character.codePointAt(0);
  return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

function IsBlank(character) {
  return character <= ' ';
}

// The assembler's TextToInt: leading blanks, a sign, then "$" and hex
// digits, "%" and binary digits, or decimal digits; 0 without a number.
export function TextToInt(text) {
  let at = 0;
  while (at < text.length && IsBlank(text[at])) at++;
  let sign = 1;
  if (text[at] === '-' || text[at] === '+') sign = text[at++] === '-' ? -1 : 1;
  let base = 10;
  let digits = /[0-9]/;
  if (text[at] === '$') {
    base = 16;
    digits = /[0-9a-f]/i;
    at++;
  } else if (text[at] === '%') {
    base = 2;
    digits = /[01]/;
    at++;
  }
  let value = 0;
  while (at < text.length && digits.test(text[at])) value = (value * base + parseInt(text[at++], base)) % 4294967296;
  return (sign * value) | 0;
}

// The value of a definition's value text: a bracketed number, else the code
// of its first character (byte), -1 when empty.
function DefinitionValue(text) {
  if (text === '') return -1;
  if (text[0] === '[') {
    const close = text.indexOf(']', 1);
    return TextToInt(text.slice(1, close === -1 ? text.length : close));
  }
  return new TextEncoder().encode(text[0])[0];
}

export function NormalName(text) {
  return text.trim().toLowerCase();
}

export function StartState() {
  return { comment: false, operands: 0 };
}

// Marks the cells of one cell token: operand of the instruction before it,
// an instruction, or data.
function Cell(span, character, carry) {
  if (carry.operands > 0) {
    span.kind = 'operand';
    span.operand = carry.operandIndex++;
    carry.operands -= Math.min(carry.operands, span.cells);
    return span;
  }
  const instruction = character === undefined ? undefined : Instructions[character];
  if (instruction) {
    span.kind = 'instruction';
    span.family = instruction.family;
    span.character = character;
    carry.operands = instruction.count;
    carry.operandIndex = 1;
  }
  return span;
}

// One line's spans; carry ({comment, operands}) is updated for the next line.
export function ReadLine(line, carry) {
  const spans = [];
  let first = 0;
  let last = line.length;
  while (first < last && IsBlank(line[first])) first++;
  while (last > first && IsBlank(line[last - 1])) last--;
  if (first === last) return spans;
  if (line[first] === '$') {
    ReadDirective(line, first, last, spans, carry);
    return spans;
  }
  // A code line; a final "$" keeps its spaces.
  let whitespace = false;
  if (line[last - 1] === '$') {
    whitespace = true;
    last--;
    while (last > first && IsBlank(line[last - 1])) last--;
  }
  let commentStart = carry.comment ? first : -1;
  let at = first;
  while (at < last) {
    if (at + 1 < last && line[at] === '/' && line[at + 1] === '/') {
      if (carry.comment) {
        spans.push({ from: commentStart, to: at + 2, kind: 'comment' });
        commentStart = -1;
      } else {
        commentStart = at;
      }
      carry.comment = !carry.comment;
      at += 2;
      continue;
    }
    if (carry.comment) {
      at++;
      continue;
    }
    const character = line[at];
    if (character === '[' || character === '|') {
      const closing = character === '[' ? ']' : '|';
      const close = line.indexOf(closing, at + 1);
      const end = close === -1 || close >= last ? last : close + 1;
      const inner = line.slice(at + 1, close === -1 || close >= last ? last : close);
      const span = { from: at, to: end, unclosed: close === -1 || close >= last };
      if (character === '[') {
        spans.push(Cell(Object.assign(span, { kind: 'bracket', token: 'bracket', cells: 1 }), undefined, carry));
      } else if (NormalName(inner).startsWith('$')) {
        spans.push(Object.assign(span, { kind: 'inlineLabel', name: NormalName(NormalName(inner).slice(1)) }));
      } else {
        spans.push(Cell(Object.assign(span, { kind: 'reference', token: 'reference', name: NormalName(inner), cells: 1 }), undefined, carry));
      }
      at = end;
      continue;
    }
    if (IsBlank(character) && !whitespace) {
      at++;
      continue;
    }
    const whole = line.charCodeAt(at) < 0x80 ? character : String.fromCodePoint(line.codePointAt(at));
    spans.push(Cell({ from: at, to: at + whole.length, kind: 'data', token: 'character', cells: Utf8Length(whole) }, whole, carry));
    at += whole.length;
  }
  if (carry.comment) spans.push({ from: commentStart, to: Math.max(commentStart, last), kind: 'comment' });
  if (whitespace) {
    let mark = last;
    while (line[mark] !== '$') mark++;
    spans.push({ from: mark, to: mark + 1, kind: 'spaceMark' });
  }
  return spans;
}

function ReadDirective(line, first, last, spans, carry) {
  let rest = first + 1;
  while (rest < last && IsBlank(line[rest])) rest++;
  const lead = line[rest];
  if (rest === last || (lead >= '0' && lead <= '9')) {
    let end = rest;
    while (end < last && line[end] >= '0' && line[end] <= '9') end++;
    spans.push({ from: first, to: end, kind: 'origin', value: TextToInt(line.slice(rest, end)) });
    if (end < last) spans.push({ from: end, to: last, kind: 'comment' });
    carry.operands = 0;
    return;
  }
  const cut = line.indexOf('//', rest);
  const end = cut === -1 || cut >= last ? last : cut;
  if (lead === '"') {
    spans.push({ from: first, to: rest + 1, kind: 'directive' });
    if (end > rest + 1) spans.push({ from: rest + 1, to: end, kind: 'text' });
  } else {
    spans.push({ from: first, to: first + 1, kind: 'directive' });
    const body = line.slice(rest, end);
    const equals = body.indexOf('=');
    const colon = body.indexOf(':');
    const split = equals !== -1 ? equals : colon;
    const nameEnd = split === -1 ? end : rest + split;
    const nameText = line.slice(rest, nameEnd);
    const trimmedEnd = rest + nameText.trimEnd().length;
    const definition = { from: rest, to: Math.max(trimmedEnd, rest), kind: 'labelDefinition', name: NormalName(nameText) };
    spans.push(definition);
    if (split === -1) {
      definition.form = 'position';
    } else {
      spans.push({ from: rest + split, to: rest + split + 1, kind: 'operator' });
      const valueText = line.slice(rest + split + 1, end);
      const valueFrom = rest + split + 1 + (valueText.length - valueText.trimStart().length);
      const valueTo = rest + split + 1 + valueText.trimEnd().length;
      if (valueTo > valueFrom) spans.push({ from: valueFrom, to: valueTo, kind: 'value' });
      definition.form = equals !== -1 ? 'variable' : 'constant';
      definition.value = DefinitionValue(valueText.trim());
      definition.cells = 1;
      if (carry.operands > 0) carry.operands--;
    }
  }
  if (end < last) spans.push({ from: end, to: last, kind: 'comment' });
}

// The span of a line at a column of the line (a JS offset), or null.
export function SpanAt(spans, column) {
  for (const span of spans) {
    if (column >= span.from && column < span.to) return span;
  }
  return null;
}

// Reads a whole source (an array of its lines, or a function giving line n
// from 1) for the hovers: every label's definitions {line, from, to, form,
// value} and uses {line, from, to}, and at every line the fill position and
// the carried state before it. Positions follow the assembler's pass 0:
// origins set it, cells move it, and past the end of memory it wraps at the
// end of a line.
export function ReadSource(lineCount, lineText, bits) {
  const size = MemorySizes[bits] ?? 65536;
  const definitions = new Map();
  const uses = new Map();
  const before = new Array(lineCount + 1);
  const carry = StartState();
  let pc = 0;
  for (let n = 1; n <= lineCount; n++) {
    before[n] = { pc, comment: carry.comment, operands: carry.operands, operandIndex: carry.operandIndex, instruction: carry.instruction };
    const spans = ReadLine(lineText(n), carry);
    let lastInstruction = null;
    let lastInstructionCell = 0;
    for (const span of spans) {
      if (span.kind === 'origin') {
        pc = span.value;
      } else if (span.kind === 'labelDefinition' || span.kind === 'inlineLabel') {
        if (!definitions.has(span.name)) definitions.set(span.name, []);
        const value = span.form === 'constant' ? span.value : pc;
        definitions.get(span.name).push({ line: n, from: span.from, to: span.to, form: span.form ?? 'position', value });
      }
      if (span.token === 'reference') {
        if (!uses.has(span.name)) uses.set(span.name, []);
        uses.get(span.name).push({ line: n, from: span.from, to: span.to });
      }
      if (span.kind === 'instruction') {
        lastInstruction = span;
        lastInstructionCell = pc;
      }
      if (span.cells) pc += span.cells;
    }
    if (lastInstruction) carry.instruction = { line: n, cell: lastInstructionCell, character: lastInstruction.character };
    if (pc > size - 1) pc %= size;
  }
  return { definitions, uses, before, size };
}

// The cell of each cell span of line n, given ReadSource's reading.
export function CellsOfLine(reading, n, line) {
  const start = reading.before[n];
  const carry = { comment: start.comment, operands: start.operands, operandIndex: start.operandIndex };
  const spans = ReadLine(line, carry);
  let pc = start.pc;
  let instruction = start.instruction;
  for (const span of spans) {
    if (span.kind === 'origin') pc = span.value;
    if (span.kind === 'operand') span.instruction = instruction;
    if (span.cells) {
      span.cell = pc;
      if (span.kind === 'instruction') instruction = { line: n, cell: pc, character: span.character };
      pc += span.cells;
    }
  }
  return spans;
}

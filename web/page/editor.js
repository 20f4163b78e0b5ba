// The source editor: a plain textarea with a gutter of line numbers.
//
// The gutter shows only the numbers of the lines in view, so a source of a
// million lines costs no more than a short one. Lines never wrap, so line N
// of the text is row N of the textarea and the gutter. Two marks lie behind
// the text: the line of the instruction at PC (MarkPcLine) and the line
// last jumped to (GoToLine, from a finding or a label). SetSource replaces
// the text as one edit that Ctrl+Z takes back.

let textarea = null;
let gutter = null;
let pcMark = null;
let gotoMark = null;
let lineCount = 1;
let pcLine = 0;
let gotoLine = 0;

function LineHeight() {
  return parseFloat(getComputedStyle(textarea).lineHeight) || 20;
}

function PaddingTop() {
  return parseFloat(getComputedStyle(textarea).paddingTop) || 0;
}

function CountLines(text) {
  let count = 1;
  for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) count++;
  return count;
}

export function InitEditor(elements) {
  ({ textarea, gutter, pcMark, gotoMark } = elements);
  textarea.addEventListener('input', () => {
    lineCount = CountLines(textarea.value);
    Render();
  });
  textarea.addEventListener('scroll', Render);
  new ResizeObserver(Render).observe(textarea);
  lineCount = CountLines(textarea.value);
  Render();
}

// Redraws the gutter and the marks for the lines in view.
export function Render() {
  const height = LineHeight();
  const padding = PaddingTop();
  const first = Math.max(1, Math.floor((textarea.scrollTop - padding) / height) + 1);
  const last = Math.min(lineCount, first + Math.ceil(textarea.clientHeight / height) + 1);
  const numbers = [];
  for (let line = first; line <= last; line++) numbers.push(line);
  gutter.textContent = numbers.join('\n');
  gutter.style.transform = `translateY(${padding + (first - 1) * height - textarea.scrollTop}px)`;
  gutter.style.width = `${Math.max(2, String(lineCount).length)}ch`;
  PlaceMark(pcMark, pcLine, height, padding);
  PlaceMark(gotoMark, gotoLine, height, padding);
}

function PlaceMark(mark, line, height, padding) {
  if (line < 1 || line > lineCount) {
    mark.hidden = true;
    return;
  }
  mark.hidden = false;
  mark.style.top = `${padding + (line - 1) * height - textarea.scrollTop}px`;
  mark.style.height = `${height}px`;
}

export function SourceText() {
  return textarea.value;
}

// Replaces the whole text; undoable with Ctrl+Z where the browser supports it.
export function SetSource(text, undoable) {
  let done = false;
  if (undoable && textarea.value !== '') {
    textarea.focus({ preventScroll: true });
    textarea.select();
    done = document.execCommand?.('insertText', false, text) && textarea.value === text;
  }
  if (!done) textarea.value = text;
  textarea.setSelectionRange(0, 0);
  textarea.scrollTop = 0;
  textarea.scrollLeft = 0;
  lineCount = CountLines(text);
  gotoLine = 0;
  Render();
}

function LineStart(text, line) {
  let at = 0;
  for (let n = 1; n < line; n++) {
    const next = text.indexOf('\n', at);
    if (next === -1) return text.length;
    at = next + 1;
  }
  return at;
}

function Reveal(line) {
  const height = LineHeight();
  const top = PaddingTop() + (line - 1) * height;
  if (top < textarea.scrollTop || top + height > textarea.scrollTop + textarea.clientHeight) {
    textarea.scrollTop = Math.max(0, top - textarea.clientHeight / 3);
  }
}

// Puts the cursor at the start of a line, selects the line, and shows it.
export function GoToLine(line) {
  if (!(line >= 1)) return;
  const text = textarea.value;
  const start = LineStart(text, Math.min(line, lineCount));
  let end = text.indexOf('\n', start);
  if (end === -1) end = text.length;
  if (end > start && text[end - 1] === '\r') end--;
  textarea.focus({ preventScroll: true });
  textarea.setSelectionRange(start, end);
  gotoLine = Math.min(line, lineCount);
  Reveal(gotoLine);
  textarea.scrollLeft = 0;
  Render();
}

// Marks the line of the instruction at PC (0 for none) and brings it into view.
export function MarkPcLine(line, reveal) {
  pcLine = line;
  if (line >= 1 && reveal) Reveal(Math.min(line, lineCount));
  Render();
}

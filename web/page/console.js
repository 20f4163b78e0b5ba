// The console pane: the run's output as the program prints it, and console
// lines asked for in place.
//
// ConsoleWrite appends output exactly as printed; a CR LF line end shows as
// one line break (a CR split from its LF across two writes is held back until
// the next write). Output reaches the screen at most every FlushMilliseconds,
// so a program that prints without pause cannot swamp the page. AskLine puts
// an input field after the text already shown (the program's prompt) and
// resolves with the typed line when Enter is pressed, or with null when
// CancelLine is called (the run was stopped). The typed line is then shown
// after the prompt with its line end, as a terminal echoes it. Up and Down in
// the field walk the lines typed before.
//
// The screen keeps about the last DisplayLimit characters, in text nodes of
// at most NodeLimit characters (so that adding text lays out only the last
// one); everything is kept, up to KeepLimit characters, for
// ConsoleTranscript, which gives the whole dialogue with its CR LF line ends
// for download.

const DisplayLimit = 100000;
const NodeLimit = 4096;
const KeepLimit = 16 * 1024 * 1024;
const FlushMilliseconds = 40;

let outputElement = null;
let heldCR = false;
let pending = '';           // output not yet on the screen
let pendingDropped = false; // pending lost its start: everything on screen is older
let flushTimer = 0;
let shownLength = 0;
let transcript = [];
let transcriptLength = 0;
let transcriptCut = false;
let trimmedNotice = null;
let field = null;
let answer = null;          // resolve function of the pending AskLine
let history = [];
let historyIndex = 0;

export function InitConsole(element) {
  outputElement = element;
}

function Keep(text) {
  if (transcriptLength + text.length > KeepLimit) {
    transcriptCut = true;
    return;
  }
  transcript.push(text);
  transcriptLength += text.length;
}

function AtBottom() {
  return outputElement.scrollHeight - outputElement.scrollTop - outputElement.clientHeight < 24;
}

function Place(node) {
  outputElement.insertBefore(node, field);
}

// Puts the pending output on the screen now.
export function Flush() {
  clearTimeout(flushTimer);
  flushTimer = 0;
  if (pending === '' && !pendingDropped) return;
  const stick = AtBottom();
  if (pendingDropped) {
    for (const node of [...outputElement.childNodes]) if (node !== field) node.remove();
    trimmedNotice = null;
    shownLength = 0;
    pendingDropped = false;
    MarkTrimmed();
  }
  let text = pending;
  pending = '';
  const last = field ? field.previousSibling : outputElement.lastChild;
  if (last && last.nodeType === Node.TEXT_NODE && last.length < NodeLimit) {
    const room = NodeLimit - last.length;
    last.appendData(text.slice(0, room));
    shownLength += Math.min(room, text.length);
    text = text.slice(room);
  }
  for (let at = 0; at < text.length; at += NodeLimit) {
    Place(document.createTextNode(text.slice(at, at + NodeLimit)));
  }
  shownLength += text.length;
  if (shownLength > DisplayLimit) Trim();
  if (stick) outputElement.scrollTop = outputElement.scrollHeight;
}

function MarkTrimmed() {
  if (trimmedNotice) return;
  trimmedNotice = document.createElement('span');
  trimmedNotice.className = 'console-trimmed';
  trimmedNotice.textContent = '… earlier output is not shown here; Download has all of it\n';
  outputElement.insertBefore(trimmedNotice, outputElement.firstChild);
}

// The text from its first line start on (all of it when it has no line end).
function FromLineStart(text) {
  const end = text.indexOf('\n');
  return end === -1 || end === text.length - 1 ? text : text.slice(end + 1);
}

// Drops the oldest nodes from the screen (their text stays in the transcript),
// so that it starts at the start of a line.
function Trim() {
  MarkTrimmed();
  while (shownLength > DisplayLimit * 3 / 4) {
    const node = trimmedNotice.nextSibling;
    if (!node || node === field) break;
    shownLength -= node.textContent.length;
    node.remove();
  }
  const first = trimmedNotice.nextSibling;
  if (first && first.nodeType === Node.TEXT_NODE) {
    const kept = FromLineStart(first.data);
    shownLength -= first.length - kept.length;
    first.data = kept;
  }
}

// Shows text of the page's own (an echo, a note, a link) after the output so far.
function ShowElement(element, text) {
  Flush();
  const stick = AtBottom();
  Place(element);
  shownLength += text.length;
  if (stick) outputElement.scrollTop = outputElement.scrollHeight;
}

function Span(text, className) {
  const span = document.createElement('span');
  span.className = className;
  span.textContent = text;
  return span;
}

// Appends program output (UTF-8 already decoded) to the pane.
export function ConsoleWrite(text) {
  if (text === '') return;
  Keep(text);
  let shown = (heldCR ? '\r' : '') + text;
  heldCR = shown.endsWith('\r');
  if (heldCR) shown = shown.slice(0, -1);
  pending += shown.replace(/\r\n/g, '\n');
  if (pending.length > DisplayLimit) {
    pending = FromLineStart(pending.slice(-DisplayLimit * 3 / 4));
    pendingDropped = true;
  }
  if (!flushTimer) flushTimer = setTimeout(Flush, FlushMilliseconds);
}

// Appends output that leads somewhere when clicked (an assembler message
// leads to its source line); its text counts as output like any other.
export function ConsoleLink(text, onClick, title) {
  if (text === '') return;
  Keep(text);
  FlushCR();
  const link = document.createElement('button');
  link.type = 'button';
  link.className = 'console-link';
  link.title = title;
  link.textContent = text.replace(/\r\n/g, '\n');
  link.addEventListener('click', onClick);
  ShowElement(link, text);
}

// Shows a note of the page itself (not program output), e.g. that a run was stopped.
export function ConsoleNote(text) {
  FlushCR();
  ShowElement(Span(text, 'console-note'), text);
}

function FlushCR() {
  if (heldCR) {
    heldCR = false;
    pending += '\r';
  }
  Flush();
}

export function ConsoleClear() {
  CancelLine();
  clearTimeout(flushTimer);
  flushTimer = 0;
  outputElement.textContent = '';
  heldCR = false;
  pending = '';
  pendingDropped = false;
  shownLength = 0;
  transcript = [];
  transcriptLength = 0;
  transcriptCut = false;
  trimmedNotice = null;
}

// The whole dialogue: output as printed and the typed lines with CR LF.
export function ConsoleTranscript() {
  return transcript.join('') + (transcriptCut ? '\r\n[output beyond 16 MiB left out]\r\n' : '');
}

// Waits for one console line typed in place. Resolves with the line (without
// its line end), or null when CancelLine ends the wait.
export function AskLine() {
  CancelLine();
  FlushCR();
  field = document.createElement('input');
  field.type = 'text';
  field.className = 'console-input';
  field.setAttribute('aria-label', 'Console input');
  field.autocomplete = 'off';
  field.spellcheck = false;
  field.setAttribute('autocapitalize', 'off');
  historyIndex = history.length;
  const pending = new Promise((resolve) => { answer = resolve; });
  field.addEventListener('keydown', OnFieldKey);
  outputElement.appendChild(field);
  outputElement.scrollTop = outputElement.scrollHeight;
  field.focus({ preventScroll: true });
  KeepFieldInView();
  return pending;
}

// Brings the input field into the page's view too (on a phone the console
// may lie below the screen's edge, or under the screen's keyboard).
function KeepFieldInView() {
  if (!field) return;
  const box = field.getBoundingClientRect();
  const bottom = window.visualViewport ? window.visualViewport.height : window.innerHeight;
  const toolbar = document.querySelector('.toolbar')?.getBoundingClientRect().bottom ?? 0;
  if (box.top < toolbar || box.bottom > bottom) field.scrollIntoView({ block: 'center' });
}

export function IsAskingLine() {
  return field !== null;
}

export function FocusLine() {
  if (field) field.focus();
}

function OnFieldKey(event) {
  if (event.key === 'Enter' && !event.isComposing) {
    event.preventDefault();
    const line = field.value;
    if (line !== '' && history[history.length - 1] !== line) history.push(line);
    Finish(line);
  } else if (event.key === 'ArrowUp' && historyIndex > 0) {
    event.preventDefault();
    field.value = history[--historyIndex];
  } else if (event.key === 'ArrowDown' && historyIndex < history.length) {
    event.preventDefault();
    historyIndex++;
    field.value = historyIndex < history.length ? history[historyIndex] : '';
  }
}

function Finish(line) {
  const resolve = answer;
  const hadFocus = document.activeElement === field;
  field.remove();
  field = null;
  answer = null;
  if (line !== null) {
    Keep(line + '\r\n');
    ShowElement(Span(line + '\n', 'console-echo'), line + '\n');
  }
  if (hadFocus) outputElement.focus({ preventScroll: true });
  resolve(line);
}

// Ends a pending AskLine with null (the run was stopped or restarted).
export function CancelLine() {
  if (field) Finish(null);
}

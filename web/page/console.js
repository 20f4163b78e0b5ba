// The console pane: the run's output as the program prints it, and console
// lines asked for in place.
//
// ConsoleWrite appends output exactly as printed; a CR LF line end shows as
// one line break (a CR split from its LF across two writes is held back until
// the next write). AskLine puts an input field after the text already shown
// (the program's prompt) and resolves with the typed line when Enter is
// pressed, or with null when CancelLine is called (the run was stopped). The
// typed line is then shown after the prompt with its line end, as a terminal
// echoes it. Up and Down in the field walk the lines typed before.
//
// The page keeps the last DisplayLimit characters on screen; everything is
// kept (up to KeepLimit characters) for ConsoleTranscript, which gives the
// whole dialogue with its CR LF line ends for download.

const DisplayLimit = 200000;
const KeepLimit = 16 * 1024 * 1024;

let outputElement = null;
let heldCR = false;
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

function Show(text, className) {
  if (text === '') return;
  const stick = AtBottom();
  const before = field ? field : null;
  if (className) {
    const span = document.createElement('span');
    span.className = className;
    span.textContent = text;
    outputElement.insertBefore(span, before);
  } else {
    const last = before ? before.previousSibling : outputElement.lastChild;
    if (last && last.nodeType === Node.TEXT_NODE) last.appendData(text);
    else outputElement.insertBefore(document.createTextNode(text), before);
  }
  shownLength += text.length;
  if (shownLength > DisplayLimit) Trim();
  if (stick) outputElement.scrollTop = outputElement.scrollHeight;
}

// Drops the oldest text from the screen (it stays in the transcript).
function Trim() {
  if (!trimmedNotice) {
    trimmedNotice = document.createElement('span');
    trimmedNotice.className = 'console-trimmed';
    trimmedNotice.textContent = '… earlier output is not shown here; Download has all of it\n';
    outputElement.insertBefore(trimmedNotice, outputElement.firstChild);
  }
  let excess = shownLength - DisplayLimit * 3 / 4;
  while (excess > 0) {
    const node = trimmedNotice.nextSibling;
    if (!node || node === field) break;
    const length = node.textContent.length;
    if (node.nodeType === Node.TEXT_NODE && length > excess) {
      node.deleteData(0, excess);
      shownLength -= excess;
      break;
    }
    node.remove();
    shownLength -= length;
    excess -= length;
  }
}

// Appends program output (UTF-8 already decoded) to the pane.
export function ConsoleWrite(text) {
  if (text === '') return;
  Keep(text);
  let shown = (heldCR ? '\r' : '') + text;
  heldCR = shown.endsWith('\r');
  if (heldCR) shown = shown.slice(0, -1);
  Show(shown.replace(/\r\n/g, '\n'));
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
  outputElement.insertBefore(link, field);
  shownLength += text.length;
}

// Shows a note of the page itself (not program output), e.g. that a run was stopped.
export function ConsoleNote(text) {
  FlushCR();
  Show(text, 'console-note');
}

function FlushCR() {
  if (heldCR) {
    heldCR = false;
    Show('\r');
  }
}

export function ConsoleClear() {
  CancelLine();
  outputElement.textContent = '';
  heldCR = false;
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
  return pending;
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
    Show(line + '\n', 'console-echo');
  }
  if (hadFocus) outputElement.focus({ preventScroll: true });
  resolve(line);
}

// Ends a pending AskLine with null (the run was stopped or restarted).
export function CancelLine() {
  if (field) Finish(null);
}

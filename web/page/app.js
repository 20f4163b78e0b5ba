// The playground page: wires the editor, the console, the machine's views,
// the data files and share links to the WebAssembly module.
//
// One module instance serves every run. A run is driven from this thread in
// slices of about SliceMilliseconds each (see RunSlices), and the page yields
// to the browser between slices (a MessageChannel task), so typing, scrolling
// and Stop are handled while a program runs, however long it runs. A run
// moves through these states:
//   idle     no run yet, or the last one has ended
//   running  slices are being run
//   stepping the run waits for Step or Continue
//   line     the program waits for a console line typed in place
//   pause    the program pauses; a timer goes on with it
// Stop works in every state but idle: it ends the run as Ctrl-C does, and
// the data files it wrote are kept. A page that is closed or reloaded while
// a run goes on writes them out too (pg.stop on 'pagehide').
//
// The editor's source and build are kept in local storage as the draft as
// they are typed. A program the page loads over the draft (a share link, an
// example) leaves the stored draft as it is until the user edits or runs
// that program (ShowLoaded, TakeUpLoaded), so that closing the page never
// loses the draft.

import { InitEditor, SourceText, SetSource, GoToLine, MarkPcLine } from './editor.js';
import { InitConsole, ConsoleWrite, Flush as ConsoleFlush, ConsoleLink, ConsoleNote, ConsoleClear, ConsoleTranscript, AskLine, CancelLine, IsAskingLine, FocusLine } from './console.js';
import { InitMemory, ShowMemory, MarkMemory, FollowCell, CenterCell, Draw as DrawMemory, MemorySize, CellLine, SwapMemorySource } from './memory.js';
import { ListDataFiles, DeleteDataFile, ClearDataFiles, RestoreDataFiles, SaveDataFiles, ForgetDataFileInFs, StorageProblem } from './files.js';
import { EncodeShare, DecodeShare } from './share.js';

const SliceMilliseconds = 10;
const WorstCallInstructions = 5e8;
const ViewRefreshMilliseconds = 100;
const SaveEveryMilliseconds = 2000;
const CheckDelayMilliseconds = 300;
const ListLimit = 1000;            // labels and findings listed; the rest are counted
const DraftKey = 'machine-playground.draft';
const BitsKey = 'machine-playground.bits';
const StoppedStatus = 130;

const $ = (id) => document.getElementById(id);

// --- page state -------------------------------------------------------------

let pg = null;                 // the module, once loaded
let state = 'idle';
let mode = 'run';              // what the run does after a line or a pause: 'run' or 'step'
let runNumber = 0;             // counts starts, so that a stale slice loop or timer stops
// The budget of the next pg.run call (memory cells), adapted to its time. It
// starts at no power of two: doubled from 65,536, a loop paying for two
// cells a pass would add a multiple of 65,536 to its counter between two
// views, and machine16's registers would seem to stand still.
let budget = 60000;
let pauseTimer = 0;
let lastViewRefresh = 0;
let lastSave = 0;
let runBits = 16;              // the build of the current or last run
let started = false;           // a run has been started: the views show its machine
let live = false;              // the module's run is going on (started and not ended)
let frozen = false;            // the views show a copy of the ended run's memory (check reuses the machine)
let sliced = false;            // the run has run slices, which the step count leaves out
let runLabels = [];            // labels of the last start
let checkTimer = 0;
let checked = null;            // {source, bits} whose findings the Problems list shows, or null
let checking = false;          // a check is under way (a failure of the module then is the check's)
let checkMilliseconds = 0;     // how long the last check took: a long one is repeated less often
let draftTimer = 0;
let draftWarned = false;       // the user was told that the draft cannot be kept
let keptDraft = { source: null, bits: null }; // the draft as last kept, also where storage fails
// A program the page put in the editor over the draft (a share link, an
// example), while the user has neither edited nor run it: the stored draft
// stays as it was, so that closing the page loses nothing.
let loadedSource = null;
let sharedSource = null;       // the source loaded from the link, while unedited
let saving = Promise.resolve();

// --- small helpers ----------------------------------------------------------

function SetStatus(text) {
  $('status').textContent = text;
}

function Bits() {
  return Number($('bits').value);
}

function ShowNotice(text, actions = []) {
  const box = $('notice');
  $('notice-text').textContent = text;
  const holder = box.querySelector('.notice-actions');
  holder.textContent = '';
  for (const action of actions) holder.appendChild(action);
  box.hidden = false;
}

function HideNotice() {
  $('notice').hidden = true;
  $('notice').querySelector('.notice-actions').textContent = '';
}

function Button(text, onClick) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'small';
  button.textContent = text;
  button.addEventListener('click', onClick);
  return button;
}

function Download(name, data, type) {
  const url = URL.createObjectURL(new Blob([data], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

const channel = new MessageChannel();
const waiting = [];
channel.port1.onmessage = () => waiting.shift()?.();

// Resolves in a new task: the browser handles input first, and draws when a
// frame is due.
function NextTask() {
  return new Promise((resolve) => {
    waiting.push(resolve);
    channel.port2.postMessage(0);
  });
}

function Active() {
  return state !== 'idle';
}

function UpdateButtons() {
  const loaded = pg !== null;
  $('run').disabled = !loaded;
  $('step').disabled = !loaded || state === 'line' || state === 'pause';
  $('continue').disabled = !loaded || state !== 'stepping';
  $('stop').disabled = !loaded || !Active();
  $('files-clear').disabled = Active() || $('files').querySelector('.file-name') === null;
  for (const button of $('files').querySelectorAll('button.delete')) button.disabled = Active();
  document.body.dataset.state = state;
}

// --- the machine's views ----------------------------------------------------

function ShowText(id, text) {
  const element = $(id);
  element.textContent = text;
  element.title = `${text.length} characters`;
}

function RefreshViews(reveal) {
  if (!pg || !started) return;
  if (frozen) {
    DrawMemory();
    return;
  }
  const registers = pg.state();
  $('reg-pc').textContent = String(registers.pc);
  $('reg-a').textContent = String(registers.a);
  $('reg-b').textContent = String(registers.b);
  $('reg-c').textContent = String(registers.c);
  $('reg-steps').textContent = sliced ? '–' : String(registers.steps);
  $('reg-steps').title = sliced ? 'Steps are counted while stepping only' : '';
  $('reg-file').textContent = registers.dataFile === null || registers.dataFile === undefined ? 'none' : String(registers.dataFile);
  ShowText('reg-primary', registers.primary);
  ShowText('reg-secondary', registers.secondary);
  const stepping = state === 'stepping' || mode === 'step';
  MarkMemory(registers.pc, pg.instructionLength(registers.pc), stepping ? pg.touched() : []);
  if ($('memory-follow').checked) FollowCell(registers.pc);
  else DrawMemory();
  MarkPcLine(stepping ? pg.lineOf(registers.pc) : 0, reveal && stepping);
  lastViewRefresh = performance.now();
}

// Copies the ended run's memory and source lines, so that the views keep
// showing it when check() reuses the machine.
function FreezeViews() {
  if (!started || frozen || Active()) return;
  const size = MemorySize();
  const cells = pg.cells(0, size);
  const lines = new Int32Array(size);
  for (let cell = 0; cell < size; cell++) lines[cell] = pg.lineOf(cell);
  SwapMemorySource({ cells: (start, count) => cells.subarray(start, start + count), lineOf: (cell) => lines[cell] });
  frozen = true;
}

// Clears the views of the last run, whose machine another build replaces.
function ForgetRun() {
  started = false;
  frozen = false;
  runLabels = [];
  ShowMemory(null, 0, []);
  ShowLabels([]);
  MarkPcLine(0, false);
  for (const name of ['pc', 'a', 'b', 'c', 'steps']) $(`reg-${name}`).textContent = '0';
  $('reg-file').textContent = 'none';
  ShowText('reg-primary', '');
  ShowText('reg-secondary', '');
}

function MoreItem(count, what) {
  const item = document.createElement('li');
  item.className = 'empty';
  item.textContent = `… and ${count.toLocaleString('en')} more ${what}.`;
  return item;
}

function ShowLabels(labels) {
  const list = $('labels');
  list.textContent = '';
  for (const { name, cell } of labels.slice(0, ListLimit)) {
    const item = document.createElement('li');
    const button = Button(`${name}`, () => GoToCell(cell));
    button.setAttribute('aria-label', `Label ${name}, cell ${cell}`);
    const where = document.createElement('span');
    where.className = 'where';
    where.textContent = `cell ${cell}`;
    item.append(button, ' ', where);
    list.appendChild(item);
  }
  if (labels.length > ListLimit) list.appendChild(MoreItem(labels.length - ListLimit, 'labels: Go to finds any of them by name'));
  if (labels.length === 0) list.innerHTML = '<li class="empty">No labels in the last run.</li>';
}

function GoToCell(cell) {
  $('memory-follow').checked = false;
  CenterCell(cell);
  const line = CellLine(cell);
  if (line) GoToLine(line);
}

function ParseCellOrLabel(text) {
  const wanted = text.trim();
  if (wanted === '') return null;
  let match;
  if ((match = /^\$([0-9a-f]+)$/i.exec(wanted)) || (match = /^0x([0-9a-f]+)$/i.exec(wanted))) return parseInt(match[1], 16);
  if (/^[0-9]+$/.test(wanted)) return parseInt(wanted, 10);
  const name = wanted.replace(/^\|/, '').replace(/\|$/, '').trim().toLowerCase();
  const label = runLabels.find((entry) => entry.name.trim().toLowerCase() === name);
  return label ? label.cell : null;
}

function OnGoTo(event) {
  event.preventDefault();
  const input = $('memory-goto');
  const cell = ParseCellOrLabel(input.value);
  const size = MemorySize();
  if (cell === null || cell >= size) {
    input.setAttribute('aria-invalid', 'true');
    SetStatus(size === 0 ? 'Run or step the program first: the memory is shown from its start.'
      : cell === null ? `No cell or label "${input.value.trim()}" (labels of the last run only).`
      : `Cell ${cell} is past the last cell, ${size - 1}.`);
    return;
  }
  input.removeAttribute('aria-invalid');
  $('memory-follow').checked = false;
  CenterCell(cell);
}

// --- problems and listing ---------------------------------------------------

function ShowProblems(findings) {
  const list = $('problems');
  list.textContent = '';
  for (const finding of findings.slice(0, ListLimit)) {
    const item = document.createElement('li');
    item.className = finding.warning ? 'warning' : 'error';
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'problem';
    const kind = finding.warning ? 'warning' : 'error';
    button.textContent = finding.line > 0 ? `line ${finding.line}: ${kind}: ${finding.message}` : `${kind}: ${finding.message}`;
    if (finding.line > 0) button.addEventListener('click', () => GoToLine(finding.line));
    else button.disabled = true;
    item.appendChild(button);
    list.appendChild(item);
  }
  if (findings.length > ListLimit) list.appendChild(MoreItem(findings.length - ListLimit, 'findings'));
  if (findings.length === 0) list.innerHTML = '<li class="empty">No problems found.</li>';
  const errors = findings.filter((finding) => !finding.warning).length;
  $('problem-count').textContent = findings.length ? String(findings.length) : '';
  $('problem-count').className = `count${errors ? ' has-errors' : findings.length ? ' has-warnings' : ''}`;
  $('problems-note').hidden = true;
}

// The Problems list when it has no findings to show: before the first check,
// or when the check failed ('failed').
function ShowProblemsMessage(text, kind) {
  const list = $('problems');
  list.textContent = '';
  const item = document.createElement('li');
  item.className = kind;
  item.textContent = text;
  list.appendChild(item);
  $('problem-count').textContent = kind === 'failed' ? '!' : '';
  $('problem-count').className = `count${kind === 'failed' ? ' has-errors' : ''}`;
  $('problems-note').hidden = true;
}

// The Problems list shows the findings of the editor's source, for the build chosen.
function IsChecked() {
  return checked !== null && checked.source === SourceText() && checked.bits === Bits();
}

// Checks the editor's source, or, during a run (which check() cannot
// interrupt), says that the findings shown are of an earlier source: the
// run's end checks it.
function CheckNow() {
  clearTimeout(checkTimer);
  checkTimer = 0;
  if (!pg) return;
  if (!Active()) {
    CheckAndShow(SourceText());
  } else if (!IsChecked()) {
    $('problems-note').textContent = 'The source has changed since these findings: it is checked again when the run ends.';
    $('problems-note').hidden = false;
  }
}

// Checks source and lists its findings. A check that fails says so in the
// list, never "No problems found.", and the failure goes on to the caller's
// guard, which replaces the module.
function CheckAndShow(source) {
  checked = null;
  checking = true;
  let findings;
  try {
    findings = Check(source);
  } catch (error) {
    ShowProblemsMessage(`The source could not be checked: ${error?.message ?? error}`, 'failed');
    throw error;               // checking stays set for Crashed
  }
  checking = false;
  ShowProblems(findings);
  checked = { source, bits: Bits() };
}

// After a run: the findings of the source as it is now, if it changed.
function CheckIfChanged() {
  if (pg && !Active() && !IsChecked()) CheckNow();
}

// check()'s findings; the machine it reuses is copied for the views first.
function Check(source) {
  FreezeViews();
  pg.select(Bits());
  const begin = performance.now();
  const findings = pg.check(source);
  checkMilliseconds = performance.now() - begin;
  pg.takeOutput();
  return findings;
}

function ScheduleCheck() {
  clearTimeout(checkTimer);
  checkTimer = setTimeout(Guard(CheckNow), Math.max(CheckDelayMilliseconds, 4 * checkMilliseconds));
}

// --- data files -------------------------------------------------------------

async function ShowFiles() {
  const files = await ListDataFiles();
  const list = $('files');
  list.textContent = '';
  for (const [name, bytes] of files) {
    const item = document.createElement('li');
    const label = document.createElement('span');
    label.className = 'file-name';
    label.textContent = `${name}`;
    const size = document.createElement('span');
    size.className = 'where';
    size.textContent = `${bytes.length} bytes`;
    const show = Button('Show', () => ShowFileCells(name, bytes));
    show.setAttribute('aria-label', `Show ${name}`);
    const download = Button('Download', () => Download(name, bytes, 'application/octet-stream'));
    download.setAttribute('aria-label', `Download ${name}`);
    const remove = Button('Delete', async () => {
      await DeleteDataFile(name);
      if (pg && !Active()) ForgetDataFileInFs(pg.FS, name);
      $('file-view').hidden = true;
      ShowFiles();
    });
    remove.setAttribute('aria-label', `Delete ${name}`);
    remove.classList.add('delete');
    remove.disabled = Active();
    item.append(label, ' ', size, ' ', show, download, remove);
    list.appendChild(item);
  }
  if (files.size === 0) list.innerHTML = '<li class="empty">No data files yet. A program makes one with <code>F</code>.</li>';
  $('files-clear').disabled = Active() || files.size === 0;
  if (StorageProblem) ShowNotice(StorageProblem);
}

// The cells of a data file, 16 to a line, in the width its size shows.
function ShowFileCells(name, bytes) {
  const width = bytes.length >= 1024 ? 4 : bytes.length >= 512 ? 2 : 1;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const lines = [`${name}: ${bytes.length} bytes, ${Math.floor(bytes.length / width)} cells of ${width * 8} bits`];
  for (let cell = 0; cell * width + width <= bytes.length; cell += 16) {
    const values = [];
    for (let i = cell; i < cell + 16 && i * width + width <= bytes.length; i++) {
      values.push(width === 4 ? view.getInt32(i * width, true) : width === 2 ? view.getUint16(i * width, true) : view.getUint8(i));
    }
    lines.push(`${String(cell).padStart(4)}: ${values.map((value) => String(value).padStart(width === 4 ? 11 : width === 2 ? 5 : 3)).join(' ')}`);
  }
  const element = $('file-view');
  element.textContent = lines.join('\n');
  element.hidden = false;
}

async function ClearFiles() {
  if (Active()) return;
  await ClearDataFiles();
  if (pg) await RestoreDataFiles(pg.FS);
  $('file-view').hidden = true;
  await ShowFiles();
  SetStatus('Data files cleared.');
}

// Writes the run's data files to the store, one save at a time.
function SaveFiles() {
  if (!pg) return saving;
  saving = saving.then(() => SaveDataFiles(pg.FS)).then((names) => {
    if (names.length) ShowFiles();
  }).catch((error) => ShowNotice(`The data files could not be saved: ${error.message}`));
  lastSave = performance.now();
  return saving;
}

// --- runs ----------------------------------------------------------------------

function TakeOutput() {
  ConsoleWrite(pg.takeOutput());
}

async function Start(startMode) {
  try {
    await StartUnguarded(startMode);
  } catch (error) {
    Crashed(error);
  }
}

async function StartUnguarded(startMode) {
  if (!pg) return;
  if (Active()) Stop();
  TakeUpLoaded();
  clearTimeout(checkTimer);
  const number = ++runNumber;
  mode = startMode;
  runBits = Bits();
  state = 'running';
  UpdateButtons();
  SetStatus('Starting…');
  ConsoleClear();
  await saving;
  try {
    await RestoreDataFiles(pg.FS);
  } catch (error) {
    ShowNotice(`The data files could not be read: ${error.message}`);
  }
  if (number !== runNumber) return;
  const source = SourceText();
  CheckAndShow(source);
  pg.select(runBits);
  const runnable = pg.start(source);
  started = true;
  frozen = false;
  sliced = false;
  live = runnable;
  WriteStartOutput(pg.takeOutput(), pg.messages());
  $('listing').textContent = pg.listing();
  runLabels = pg.labels();
  ShowLabels(runLabels);
  ShowMemory(pg, pg.memorySize(), runLabels);
  if (!runnable) {
    Ended();
    return;
  }
  if (mode === 'step') {
    state = 'stepping';
    SetStatus('Stopped before the first instruction: Step or Continue.');
    UpdateButtons();
    RefreshViews(true);
    return;
  }
  RefreshViews(false);
  RunSlices(number);
}

// Shows the start-up output; the assembler's messages in it lead to their lines.
function WriteStartOutput(output, messages) {
  let at = 0;
  for (const { line, message } of messages) {
    const found = output.indexOf(message, at);
    if (found === -1 || line < 1) continue;
    ConsoleWrite(output.slice(at, found));
    ConsoleLink(message, () => GoToLine(line), `Go to line ${line}`);
    at = found + message.length;
  }
  ConsoleWrite(output.slice(at));
}

// Runs slices until the run stops, asks for a line or pauses, or is stopped.
// A slice is one task of about SliceMilliseconds, made of pg.run calls. One
// call runs through about budget memory cells (paid when a jump is taken or
// PC wraps, so a call goes past its budget by at most one straight run of
// memory), and the budget adapts to the time the calls take, up to
// WorstCallInstructions: a program that turns from a tight loop to a long
// straight run (into empty memory, say) still hears Stop within a second.
async function RunSlices(number) {
  try {
    await RunSlicesUnguarded(number);
  } catch (error) {
    Crashed(error);
  }
}

async function RunSlicesUnguarded(number) {
  state = 'running';
  mode = 'run';
  sliced = true;
  UpdateButtons();
  SetStatus('Running…');
  MarkPcLine(0, false);
  const cap = WorstCallInstructions;
  budget = Math.min(budget, cap);
  while (number === runNumber && state === 'running' && mode === 'run') {
    const sliceBegin = performance.now();
    let now = sliceBegin;
    let result = 'budget';
    while (result === 'budget' && now - sliceBegin < SliceMilliseconds) {
      result = pg.run(budget);
      const spent = performance.now() - now;
      now += spent;
      if (spent > SliceMilliseconds) budget = Math.max(1, Math.floor(budget * SliceMilliseconds / 2 / spent));
      else if (spent < SliceMilliseconds / 4) budget = Math.min(cap, budget * 2);
    }
    TakeOutput();
    if (result !== 'budget') {
      AfterResult(result, number);
      return;
    }
    if (now - lastViewRefresh > ViewRefreshMilliseconds) RefreshViews(false);
    if (now - lastSave > SaveEveryMilliseconds) SaveFiles();
    await NextTask();
  }
  // Step was pressed while running: stay at this instruction.
  if (number === runNumber && state === 'running' && mode === 'step') {
    state = 'stepping';
    SetStatus('Interrupted: Step or Continue.');
    UpdateButtons();
    RefreshViews(true);
  }
}

// Handles what pg.run or pg.step answered, in the current mode.
function AfterResult(result, number) {
  ConsoleFlush();
  if (result === 'ended') {
    Ended();
  } else if (result === 'line') {
    WaitForLine(number);
  } else if (result === 'pause') {
    const milliseconds = pg.pauseMs();
    state = 'pause';
    UpdateButtons();
    SetStatus(`Pausing ${milliseconds} ms…`);
    RefreshViews(mode === 'step');
    pauseTimer = setTimeout(Guard(() => {
      pauseTimer = 0;
      if (number !== runNumber || state !== 'pause') return;
      if (mode === 'run') RunSlices(number);
      else Stepping();
    }), milliseconds);
  } else if (mode === 'step') {
    Stepping();
  } else {
    RunSlices(number);
  }
}

function Stepping() {
  state = 'stepping';
  UpdateButtons();
  SetStatus(`Step ${pg.state().steps}: Step or Continue.`);
  RefreshViews(true);
}

async function WaitForLine(number) {
  try {
    await WaitForLineUnguarded(number);
  } catch (error) {
    Crashed(error);
  }
}

async function WaitForLineUnguarded(number) {
  state = 'line';
  UpdateButtons();
  SetStatus('Waiting for a console line: type it in the console and press Enter.');
  RefreshViews(mode === 'step');
  const line = await AskLine();
  if (line === null || number !== runNumber || state !== 'line') return;
  pg.feedLine(line);
  if (mode === 'run') {
    RunSlices(number);
  } else {
    state = 'running';
    const result = pg.step();
    TakeOutput();
    AfterResult(result, number);
  }
}

function Step() {
  if (!pg) return;
  if (!Active()) {
    Start('step');
    return;
  }
  if (state === 'running') {
    mode = 'step';          // the slice loop stops at its next turn
    return;
  }
  if (state !== 'stepping') return;
  mode = 'step';
  state = 'running';
  const result = pg.step();
  TakeOutput();
  AfterResult(result, runNumber);
}

function Continue() {
  if (state !== 'stepping') return;
  RunSlices(runNumber);
}

// Ends the run at once, as Ctrl-C ends a native program.
function Stop() {
  if (!pg || !Active()) return;
  runNumber++;
  clearTimeout(pauseTimer);
  pauseTimer = 0;
  CancelLine();
  if (!live) {
    // Stopped while the data files were being read: the run never began.
    state = 'idle';
    UpdateButtons();
    SetStatus('Stopped before the run began.');
    CheckIfChanged();
    return;
  }
  pg.stop();
  TakeOutput();
  ConsoleNote('^C\n');
  Ended(true);
}

function Ended(stopped = false) {
  ConsoleFlush();
  live = false;
  const status = pg.status();
  state = 'idle';
  mode = 'run';
  UpdateButtons();
  const shown = status === 255 || status === -1 ? '255 (−1), a stream failure' : String(status);
  SetStatus(stopped ? `Stopped (status ${status === undefined ? StoppedStatus : status}).` : `Ended with status ${shown}.`);
  RefreshViews(false);
  MarkPcLine(0, false);
  SaveFiles();
  CheckIfChanged();
}

// --- failures of the module ----------------------------------------------------

// A failure inside the module (a trap of its WebAssembly code, or a broken
// promise of its interface) ends the run and replaces the instance, so that
// the next run starts on a fresh one. The data files stay in the store.
async function Crashed(error) {
  const message = error?.message ?? String(error);
  const inCheck = checking;
  checking = false;
  console.warn('The machine failed:', error);
  runNumber++;
  clearTimeout(pauseTimer);
  pauseTimer = 0;
  CancelLine();
  ConsoleFlush();
  ConsoleNote(`\n[The machine failed: ${message}]\n`);
  state = 'idle';
  mode = 'run';
  live = false;
  ForgetRun();
  pg = null;
  UpdateButtons();
  SetStatus(`The machine failed (${message}); starting a fresh one…`);
  try {
    pg = await createPlayground();
    SetStatus(`The machine failed (${message}). A fresh one is ready: Run starts again.`);
    // The findings of the source the run may have left behind; a source whose
    // check failed is checked again when it is edited.
    if (!inCheck) Guard(CheckIfChanged)();
  } catch (again) {
    SetStatus(`The machine failed (${message}) and cannot be started again: reload the page.`);
  }
  UpdateButtons();
}

// The event handler `fn` with failures of the module caught.
function Guard(fn) {
  return (...args) => {
    try {
      return fn(...args);
    } catch (error) {
      Crashed(error);
      return undefined;
    }
  };
}

// --- sources: examples, drafts, share links --------------------------------

async function LoadExamples() {
  try {
    const response = await fetch('examples/index.json');
    if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
    const names = await response.json();
    const select = $('example');
    for (const name of names) {
      const option = document.createElement('option');
      option.value = name;
      option.textContent = name;
      select.appendChild(option);
    }
  } catch (error) {
    $('example').disabled = true;
    $('example').title = `The examples could not be loaded: ${error.message}`;
  }
}

async function LoadExample() {
  const select = $('example');
  const name = select.value;
  if (!name) return;
  try {
    const response = await fetch(`examples/${encodeURIComponent(name)}`);
    if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
    const kept = ShowLoaded(await response.text(), null);
    SourceEdited();
    if (kept) ShowNotice(`Loaded the example ${name}. Your draft is kept until you edit or run the example.`, [BackToDraftButton()]);
    SetStatus(`Loaded ${name}.${name === 'counter.txt' ? ' It keeps its tally in data files: type 1 as the first run number.' : ''}`);
  } catch (error) {
    SetStatus(`The example ${name} could not be loaded: ${error.message}`);
  }
  select.value = '';
}

// Keeps the editor's source and build as the draft, unless they are a loaded
// program the user has not taken up yet.
function SaveDraft() {
  clearTimeout(draftTimer);
  draftTimer = 0;
  if (loadedSource !== null) return;
  keptDraft = { source: SourceText(), bits: String(Bits()) };
  try {
    localStorage.setItem(DraftKey, keptDraft.source);
    localStorage.setItem(BitsKey, keptDraft.bits);
    draftWarned = false;
  } catch (error) {
    // Full or forbidden storage: the draft stays in the page only, and the user hears of it once.
    if (!draftWarned) ShowNotice(`This source cannot be kept in the browser (${error.name}): it is lost when the page closes.`);
    draftWarned = true;
  }
}

// The draft as stored (another tab may have kept a newer one), else as kept here.
function ReadDraft() {
  try {
    const source = localStorage.getItem(DraftKey);
    if (source !== null) return { source, bits: localStorage.getItem(BitsKey) };
  } catch {
    // No storage: the draft kept in this page.
  }
  return keptDraft;
}

// The user takes up the loaded program (edits it, runs it, picks its build):
// from now on it is the draft.
function TakeUpLoaded() {
  if (loadedSource === null) return;
  loadedSource = null;
  SaveDraft();
}

// Puts a loaded program (and its build, when given) in the editor without
// touching the stored draft. Gives the draft it keeps, or null when there is
// none worth keeping apart (empty, or the same program): then the loaded
// program is the draft at once.
function ShowLoaded(source, bits) {
  if (draftTimer) SaveDraft();     // what was typed last is kept first
  const draft = ReadDraft();
  loadedSource = source;           // before SetSource, whose input event comes at once
  if (bits) $('bits').value = String(bits);
  SetSource(source, true);
  if (draft.source === null || draft.source.trim() === ''
      || (draft.source === source && (draft.bits === null || draft.bits === $('bits').value))) {
    TakeUpLoaded();
    return null;
  }
  return draft;
}

function BackToDraftButton() {
  return Button('Back to my draft', () => {
    const draft = ReadDraft();
    if (['8', '16', '32'].includes(draft.bits)) $('bits').value = draft.bits;
    SetSource(draft.source ?? '', true);
    SourceEdited();
    HideNotice();
  });
}

function SourceEdited() {
  if (loadedSource !== null && SourceText() !== loadedSource) loadedSource = null;
  if (loadedSource === null) {
    clearTimeout(draftTimer);
    draftTimer = setTimeout(SaveDraft, 300);
  }
  ScheduleCheck();
  if (sharedSource !== null && SourceText() !== sharedSource) {
    // The link no longer shows this source: a reload keeps the draft instead.
    sharedSource = null;
    history.replaceState(null, '', location.pathname + location.search);
  }
}

async function Share() {
  let fragment;
  try {
    fragment = await EncodeShare(Bits(), SourceText());
  } catch (error) {
    ShowNotice(`No link was made: ${error.message}.`);
    return;
  }
  const link = `${location.origin === 'null' ? '' : location.origin}${location.pathname}${location.search}#${fragment}`;
  history.replaceState(null, '', `#${fragment}`);
  sharedSource = SourceText();
  const field = document.createElement('input');
  field.value = link;
  field.readOnly = true;
  field.className = 'share-link';
  field.setAttribute('aria-label', 'Share link');
  let copied = false;
  try {
    await navigator.clipboard.writeText(link);
    copied = true;
  } catch {
    // No clipboard here (plain http, or no permission): the link is shown to copy by hand.
  }
  const size = `${link.length.toLocaleString('en')} characters${link.length > 65536 ? '; links this long do not open everywhere' : ''}`;
  ShowNotice(copied ? `Link copied (${size}):` : `Copy this link (${size}):`, [field]);
  field.focus();
  field.select();
}

async function LoadFromLink() {
  let shared;
  try {
    shared = await DecodeShare(location.hash);
  } catch (error) {
    ShowNotice(`This link cannot be opened: ${error.message}.`);
    return false;
  }
  if (!shared) return false;
  if (Active()) Stop();
  const kept = ShowLoaded(shared.source, shared.bits);
  sharedSource = shared.source;
  ScheduleCheck();
  if (kept) ShowNotice('Opened a shared program. Your draft is kept until you edit or run this one.', [BackToDraftButton()]);
  SetStatus(`Opened a shared program for machine${shared.bits}.`);
  return true;
}

async function LoadFirstSource() {
  let draft = null;
  try {
    draft = localStorage.getItem(DraftKey);
    const bits = localStorage.getItem(BitsKey);
    if (bits && ['8', '16', '32'].includes(bits)) $('bits').value = bits;
    keptDraft = { source: draft, bits };
  } catch {
    draft = null;
  }
  if (draft !== null) SetSource(draft, false);
  if (await LoadFromLink()) return;
  if (draft === null) {
    try {
      const response = await fetch('examples/hello.txt');
      if (response.ok) SetSource(await response.text(), false);
    } catch {
      // No examples: the editor starts empty.
    }
  }
}

// --- keys and wiring -----------------------------------------------------------

function OnKey(event) {
  if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
    event.preventDefault();
    Start('run');
  } else if (event.key === 'F10') {
    event.preventDefault();
    Step();
  } else if (event.key === 'F8') {
    event.preventDefault();
    Continue();
  }
}

// Ctrl+C in the console, with nothing selected, stops the run as in a terminal.
function OnConsoleKey(event) {
  if (event.key === 'c' && event.ctrlKey && !event.shiftKey && !event.altKey && Active()
      && String(window.getSelection()) === '') {
    event.preventDefault();
    Stop();
  }
}

function SelectTab(tab) {
  for (const other of document.querySelectorAll('[role="tab"]')) {
    const selected = other === tab;
    other.setAttribute('aria-selected', String(selected));
    other.tabIndex = selected ? 0 : -1;
    $(other.getAttribute('aria-controls')).hidden = !selected;
  }
  if (tab.id === 'tab-files') ShowFiles();
}

function OnTabKey(event) {
  const tabs = [...document.querySelectorAll('[role="tab"]')];
  const at = tabs.indexOf(event.target);
  const next = event.key === 'ArrowRight' ? at + 1 : event.key === 'ArrowLeft' ? at - 1 : null;
  if (next === null) return;
  event.preventDefault();
  const tab = tabs[(next + tabs.length) % tabs.length];
  SelectTab(tab);
  tab.focus();
}

function Wire() {
  InitEditor({ textarea: $('source'), gutter: $('gutter'), pcMark: $('pc-line'), gotoMark: $('goto-line') });
  InitConsole($('console'));
  InitMemory({ scroller: $('memory'), spacer: $('memory-spacer'), rows: $('memory-rows') });
  ShowMemory(null, 0, []);
  ShowProblemsMessage('Checking…', 'empty');
  ShowLabels([]);
  $('source').addEventListener('input', SourceEdited);
  $('bits').addEventListener('change', () => {
    loadedSource = null;       // a build picked for the loaded program takes it up
    SaveDraft();
    if (Active()) {
      SetStatus(`The next run uses machine${Bits()}.`);
      CheckNow();
      return;
    }
    ForgetRun();
    Guard(CheckNow)();
  });
  $('example').addEventListener('change', LoadExample);
  $('run').addEventListener('click', () => Start('run'));
  $('step').addEventListener('click', Guard(Step));
  $('continue').addEventListener('click', Guard(Continue));
  $('stop').addEventListener('click', Guard(Stop));
  $('share').addEventListener('click', Share);
  $('notice-close').addEventListener('click', HideNotice);
  $('console-clear').addEventListener('click', () => {
    if (!IsAskingLine()) ConsoleClear();
  });
  $('console-download').addEventListener('click', () => Download('console.txt', ConsoleTranscript(), 'text/plain'));
  $('console').addEventListener('keydown', Guard(OnConsoleKey));
  $('console').addEventListener('click', () => {
    if (String(window.getSelection()) === '') FocusLine();
  });
  $('listing-download').addEventListener('click', () => Download('piled.txt', $('listing').textContent, 'text/plain'));
  $('files-clear').addEventListener('click', ClearFiles);
  $('memory-goto-form').addEventListener('submit', OnGoTo);
  $('memory-follow').addEventListener('change', () => {
    if ($('memory-follow').checked) RefreshViews(false);
  });
  for (const tab of document.querySelectorAll('[role="tab"]')) {
    tab.addEventListener('click', () => SelectTab(tab));
    tab.addEventListener('keydown', OnTabKey);
  }
  document.addEventListener('keydown', Guard(OnKey));
  window.addEventListener('hashchange', LoadFromLink);
  window.addEventListener('pagehide', () => {
    SaveDraft();
    if (pg && Active()) Stop();
  });
}

async function Boot() {
  Wire();
  await Promise.all([LoadExamples(), LoadFirstSource()]);
  if (typeof createPlayground !== 'function') {
    SetStatus('The machine could not be loaded: playground.js is missing.');
    ShowProblemsMessage('Not checked: the machine could not be loaded.', 'failed');
    return;
  }
  try {
    pg = await createPlayground();
  } catch (error) {
    SetStatus(`The machine could not be loaded: ${error.message ?? error}`);
    ShowProblemsMessage('Not checked: the machine could not be loaded.', 'failed');
    return;
  }
  UpdateButtons();
  Guard(CheckNow)();
  SetStatus('Ready: Run (Ctrl+Enter) or Step (F10).');
  ShowFiles();
}

Boot();

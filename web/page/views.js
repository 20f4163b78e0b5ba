// The page's views of the machine and of the source: registers, memory,
// labels, the Problems list (the checks of the source as it is typed), the
// editor's analysis, and the data files.

import { SourceText, GoToLine, MarkPcLine, ShowFindings, ShowAnalysis, ApplyFix } from './editor.js';
import { ShowMemory, MarkMemory, FollowCell, CenterCell, Draw as DrawMemory, MemorySize, CellLine, SwapMemorySource } from './memory.js';
import { ResetPicture, LookAtRun, Draw as DrawPicture } from './picture.js';
import { ListDataFiles, DeleteDataFile, ClearDataFiles, RestoreDataFiles, SaveDataFiles, ForgetDataFileInFs, StorageProblem } from './files.js';
import { $, page, SetStatus, Bits, ShowNotice, Button, Download, Active } from './state.js';
import { Crashed, Guard } from './run.js';
import { RefreshDebugViews, ForgetDebugViews } from './debug.js';

const CheckDelayMilliseconds = 300;
const ListLimit = 1000;            // labels and findings listed; the rest are counted
const PictureEveryMilliseconds = 250;

let checkTimer = 0;
let checked = null;            // {source, bits} whose analysis the editor and the Problems list show, or null
let checking = false;          // a check is under way (a failure of the module then is the check's)
let checkMilliseconds = 0;     // how long the last check took: a long one is repeated less often
let lastLook = 0;              // when the picture last looked at the run

// --- the machine's views ----------------------------------------------------

function ShowText(id, text) {
  const element = $(id);
  element.textContent = text;
  element.title = `${text.length} characters`;
}

export function RefreshViews(reveal) {
  if (!page.pg || !page.started) return;
  if (page.frozen) {
    DrawMemory();
    DrawPicture();
    return;
  }
  const registers = page.pg.state();
  $('reg-pc').textContent = String(registers.pc);
  $('reg-a').textContent = String(registers.a);
  $('reg-b').textContent = String(registers.b);
  $('reg-c').textContent = String(registers.c);
  $('reg-steps').textContent = page.sliced ? '–' : String(registers.steps);
  $('reg-steps').title = page.sliced ? 'Steps are counted while stepping only' : '';
  $('reg-file').textContent = registers.dataFile === null || registers.dataFile === undefined ? 'none' : String(registers.dataFile);
  ShowText('reg-primary', registers.primary);
  ShowText('reg-secondary', registers.secondary);
  const stepping = page.state === 'stepping' || page.mode === 'step';
  const touched = stepping ? page.pg.touched() : [];
  MarkMemory(registers.pc, page.pg.instructionLength(registers.pc), touched);
  // The picture looks less often while the run goes on: a look at
  // machine32's memory takes some milliseconds.
  const now = performance.now();
  if (page.state !== 'running' || now - lastLook >= PictureEveryMilliseconds) {
    LookAtRun(page.pg, registers.pc, touched);
    lastLook = now;
  }
  if ($('memory-follow').checked) FollowCell(registers.pc);
  else DrawMemory();
  MarkPcLine(stepping ? page.pg.lineOf(registers.pc) : 0, reveal && stepping);
  RefreshDebugViews(registers, touched);
  page.lastViewRefresh = performance.now();
}

// Copies the ended run's memory and source lines, so that the views keep
// showing it when check() reuses the machine.
function FreezeViews() {
  if (!page.started || page.frozen || Active()) return;
  const size = MemorySize();
  const cells = page.pg.cells(0, size);
  const lines = new Int32Array(size);
  for (let cell = 0; cell < size; cell++) lines[cell] = page.pg.lineOf(cell);
  SwapMemorySource({ cells: (start, count) => cells.subarray(start, start + count), lineOf: (cell) => lines[cell] });
  page.frozen = true;
}

// Clears the views of the last run, whose machine another build replaces.
export function ForgetRun() {
  page.started = false;
  page.frozen = false;
  page.runLabels = [];
  ShowMemory(null, 0, []);
  ResetPicture(0, null);
  ShowLabels([]);
  MarkPcLine(0, false);
  for (const name of ['pc', 'a', 'b', 'c', 'steps']) $(`reg-${name}`).textContent = '0';
  $('reg-file').textContent = 'none';
  ShowText('reg-primary', '');
  ShowText('reg-secondary', '');
  ForgetDebugViews();
}

function MoreItem(count, what) {
  const item = document.createElement('li');
  item.className = 'empty';
  item.textContent = `… and ${count.toLocaleString('en')} more ${what}.`;
  return item;
}

export function ShowLabels(labels) {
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

export function GoToCell(cell) {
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
  const label = page.runLabels.find((entry) => entry.name.trim().toLowerCase() === name);
  return label ? label.cell : null;
}

export function OnGoTo(event) {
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

// --- problems -----------------------------------------------------------------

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
    if (finding.fix && finding.line > 0) {
      // The fix, as on the finding's hover in the editor; a source edited
      // since the check is checked again first, and the list with it.
      const fix = document.createElement('button');
      fix.type = 'button';
      fix.className = 'fix';
      fix.textContent = `Write ${finding.fix.text}`;
      fix.addEventListener('click', () => (IsChecked() ? ApplyFix(finding) : CheckNow()));
      item.appendChild(fix);
    }
    list.appendChild(item);
  }
  if (findings.length > ListLimit) list.appendChild(MoreItem(findings.length - ListLimit, 'findings'));
  if (findings.length === 0) list.innerHTML = '<li class="empty">No problems found.</li>';
  const errors = findings.filter((finding) => !finding.warning).length;
  $('problem-count').textContent = findings.length ? String(findings.length) : '';
  $('problem-count').className = `count${errors ? ' has-errors' : findings.length ? ' has-warnings' : ''}`;
  $('problems-note').hidden = true;
  $('problems').setAttribute('aria-busy', 'false');
}

// The Problems list when it has no findings to show: before the first check,
// or when the check failed ('failed').
export function ShowProblemsMessage(text, kind) {
  const list = $('problems');
  list.textContent = '';
  const item = document.createElement('li');
  item.className = kind;
  item.textContent = text;
  list.appendChild(item);
  $('problem-count').textContent = kind === 'failed' ? '!' : '';
  $('problem-count').className = `count${kind === 'failed' ? ' has-errors' : ''}`;
  $('problems-note').hidden = true;
  $('problems').setAttribute('aria-busy', 'false');
}

// The Problems list shows the findings of the editor's source, for the build chosen.
function IsChecked() {
  return checked !== null && checked.source === SourceText() && checked.bits === Bits();
}

// Checks the editor's source, or, during a run (which check() cannot
// interrupt), says that the findings shown are of an earlier source: the
// run's end checks it.
export function CheckNow() {
  clearTimeout(checkTimer);
  checkTimer = 0;
  if (!page.pg) return;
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
export function CheckAndShow(source) {
  checked = null;
  checking = true;
  let analysis;
  try {
    analysis = Check(source);
  } catch (error) {
    ShowProblemsMessage(`The source could not be checked: ${error?.message ?? error}`, 'failed');
    throw error;               // checking stays set for Crashed
  }
  checking = false;
  ShowProblems(analysis.findings);
  ShowAnalysis(source, analysis.spans, analysis.legend);
  ShowFindings(analysis.findings);
  checked = { source, bits: Bits() };
}

// After a run: the findings of the source as it is now, if it changed.
export function CheckIfChanged() {
  if (page.pg && !Active() && !IsChecked()) CheckNow();
}

// The core's analysis of source ({spans, findings}: analyse()); the machine
// it reuses is copied for the views first.
function Check(source) {
  FreezeViews();
  page.pg.select(Bits());
  const begin = performance.now();
  const analysis = page.pg.analyse(source);
  checkMilliseconds = performance.now() - begin;
  page.pg.takeOutput();
  return analysis;
}

// Whether the module's kept analysis is of the editor's text as it is:
// analysed now if it is not and no run holds the machine.
function Analysed() {
  if (!page.pg) return false;
  if (!IsChecked() && !Active()) Guard(CheckNow)();
  return IsChecked();
}

// The core's answers about the token at a line and column (bytes from 1)
// of the editor's text, for the editor's hovers and jumps; null when there
// is none, or the text is not analysed (edited during a run).
export function HoverAt(line, column) {
  return Analysed() ? page.pg.hover(line, column) : null;
}

export function LabelPlacesAt(line, column) {
  return Analysed() ? page.pg.labelPlaces(line, column) : null;
}

export function ScheduleCheck() {
  $('problems').setAttribute('aria-busy', 'true');
  clearTimeout(checkTimer);
  checkTimer = setTimeout(Guard(CheckNow), Math.max(CheckDelayMilliseconds, 4 * checkMilliseconds));
}

// --- data files ----------------------------------------------------------------

export async function ShowFiles() {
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
      if (page.pg && !Active()) ForgetDataFileInFs(page.pg.FS, name);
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

export async function ClearFiles() {
  if (Active()) return;
  await ClearDataFiles();
  if (page.pg) await RestoreDataFiles(page.pg.FS);
  $('file-view').hidden = true;
  await ShowFiles();
  SetStatus('Data files cleared.');
}

// Writes the run's data files to the store, one save at a time.
export function SaveFiles() {
  if (!page.pg) return page.saving;
  page.saving = page.saving.then(() => SaveDataFiles(page.pg.FS)).then((names) => {
    if (names.length) ShowFiles();
  }).catch((error) => ShowNotice(`The data files could not be saved: ${error.message}`));
  page.lastSave = performance.now();
  return page.saving;
}

// Cancels a check that waits for its time (a run is about to start).
export function CancelCheck() {
  clearTimeout(checkTimer);
  checkTimer = 0;
}

// Whether the module failed during a check; the check is over either way.
export function TakeCheckFailure() {
  const inCheck = checking;
  checking = false;
  return inCheck;
}

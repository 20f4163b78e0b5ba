// The run controller: starts a run, drives it in slices, steps it, feeds it
// console lines, stops it, and replaces the module when it fails.
//
// One module instance serves every run. A run is driven from this thread in
// slices of about SliceMilliseconds each (see RunSlices), and the page yields
// to the browser between slices (a MessageChannel task), so typing, scrolling
// and Stop are handled while a program runs, however long it runs. Stop works
// in every state but idle: it ends the run as Ctrl-C does, and the data
// files it wrote are kept.
//
// Debugging: a run that steps, or that starts with breakpoints or watches
// set, is run by the debugger's engine (page.pg.debug), which records every
// step so that Step back, Reverse continue and the timeline can go back; a
// plain Run goes on the fast sliced run (page.pg.run) and turns to the
// engine when Step is pressed or a breakpoint or watch is set during it.
// Both print exactly what the native program prints. The engine never runs
// the stop instruction: a debugged run stops there (Step back can still go
// back), and Step or Continue then ends it as the sliced run does; a
// Continue that reaches it goes on to the end.

import { SourceText, GoToLine, MarkPcLine, BreakpointLines } from './editor.js';
import { ConsoleWrite, Flush as ConsoleFlush, ConsoleLink, ConsoleNote, ConsoleClear, AskLine, CancelLine } from './console.js';
import { ShowMemory } from './memory.js';
import { ResetPicture } from './picture.js';
import { RestoreDataFiles } from './files.js';
import { $, page, SetStatus, Bits, ShowNotice, Active, UpdateButtons } from './state.js';
import { RefreshViews, ForgetRun, ShowLabels, CheckAndShow, CheckIfChanged, SaveFiles, CancelCheck, TakeCheckFailure } from './views.js';
import { TakeUpLoaded } from './sources.js';
import { ApplyStops, ForgetDebugViews } from './debug.js';

const SliceMilliseconds = 10;
const WorstCallInstructions = 5e8;
const ViewRefreshMilliseconds = 100;
const SaveEveryMilliseconds = 2000;
const StoppedStatus = 130;
const BackSliceSteps = 200000;  // steps undone in one task of Reverse continue

let runNumber = 0;             // counts starts, so that a stale slice loop or timer stops
// The budget of the next pg.run call (memory cells), adapted to its time. It
// starts at no power of two: doubled from 65,536, a loop paying for two
// cells a pass would add a multiple of 65,536 to its counter between two
// views, and machine16's registers would seem to stand still.
let budget = 60000;
let stepBudget = 10000;        // the same for the engine's runs forward, in steps
let pauseTimer = 0;
let runBits = 16;              // the build of the current or last run
let live = false;              // the module's run is going on (started and not ended)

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

function TakeOutput() {
  ConsoleWrite(page.pg.takeOutput());
}

export const Start = GuardAsync(StartUnguarded);

async function StartUnguarded(startMode) {
  if (!page.pg) return;
  if (Active()) Stop();
  TakeUpLoaded();
  CancelCheck();
  const number = ++runNumber;
  page.mode = startMode;
  runBits = Bits();
  page.state = 'running';
  UpdateButtons();
  SetStatus('Starting…');
  ConsoleClear();
  await page.saving;
  try {
    await RestoreDataFiles(page.pg.FS);
  } catch (error) {
    ShowNotice(`The data files could not be read: ${error.message}`);
  }
  if (number !== runNumber) return;
  const source = SourceText();
  CheckAndShow(source);
  page.pg.select(runBits);
  const runnable = page.pg.start(source);
  page.started = true;
  page.frozen = false;
  page.sliced = false;
  page.debugging = page.mode === 'step' || BreakpointLines().length > 0 || page.watches.length > 0;
  page.furthest = 0;
  page.atStop = false;
  live = runnable;
  WriteStartOutput(page.pg.takeOutput(), page.pg.messages());
  $('listing').textContent = page.pg.listing();
  page.runLabels = page.pg.labels();
  ShowLabels(page.runLabels);
  ShowMemory(page.pg, page.pg.memorySize(), page.runLabels);
  ResetPicture(page.pg.memorySize(), page.pg);
  if (runnable) ApplyStops();
  else ForgetDebugViews();
  if (!runnable) {
    Ended();
    return;
  }
  if (page.mode === 'step') {
    page.state = 'stepping';
    SetStatus('Stopped before the first instruction: Step or Continue.');
    UpdateButtons();
    RefreshViews(true);
    return;
  }
  RefreshViews(false);
  // continuing: a breakpoint on the first instruction stops the run before it.
  if (page.debugging) DebugSlices(number, true);
  else RunSlices(number);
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
// A slice is one task of about SliceMilliseconds, made of page.pg.run calls. One
// call runs through about budget memory cells (paid when a jump is taken or
// PC wraps, so a call goes past its budget by at most one straight run of
// memory), and the budget adapts to the time the calls take, up to
// WorstCallInstructions: a program that turns from a tight loop to a long
// straight run (into empty memory, say) still hears Stop within a second.
const RunSlices = GuardAsync(RunSlicesUnguarded);

// One slice of about SliceMilliseconds: call(budget) again until done(its
// answer) or the time is up, the budget adapted to the time each call takes,
// up to WorstCallInstructions. Gives the last answer, the budget for the
// next slice, and the time at its end.
function TimedSlice(call, done, budget) {
  const sliceBegin = performance.now();
  let now = sliceBegin;
  let answer;
  do {
    answer = call(budget);
    const spent = performance.now() - now;
    now += spent;
    if (spent > SliceMilliseconds) budget = Math.max(1, Math.floor(budget * SliceMilliseconds / 2 / spent));
    else if (spent < SliceMilliseconds / 4) budget = Math.min(WorstCallInstructions, budget * 2);
  } while (!done(answer) && now - sliceBegin < SliceMilliseconds);
  return { answer, budget, now };
}

// Between two slices of a run: the views and the data files, now and then.
function BetweenSlices(now) {
  if (now - page.lastViewRefresh > ViewRefreshMilliseconds) RefreshViews(false);
  if (now - page.lastSave > SaveEveryMilliseconds) SaveFiles();
}

async function RunSlicesUnguarded(number) {
  page.state = 'running';
  page.mode = 'run';
  if (!page.atStop) page.sliced = true;
  UpdateButtons();
  SetStatus('Running…');
  MarkPcLine(0, false);
  budget = Math.min(budget, WorstCallInstructions);
  while (number === runNumber && page.state === 'running' && page.mode === 'run' && (!page.debugging || page.atStop)) {
    const slice = TimedSlice((cells) => page.pg.run(cells), (result) => result !== 'budget', budget);
    budget = slice.budget;
    TakeOutput();
    if (slice.answer !== 'budget') {
      AfterResult(slice.answer, number);
      return;
    }
    BetweenSlices(slice.now);
    await NextTask();
  }
  // Step was pressed while running: stay at this instruction, from where
  // the engine records the steps.
  if (number === runNumber && page.state === 'running' && page.mode === 'step') {
    page.debugging = true;
    page.state = 'stepping';
    SetStatus('Interrupted: Step or Continue.');
    UpdateButtons();
    RefreshViews(true);
    return;
  }
  // A breakpoint or watch was set while running: the engine goes on.
  if (number === runNumber && page.state === 'running' && page.mode === 'run' && page.debugging && !page.atStop) DebugSlices(number, false);
}

// The engine's run forward in slices, as RunSlices runs the fast one, with
// a budget of steps; continuing for every slice but the first.
const DebugSlices = GuardAsync(DebugSlicesUnguarded);

async function DebugSlicesUnguarded(number, continuing) {
  page.state = 'running';
  page.mode = 'run';
  page.atStop = false;
  UpdateButtons();
  SetStatus('Running (recording the steps)…');
  MarkPcLine(0, false);
  const forward = (steps) => {
    const outcome = page.pg.debug(false, steps, continuing);
    continuing = true;
    return outcome;
  };
  while (number === runNumber && page.state === 'running' && page.mode === 'run') {
    const slice = TimedSlice(forward, (outcome) => outcome.stop !== 'steps', stepBudget);
    stepBudget = slice.budget;
    TakeOutput();
    if (slice.answer.stop !== 'steps') {
      AfterDebug(slice.answer, number);
      return;
    }
    BetweenSlices(slice.now);
    await NextTask();
  }
  if (number === runNumber && page.state === 'running' && page.mode === 'step') {
    page.state = 'stepping';
    Stepping('Interrupted');
  }
}

// Reverse continue: the engine's run backward in slices, until a
// breakpoint, a watch, the start of the history or a step that cannot be
// undone.
const BackSlices = GuardAsync(BackSlicesUnguarded);

async function BackSlicesUnguarded(number) {
  page.state = 'running';
  page.mode = 'back';
  page.atStop = false;
  UpdateButtons();
  SetStatus('Going back…');
  while (number === runNumber && page.state === 'running' && page.mode === 'back') {
    const outcome = page.pg.debug(true, BackSliceSteps, false);
    if (outcome.stop !== 'steps') {
      AfterDebug(outcome, number, true);
      return;
    }
    RefreshViews(false);
    await NextTask();
  }
  if (number === runNumber && page.state === 'running') {
    page.state = 'stepping';
    page.mode = 'step';
    Stepping('Interrupted');
  }
}

function LineText(cell) {
  const line = page.pg.lineOf(cell);
  return line > 0 ? `line ${line}` : `cell ${cell}`;
}

function LabelOf(cell) {
  return page.runLabels.find((entry) => entry.cell === cell)?.name ?? `cell ${cell}`;
}

// Handles what the engine answered (page.pg.debug or page.pg.seek).
function AfterDebug(outcome, number, backward = false) {
  ConsoleFlush();
  if (outcome.stop === 'ended') {
    Ended();
    return;
  }
  const registers = page.pg.state();
  page.furthest = Math.max(page.furthest, registers.steps);
  const at = LineText(registers.pc);
  switch (outcome.stop) {
    case 'line':
      WaitForLine(number);
      return;
    case 'pause':
      Pause(outcome.pauseMs, number, () => DebugSlices(number, true));
      return;
    case 'stopInstruction':
      page.atStop = true;
      // Continue goes on to the run's end as the sliced run does; Step stays.
      if (page.mode === 'run') {
        RunSlices(number);
        return;
      }
      Stepping(`At the stop instruction (${at})`, 'Step back goes back, Step or Continue ends the run.');
      return;
    case 'breakpoint':
      Stepping(`Breakpoint at ${at}`);
      return;
    case 'watch': {
      const { cell, pc, before, after } = outcome.change;
      Stepping(backward ? `Watch ${LabelOf(cell)}: back to ${before} from ${after}, undoing ${LineText(pc)}`
        : `Watch ${LabelOf(cell)}: ${before} → ${after}, written at ${LineText(pc)}`);
      return;
    }
    case 'historyStart':
      Stepping(registers.steps === 0 ? 'At the start of the run' : 'No earlier step is kept', 'nothing to go back to.');
      return;
    case 'barrier': {
      const { pc, input } = outcome.barrier;
      Stepping(`Cannot go back past ${LineText(pc)}`, `it ${input ? 'read a console line' : 'used a data file'}, which cannot be undone.`);
      return;
    }
    default:
      Stepping();
  }
}

// The program's pause of milliseconds, waited on the page's timer; then a
// run goes on with resume(), a step stops.
function Pause(milliseconds, number, resume) {
  page.state = 'pause';
  UpdateButtons();
  SetStatus(`Pausing ${milliseconds} ms…`);
  RefreshViews(page.mode === 'step');
  pauseTimer = setTimeout(Guard(() => {
    pauseTimer = 0;
    if (number !== runNumber || page.state !== 'pause') return;
    if (page.mode === 'run') resume();
    else Stepping();
  }), milliseconds);
}

// Handles what page.pg.run or page.pg.step answered, in the current page.mode.
function AfterResult(result, number) {
  ConsoleFlush();
  if (result === 'ended') {
    Ended();
  } else if (result === 'line') {
    WaitForLine(number);
  } else if (result === 'pause') {
    Pause(page.pg.pauseMs(), number, () => RunSlices(number));
  } else if (page.mode === 'step') {
    Stepping();
  } else {
    RunSlices(number);
  }
}

// The run waits for the user, with a sentence of why before the step number.
function Stepping(why = '', then = 'Step or Continue.') {
  page.state = 'stepping';
  page.mode = 'step';
  page.debugging = true;
  UpdateButtons();
  const step = `step ${page.pg.state().steps}`;
  SetStatus(why ? `${why}, ${step}: ${then}` : `Step ${page.pg.state().steps}: ${then}`);
  RefreshViews(true);
}

const WaitForLine = GuardAsync(WaitForLineUnguarded);

async function WaitForLineUnguarded(number) {
  page.state = 'line';
  UpdateButtons();
  SetStatus('Waiting for a console line: type it in the console and press Enter.');
  RefreshViews(page.mode === 'step');
  const line = await AskLine();
  if (line === null || number !== runNumber || page.state !== 'line') return;
  page.pg.feedLine(line);
  if (page.debugging && !page.atStop) {
    // PC is still on the read, where the run has stopped already.
    if (page.mode === 'run') {
      DebugSlices(number, false);
    } else {
      page.state = 'running';
      const outcome = page.pg.debug(false, 1, false);
      TakeOutput();
      AfterDebug(outcome, number);
    }
  } else if (page.mode === 'run') {
    RunSlices(number);
  } else {
    page.state = 'running';
    const result = page.pg.step();
    TakeOutput();
    AfterResult(result, number);
  }
}

export function Step() {
  if (!page.pg) return;
  if (!Active()) {
    Start('step');
    return;
  }
  if (page.state === 'running') {
    page.mode = 'step';          // the slice loop stops at its next turn
    return;
  }
  if (page.state !== 'stepping') return;
  page.mode = 'step';
  page.state = 'running';
  if (page.atStop) {
    // The stop instruction: the sliced run ends the run.
    const result = page.pg.step();
    TakeOutput();
    AfterResult(result, runNumber);
    return;
  }
  const outcome = page.pg.debug(false, 1, false);
  TakeOutput();
  AfterDebug(outcome, runNumber);
}

export function Continue() {
  if (page.state !== 'stepping') return;
  if (page.atStop) {
    RunSlices(runNumber);
  } else {
    DebugSlices(runNumber, false);
  }
}

// Going back is for a debugged run that waits: at a step, or for a line
// (which is then not read).
function CanGoBack() {
  return page.pg !== null && page.debugging && (page.state === 'stepping' || (page.state === 'line' && !page.atStop));
}

function LeaveLine() {
  if (page.state === 'line') CancelLine();
}

export function StepBack() {
  if (!CanGoBack()) return;
  LeaveLine();
  page.mode = 'step';
  page.atStop = false;
  const outcome = page.pg.debug(true, 1, false);
  AfterDebug(outcome, runNumber, true);
}

export function ReverseContinue() {
  if (!CanGoBack()) return;
  LeaveLine();
  BackSlices(runNumber);
}

// The timeline dragged to a step: the machine goes there, back or forward
// again over the steps it has undone.
export function GoToStep(step) {
  if (!CanGoBack() || step === page.pg.state().steps) return;
  LeaveLine();
  page.mode = 'step';
  page.atStop = false;
  const outcome = page.pg.seek(step);
  TakeOutput();
  AfterDebug(outcome, runNumber);
}

// A breakpoint or watch set: a plain run turns to the engine, which stops at them.
export function StopsChanged() {
  if (Active()) page.debugging = true;
}

// Ends the run at once, as Ctrl-C ends a native program.
export function Stop() {
  if (!page.pg || !Active()) return;
  runNumber++;
  clearTimeout(pauseTimer);
  pauseTimer = 0;
  CancelLine();
  if (!live) {
    // Stopped while the data files were being read: the run never began.
    page.state = 'idle';
    UpdateButtons();
    SetStatus('Stopped before the run began.');
    CheckIfChanged();
    return;
  }
  page.pg.stop();
  TakeOutput();
  ConsoleNote('^C\n');
  Ended(true);
}

function Ended(stopped = false) {
  ConsoleFlush();
  live = false;
  const status = page.pg.status();
  page.state = 'idle';
  page.mode = 'run';
  page.atStop = false;
  UpdateButtons();
  const shown = status === 255 || status === -1 ? '255 (−1), a stream failure' : String(status);
  SetStatus(stopped ? `Stopped (status ${status === undefined ? StoppedStatus : status}).` : `Ended with status ${shown}.`);
  RefreshViews(false);
  MarkPcLine(0, false);
  SaveFiles();
  CheckIfChanged();
}

// --- failures of the module --------------------------------------------------

// A failure inside the module (a trap of its WebAssembly code, or a broken
// promise of its interface) ends the run and replaces the instance, so that
// the next run starts on a fresh one. The data files stay in the store.
export async function Crashed(error) {
  const message = error?.message ?? String(error);
  const inCheck = TakeCheckFailure();
  console.warn('The machine failed:', error);
  runNumber++;
  clearTimeout(pauseTimer);
  pauseTimer = 0;
  CancelLine();
  ConsoleFlush();
  ConsoleNote(`\n[The machine failed: ${message}]\n`);
  page.state = 'idle';
  page.mode = 'run';
  live = false;
  ForgetRun();
  page.pg = null;
  UpdateButtons();
  SetStatus(`The machine failed (${message}); starting a fresh one…`);
  try {
    page.pg = await createPlayground();
    SetStatus(`The machine failed (${message}). A fresh one is ready: Run starts again.`);
    // The findings of the source the run may have left behind; a source whose
    // check failed is checked again when it is edited.
    if (!inCheck) Guard(CheckIfChanged)();
  } catch (again) {
    SetStatus(`The machine failed (${message}) and cannot be started again: reload the page.`);
  }
  UpdateButtons();
}

// The run's asynchronous step fn with failures of the module caught.
function GuardAsync(fn) {
  return async (...args) => {
    try {
      await fn(...args);
    } catch (error) {
      Crashed(error);
    }
  };
}

// The event handler `fn` with failures of the module caught.
export function Guard(fn) {
  return (...args) => {
    try {
      return fn(...args);
    } catch (error) {
      Crashed(error);
      return undefined;
    }
  };
}

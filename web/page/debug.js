// The page's debugging views and stops: breakpoints toggled in the editor's
// gutter, watches on labels, the timeline over the kept history and the
// list of the cells the last step used that the memory view does not show.
// The stepping itself (forward, back, to a step of the timeline) is the
// debugger's engine in the module; run.js drives it.
//
// Breakpoints are kept as source lines (the editor's gutter marks, which
// follow their lines' text as lines are added or removed above them) and
// watches as label names (page.watches), so that they stay from one run
// to the next;
// each start puts them into that run's engine (ApplyStops): a breakpoint on
// the first code line from its line on, a watch on its label's cell.

import { ShowBreakpoints, BreakpointLines } from './editor.js';
import { CenterCell, CellShown } from './memory.js';
import { $, page, SetStatus, Active, Button } from './state.js';

let breakCells = new Map();    // line -> the cell of its breakpoint in the current run

// The run is one whose engine takes breakpoints and watches.
function Live() {
  return page.pg !== null && Active() && page.started && !page.frozen;
}

function LabelCell(name) {
  const wanted = name.trim().toLowerCase();
  return page.runLabels.find((entry) => entry.name.trim().toLowerCase() === wanted)?.cell;
}

// Puts the breakpoints and watches into a run just started.
export function ApplyStops() {
  breakCells = new Map();
  const lines = new Set();
  for (const line of BreakpointLines().sort((x, y) => x - y)) {
    const found = page.pg.codeCellOfLine(line);
    if (!found) continue;
    lines.add(found.line);
    breakCells.set(found.line, found.cell);
    page.pg.setBreakpoint(found.cell, true);
  }
  ShowBreakpoints([...lines]);
  for (const name of page.watches) {
    const cell = LabelCell(name);
    if (cell !== undefined) page.pg.setWatch(cell, true);
  }
  FillLabelChoices();
  ShowWatches();
}

// A click in the editor's gutter: the line's breakpoint on or off. During a
// run a breakpoint goes on the first code line from the line on.
export function ToggleBreakpoint(line) {
  const lines = new Set(BreakpointLines());
  if (lines.has(line)) {
    lines.delete(line);
    if (Live() && breakCells.has(line)) page.pg.setBreakpoint(breakCells.get(line), false);
    breakCells.delete(line);
  } else if (Live()) {
    const found = page.pg.codeCellOfLine(line);
    if (!found) {
      SetStatus(`No code on line ${line} or after it: no breakpoint.`);
      return;
    }
    lines.add(found.line);
    breakCells.set(found.line, found.cell);
    page.pg.setBreakpoint(found.cell, true);
  } else {
    lines.add(line);
  }
  ShowBreakpoints([...lines]);
  page.onStopsChanged?.();
}

export function AddWatch(event) {
  event.preventDefault();
  const input = $('watch-name');
  const name = input.value.trim().replace(/^\|/, '').replace(/\|$/, '').trim();
  if (name === '') return;
  if (Live() && LabelCell(name) === undefined) {
    input.setAttribute('aria-invalid', 'true');
    SetStatus(`No label "${name}" in this run: a watch is on a label.`);
    return;
  }
  input.removeAttribute('aria-invalid');
  input.value = '';
  if (!page.watches.some((each) => each.toLowerCase() === name.toLowerCase())) {
    page.watches.push(name);
    if (Live()) page.pg.setWatch(LabelCell(name), true);
  }
  ShowWatches();
  page.onStopsChanged?.();
}

function RemoveWatch(name) {
  page.watches = page.watches.filter((each) => each !== name);
  const cell = Live() ? LabelCell(name) : undefined;
  // Another watch on a label of the same cell keeps the cell watched.
  if (cell !== undefined && !page.watches.some((each) => LabelCell(each) === cell)) page.pg.setWatch(cell, false);
  ShowWatches();
}

function FillLabelChoices() {
  const list = $('watch-labels');
  list.textContent = '';
  for (const { name } of page.runLabels.slice(0, 1000)) {
    const option = document.createElement('option');
    option.value = name;
    list.appendChild(option);
  }
}

// The watches with their values now (during a run).
export function ShowWatches() {
  const list = $('watches');
  list.textContent = '';
  for (const name of page.watches) {
    const item = document.createElement('li');
    const cell = page.started ? LabelCell(name) : undefined;
    const value = document.createElement('output');
    value.setAttribute('aria-label', `Watch ${name}`);
    if (cell === undefined) {
      value.textContent = page.started ? 'not a label of this run' : '–';
    } else {
      value.textContent = page.frozen || !Active() ? '–' : String(page.pg.cells(cell, 1)[0]);
      value.title = `cell ${cell}`;
    }
    const remove = Button('×', () => RemoveWatch(name));
    remove.setAttribute('aria-label', `Remove the watch on ${name}`);
    item.append(`${name} = `, value, ' ', remove);
    list.appendChild(item);
  }
}

// The timeline: the steps the history keeps, up to the furthest step the
// run has reached; its handle at the step the machine is at.
function ShowTimeline(registers) {
  const slider = $('timeline');
  const debugging = page.debugging && Active() && !page.frozen;
  const step = registers ? registers.steps : 0;
  slider.min = String(debugging ? step - registers.history : 0);
  slider.max = String(debugging ? Math.max(page.furthest, step) : 0);
  slider.value = String(step);
  slider.disabled = !debugging || (page.state !== 'stepping' && page.state !== 'line');
  $('timeline-step').textContent = debugging ? `step ${step}` : '';
}

// The cells the last step read or wrote that the memory view does not show,
// each a button that brings it into view.
function ShowTouched(touched) {
  const holder = $('touched');
  holder.textContent = '';
  const hidden = touched.filter(({ cell }) => !CellShown(cell));
  holder.hidden = hidden.length === 0;
  if (hidden.length === 0) return;
  holder.append('Out of view: ');
  for (const { cell, before, after } of hidden) {
    const label = page.runLabels.find((entry) => entry.cell === cell)?.name;
    const change = before === after ? `${after}, read` : `${before} → ${after}, written`;
    const button = Button(`${cell}${label ? ` ${label}` : ''}: ${change}`, () => {
      $('memory-follow').checked = false;
      CenterCell(cell);
      ShowTouched(touched);
    });
    button.setAttribute('aria-label', `Show cell ${cell}`);
    holder.append(button, ' ');
  }
}

// The debugging views after the other views (the memory view scrolled).
export function RefreshDebugViews(registers, touched) {
  ShowTimeline(registers);
  ShowWatches();
  ShowTouched(touched);
}

// Before a run and after one: nothing of the last run's stops is shown.
export function ForgetDebugViews() {
  ShowTimeline(null);
  ShowTouched([]);
  ShowWatches();
}

// The playground page: wires the editor, the console, the machine's views,
// the data files and share links to the WebAssembly module, and boots.
//
// The parts: state.js (the state they share), views.js (the machine, the
// Problems list, labels, data files), run.js (the run controller), debug.js
// (breakpoints, watches, the timeline, the cells a step used) and
// sources.js (examples, lessons, drafts, share links); the editor (editor.js
// on CodeMirror, markdown.js), the console (console.js), the memory view
// (memory.js) and its picture (picture.js). A page that is closed or
// reloaded while a run goes on writes its data files out (pg.stop on
// 'pagehide').

import { InitEditor, OnBreakpointClick } from './editor.js';
import { InitConsole, ConsoleClear, ConsoleTranscript, IsAskingLine, FocusLine } from './console.js';
import { InitMemory, ShowMemory } from './memory.js';
import { InitPicture } from './picture.js';
import { $, page, SetStatus, Bits, HideNotice, Download, Active, UpdateButtons } from './state.js';
import { RefreshViews, ForgetRun, ShowLabels, GoToCell, OnGoTo, ShowProblemsMessage, CheckNow, ShowFiles, ClearFiles, HoverAt, LabelPlacesAt } from './views.js';
import { Start, Step, Continue, Stop, StepBack, ReverseContinue, GoToStep, StopsChanged, Guard } from './run.js';
import { ToggleBreakpoint, AddWatch, ForgetDebugViews } from './debug.js';
import { LoadExamples, LoadExample, LoadLessons, OpenLesson, CloseLesson, SaveDraft, SourceEdited, Share, LoadFromLink, LoadFirstSource, BuildPicked } from './sources.js';

// The page's keys, from anywhere on the page (the editor included, which
// sees them after the page): Run Ctrl+Enter, Step F10, Continue F8, Step
// back Shift+F10, Reverse continue Shift+F8, Stop Shift+F5.
function OnKey(event) {
  const action = event.key === 'Enter' && (event.ctrlKey || event.metaKey) ? () => Start('run')
    : event.key === 'F10' && !event.shiftKey ? Step
    : event.key === 'F8' && !event.shiftKey ? Continue
    : event.key === 'F10' && event.shiftKey ? StepBack
    : event.key === 'F8' && event.shiftKey ? ReverseContinue
    : event.key === 'F5' && event.shiftKey ? Stop
    : null;
  if (!action) return;
  event.preventDefault();
  event.stopPropagation();
  action();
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
  InitEditor({ host: $('editor'), onEdit: SourceEdited, hover: HoverAt, labelPlaces: LabelPlacesAt });
  InitConsole($('console'));
  InitMemory({ scroller: $('memory'), spacer: $('memory-spacer'), rows: $('memory-rows') });
  ShowMemory(null, 0, []);
  InitPicture({ canvas: $('picture'), onPick: GoToCell, zoomIn: $('picture-zoom-in'), zoomOut: $('picture-zoom-out'), zoomLabel: $('picture-where') });
  ShowProblemsMessage('Checking…', 'empty');
  ShowLabels([]);
  $('bits').addEventListener('change', () => {
    BuildPicked();
    if (Active()) {
      SetStatus(`The next run uses machine${Bits()}.`);
      CheckNow();
      return;
    }
    ForgetRun();
    Guard(CheckNow)();
  });
  $('example').addEventListener('change', LoadExample);
  $('learn').addEventListener('change', OpenLesson);
  $('lesson-close').addEventListener('click', CloseLesson);
  $('run').addEventListener('click', () => Start('run'));
  $('step').addEventListener('click', Guard(Step));
  $('continue').addEventListener('click', Guard(Continue));
  $('stop').addEventListener('click', Guard(Stop));
  $('back').addEventListener('click', Guard(StepBack));
  $('reverse').addEventListener('click', Guard(ReverseContinue));
  $('timeline').addEventListener('input', Guard(() => GoToStep(Number($('timeline').value))));
  OnBreakpointClick(Guard(ToggleBreakpoint));
  $('watch-form').addEventListener('submit', Guard(AddWatch));
  page.onStopsChanged = StopsChanged;
  ForgetDebugViews();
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
  window.addEventListener('keydown', Guard(OnKey), true);
  window.addEventListener('hashchange', LoadFromLink);
  window.addEventListener('pagehide', () => {
    SaveDraft();
    if (page.pg && Active()) Stop();
  });
}

async function Boot() {
  Wire();
  // The module has been loading since boot.js; the examples, the lessons
  // and the first source load meanwhile.
  const loading = window.playgroundLoading ?? null;
  await Promise.all([LoadExamples(), LoadLessons(), LoadFirstSource()]);
  if (!loading) {
    SetStatus('The machine could not be loaded: playground.js is missing.');
    ShowProblemsMessage('Not checked: the machine could not be loaded.', 'failed');
    return;
  }
  try {
    page.pg = await loading;
  } catch (error) {
    SetStatus(`The machine could not be loaded: ${error.message ?? error}`);
    ShowProblemsMessage('Not checked: the machine could not be loaded.', 'failed');
    return;
  }
  UpdateButtons();
  Guard(CheckNow)();
  SetStatus('Ready: Run (Ctrl+Enter) or Step (F10).');
  performance.mark('playground-ready');
  ShowFiles();
}

Boot();

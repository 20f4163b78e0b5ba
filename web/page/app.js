// The playground page: wires the editor, the console, the machine's views,
// the data files and share links to the WebAssembly module, and boots.
//
// The parts: state.js (the state they share), views.js (the machine, the
// Problems list, labels, data files), run.js (the run controller) and
// sources.js (examples, drafts, share links). A page that is closed or
// reloaded while a run goes on writes its data files out (pg.stop on
// 'pagehide').

import { InitEditor } from './editor.js';
import { InitConsole, ConsoleClear, ConsoleTranscript, IsAskingLine, FocusLine } from './console.js';
import { InitMemory, ShowMemory } from './memory.js';
import { $, page, SetStatus, Bits, HideNotice, Download, Active, UpdateButtons } from './state.js';
import { RefreshViews, ForgetRun, ShowLabels, OnGoTo, ShowProblemsMessage, CheckNow, ShowFiles, ClearFiles } from './views.js';
import { Start, Step, Continue, Stop, Guard } from './run.js';
import { LoadExamples, LoadExample, SaveDraft, SourceEdited, Share, LoadFromLink, LoadFirstSource, BuildPicked } from './sources.js';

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
  $('source').addEventListener('input', SourceEdited);
  InitConsole($('console'));
  InitMemory({ scroller: $('memory'), spacer: $('memory-spacer'), rows: $('memory-rows') });
  ShowMemory(null, 0, []);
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
    if (page.pg && Active()) Stop();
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
    page.pg = await createPlayground();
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

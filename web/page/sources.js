// Where the editor's source comes from: the examples, the tutorial's
// lessons (the Learn menu: a lesson's program in the editor, its text from
// docs/tutorial.md beside it), the draft kept in local storage, and share
// links.
//
// The editor's source and build are kept in local storage as the draft as
// they are typed. A program the page loads over the draft (a share link, an
// example) leaves the stored draft as it is until the user edits or runs
// that program (ShowLoaded, TakeUpLoaded), so that closing the page never
// loses the draft.

import { SourceText, SetSource } from './editor.js';
import { EncodeShare, DecodeShare } from './share.js';
import { $, SetStatus, Bits, ShowNotice, HideNotice, Button, Active } from './state.js';
import { ScheduleCheck } from './views.js';
import { Stop } from './run.js';
import { MarkdownToDom } from './markdown.js';

const DraftKey = 'machine-playground.draft';
const BitsKey = 'machine-playground.bits';

let draftTimer = 0;
let draftWarned = false;       // the user was told that the draft cannot be kept
let keptDraft = { source: null, bits: null }; // the draft as last kept, also where storage fails
// A program the page put in the editor over the draft (a share link, an
// example), while the user has neither edited nor run it: the stored draft
// stays as it was, so that closing the page loses nothing.
let loadedSource = null;
let sharedSource = null;       // the source loaded from the link, while unedited

export async function LoadExamples() {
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

export async function LoadExample() {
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

// --- the tutorial's lessons -------------------------------------------------

let lessons = [];              // learn/lessons.json: [{title, anchor, files}]
let tutorial = null;           // the text of learn/tutorial.md, once fetched

async function Fetched(path) {
  const response = await fetch(path);
  if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
  return response;
}

export async function LoadLessons() {
  try {
    lessons = await (await Fetched('learn/lessons.json')).json();
    const select = $('learn');
    lessons.forEach((lesson, index) => {
      const option = document.createElement('option');
      option.value = String(index);
      option.textContent = `${index + 1}. ${lesson.title}`;
      select.appendChild(option);
    });
  } catch (error) {
    $('learn').disabled = true;
    $('learn').title = `The lessons could not be loaded: ${error.message}`;
  }
}

// A heading's anchor as the tutorial's links name it: "1. Your first
// program" is "1-your-first-program".
function Anchor(heading) {
  return heading.trim().toLowerCase().replace(/[^a-z0-9\- ]/g, '').replace(/ /g, '-');
}

// The text of a lesson: its section of the tutorial, from below its
// heading to the next heading of its level.
function LessonText(markdown, lesson) {
  const lines = markdown.split('\n');
  const start = lines.findIndex((line) => line.startsWith('## ') && Anchor(line.slice(3)) === lesson.anchor);
  if (start === -1) return 'The text of this lesson is missing from the tutorial.';
  let end = start + 1;
  while (end < lines.length && !lines[end].startsWith('## ')) end++;
  return lines.slice(start + 1, end).join('\n');
}

// Puts one of a lesson's programs in the editor, as an example is.
async function OpenLessonFile(lesson, name) {
  try {
    const kept = ShowLoaded(await (await Fetched(`learn/${encodeURIComponent(name)}`)).text(), null);
    SourceEdited();
    if (kept) ShowNotice(`Opened ${name} of the lesson. Your draft is kept until you edit or run it.`, [BackToDraftButton()]);
    SetStatus(`Opened ${name}: ${lesson.title}.`);
  } catch (error) {
    SetStatus(`The lesson's program ${name} could not be loaded: ${error.message}`);
  }
}

// Opens the lesson picked in the Learn menu: its first program in the
// editor and its text beside it, with a button for each of its programs
// when it has more than one.
export async function OpenLesson() {
  const select = $('learn');
  const lesson = lessons[Number(select.value)];
  select.value = '';
  if (!lesson) return;
  try {
    tutorial ??= await (await Fetched('learn/tutorial.md')).text();
  } catch (error) {
    SetStatus(`The lesson could not be loaded: ${error.message}`);
    return;
  }
  $('lesson-title').textContent = `${lessons.indexOf(lesson) + 1}. ${lesson.title}`;
  const text = $('lesson-text');
  text.textContent = '';
  // Links to the web stay; those to the repository's other files are text.
  text.append(MarkdownToDom(LessonText(tutorial, lesson), (href) => (/^https?:/.test(href) ? href : null)));
  text.scrollTop = 0;
  const files = $('lesson-files');
  files.textContent = '';
  if (lesson.files.length > 1) {
    for (const name of lesson.files) files.append(Button(`Open ${name}`, () => OpenLessonFile(lesson, name)));
  }
  $('lesson').hidden = false;
  await OpenLessonFile(lesson, lesson.files[0]);
}

export function CloseLesson() {
  $('lesson').hidden = true;
}

// Keeps the editor's source and build as the draft, unless they are a loaded
// program the user has not taken up yet.
export function SaveDraft() {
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
export function TakeUpLoaded() {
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

export function SourceEdited() {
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

export async function Share() {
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

export async function LoadFromLink() {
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

export async function LoadFirstSource() {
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

// The user picked a build: a loaded program is taken up with it.
export function BuildPicked() {
  loadedSource = null;
  SaveDraft();
}

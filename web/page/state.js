// The page's state, which its views, its run controller and its sources
// share, and the small helpers they all use.
//
// A run moves through these states (page.state):
//   idle     no run yet, or the last one has ended
//   running  slices are being run
//   stepping the run waits for Step, Continue, Step back or Reverse continue
//   line     the program waits for a console line typed in place
//   pause    the program pauses; a timer goes on with it

export const $ = (id) => document.getElementById(id);

export const page = {
  pg: null,                    // the module, once loaded
  state: 'idle',
  mode: 'run',                 // what the run does after a line or a pause: 'run' or 'step'
  started: false,              // a run has been started: the views show its machine
  frozen: false,               // the views show a copy of the ended run's memory (check reuses the machine)
  sliced: false,               // the run has run slices, which the step count leaves out
  debugging: false,            // the run goes through the debugger's engine, which records its steps
  furthest: 0,                 // the furthest step the debugged run has reached (the timeline's end)
  atStop: false,               // the debugged run reached the stop instruction: the sliced run ends it
  watches: [],                 // the label names of the watches (they stay from run to run)
  onStopsChanged: null,        // called when a breakpoint or watch is added
  runLabels: [],               // labels of the last start
  lastViewRefresh: 0,
  lastSave: 0,
  saving: Promise.resolve(),   // the data files' last save
};

export function SetStatus(text) {
  $('status').textContent = text;
  $('status').title = text;
}

export function Bits() {
  return Number($('bits').value);
}

export function ShowNotice(text, actions = []) {
  const box = $('notice');
  $('notice-text').textContent = text;
  const holder = box.querySelector('.notice-actions');
  holder.textContent = '';
  for (const action of actions) holder.appendChild(action);
  box.hidden = false;
}

export function HideNotice() {
  $('notice').hidden = true;
  $('notice').querySelector('.notice-actions').textContent = '';
}

export function Button(text, onClick) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'small';
  button.textContent = text;
  button.addEventListener('click', onClick);
  return button;
}

export function Download(name, data, type) {
  const url = URL.createObjectURL(new Blob([data], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

export function Active() {
  return page.state !== 'idle';
}

export function UpdateButtons() {
  const loaded = page.pg !== null;
  $('run').disabled = !loaded;
  $('step').disabled = !loaded || page.state === 'line' || page.state === 'pause';
  $('continue').disabled = !loaded || page.state !== 'stepping';
  const back = !loaded || !page.debugging || !(page.state === 'stepping' || (page.state === 'line' && !page.atStop));
  $('back').disabled = back;
  $('reverse').disabled = back;
  $('timeline').disabled = back;
  $('stop').disabled = !loaded || !Active();
  $('files-clear').disabled = Active() || $('files').querySelector('.file-name') === null;
  for (const button of $('files').querySelectorAll('button.delete')) button.disabled = Active();
  document.body.dataset.state = page.state;
}

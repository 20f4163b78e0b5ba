// The picture of memory: a canvas with one block per cell, machine8's 256
// cells as 16 by 16 and machine16's 65,536 as 256 by 256, or, for
// machine32's million, a map whose blocks hold 16 cells each. The wheel or
// the buttons zoom in, down to 256 cells; a fresh run starts zoomed to the
// part of memory its image fills. A block is coloured by what the run did
// there: red for written, blue for read, yellow for executed, brighter the
// more often; cells that hold something are grey. PC is framed, with its
// recent trail. A click on a block calls onPick with its first cell.
//
// What the run did is seen from outside the module, between slices:
// written cells by comparing memory with the copy of the last look,
// executed cells by PC at each look (so a block's yellow is the share of
// looks that found PC there: where the program spends its time), read cells
// only while stepping (the cells each step addressed).

const Colors = { empty: [24, 27, 33], used: [72, 78, 92], written: [255, 70, 60], read: [70, 150, 255], executed: [255, 214, 50] };
const TrailLength = 24;
const MapSide = 256;            // blocks per row and column, at most
const LeastShown = 256;         // cells shown when zoomed in all the way

let canvas = null;
let onPick = () => {};
let zoomLabel = null;
let zoomButtons = [];
let size = 0;
let columns = 0;
let shown = 0;                  // cells shown: size, or size / 4^k down to LeastShown
let perBlock = 1;               // cells per block
let start = 0;                  // first cell shown
let written = new Uint32Array(0);
let read = new Uint32Array(0);
let executed = new Uint32Array(0);
let last = null;                // memory at the last look
let trail = [];
let pc = -1;
let blocks = null;              // an offscreen canvas of one pixel per block

export function InitPicture(elements) {
  ({ canvas, onPick } = elements);
  zoomLabel = elements.zoomLabel;
  zoomButtons = [elements.zoomIn, elements.zoomOut].filter(Boolean);
  canvas.addEventListener('click', (event) => {
    const cell = CellAt(event);
    if (cell !== null) onPick(cell);
  });
  canvas.addEventListener('wheel', (event) => {
    if (size <= LeastShown) return;
    event.preventDefault();
    Zoom(event.deltaY < 0 ? 0.25 : 4, CellAt(event));
  }, { passive: false });
  elements.zoomIn?.addEventListener('click', () => Zoom(0.25, pc >= 0 ? pc : null));
  elements.zoomOut?.addEventListener('click', () => Zoom(4, null));
  new ResizeObserver(() => Draw()).observe(canvas);
}

function Rows() {
  return Math.ceil(Math.min(size - start, shown) / (columns * perBlock));
}

// Shows `cells` cells (a power of 4) from the aligned start that holds cell.
function Show(cells, cell) {
  shown = Math.min(size, Math.max(LeastShown, cells));
  columns = Math.min(MapSide, Math.round(Math.sqrt(shown)));
  perBlock = Math.max(1, shown / (columns * columns));
  start = shown >= size ? 0 : Math.floor(Math.max(0, Math.min(size - 1, cell)) / shown) * shown;
}

function CellAt(event) {
  if (size === 0) return null;
  const box = canvas.getBoundingClientRect();
  const column = Math.floor((event.clientX - box.left) / box.width * columns);
  const row = Math.floor((event.clientY - box.top) / box.height * columns);
  if (column < 0 || column >= columns || row < 0 || row >= Rows()) return null;
  const cell = start + (row * columns + column) * perBlock;
  return cell < size ? cell : null;
}

// Zooms by factor (cells shown times factor), keeping cell in view.
function Zoom(factor, cell) {
  const before = shown;
  Show(shown * factor, cell ?? start + shown / 2);
  if (shown === before) return;
  ShowZoom();
  Draw();
}

function ShowZoom() {
  for (const button of zoomButtons) button.hidden = size <= LeastShown;
  if (zoomButtons.length) {
    zoomButtons[0].disabled = shown <= LeastShown;
    zoomButtons[1].disabled = shown >= size;
  }
  if (!zoomLabel) return;
  const last = Math.min(size, start + shown) - 1;
  zoomLabel.textContent = size === 0 ? ''
    : `cells ${start.toLocaleString('en')} to ${last.toLocaleString('en')}${perBlock > 1 ? `, ${perBlock} a block` : ''}`;
}

// A fresh run of cellCount cells: nothing done yet; memory as assembled.
export function ResetPicture(cellCount, machine) {
  size = cellCount;
  written = new Uint32Array(size);
  read = new Uint32Array(size);
  executed = new Uint32Array(size);
  last = machine && size ? machine.cells(0, size) : null;
  trail = [];
  pc = -1;
  blocks = null;
  // Zoomed to the image: the cells from 0 to its last cell that holds something.
  let end = 0;
  if (last) for (let cell = size - 1; cell >= 0; cell--) if (last[cell] !== 0) { end = cell + 1; break; }
  let cells = LeastShown;
  while (cells < end) cells *= 4;
  Show(size ? cells : 0, 0);
  ShowZoom();
  Draw();
}

// A look at the run: memory compared with the last look, PC, and the
// cells the last step addressed when stepping ([{cell, before, after}]).
export function LookAtRun(machine, pcNow, touched) {
  if (size === 0) return;
  const now = machine.cells(0, size);
  if (last) {
    for (let cell = 0; cell < size; cell++) if (now[cell] !== last[cell]) written[cell]++;
  }
  last = now;
  for (const { cell, before, after } of touched) if (before === after && cell < size) read[cell]++;
  if (pcNow >= 0 && pcNow < size) {
    executed[pcNow]++;
    if (trail[trail.length - 1] !== pcNow) trail.push(pcNow);
    if (trail.length > TrailLength) trail.shift();
  }
  pc = pcNow;
  Draw();
}

function Level(count, most) {
  return count === 0 ? 0 : 0.35 + 0.65 * Math.log2(1 + count) / Math.log2(1 + most);
}

function Most(counts) {
  let most = 1;
  for (let i = 0; i < counts.length; i++) if (counts[i] > most) most = counts[i];
  return most;
}

function Mix(base, color, level) {
  return base + (color - base) * level;
}

export function Draw() {
  if (!canvas) return;
  const rows = size ? Rows() : 0;
  const scale = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * scale));
  const height = Math.max(1, Math.round(canvas.clientHeight * scale));
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const context = canvas.getContext('2d');
  context.fillStyle = `rgb(${Colors.empty.join(',')})`;
  context.fillRect(0, 0, width, height);
  if (size === 0) return;
  if (!blocks) blocks = document.createElement('canvas');
  blocks.width = columns;
  blocks.height = rows;
  const blockContext = blocks.getContext('2d');
  const image = blockContext.createImageData(columns, rows);
  const mostWritten = Most(written);
  const mostRead = Most(read);
  const mostExecuted = Most(executed);
  for (let block = 0; block < columns * rows; block++) {
    const first = start + block * perBlock;
    let w = 0;
    let r = 0;
    let e = 0;
    let used = false;
    for (let cell = first; cell < Math.min(first + perBlock, size); cell++) {
      if (written[cell] > w) w = written[cell];
      if (read[cell] > r) r = read[cell];
      if (executed[cell] > e) e = executed[cell];
      if (last && last[cell] !== 0) used = true;
    }
    let color = used ? Colors.used : Colors.empty;
    for (const [count, most, hue] of [[r, mostRead, Colors.read], [w, mostWritten, Colors.written], [e, mostExecuted, Colors.executed]]) {
      const level = Level(count, most);
      if (level > 0) color = color.map((base, i) => Mix(base, hue[i], level));
    }
    image.data.set([color[0], color[1], color[2], 255], block * 4);
  }
  blockContext.putImageData(image, 0, 0);
  const blockWidth = width / columns;
  const blockHeight = height / columns;
  context.imageSmoothingEnabled = false;
  context.drawImage(blocks, 0, 0, columns * blockWidth, rows * blockHeight);
  const spot = (cell) => {
    const index = Math.floor((cell - start) / perBlock);
    if (index < 0 || index >= columns * rows) return null;
    return [(index % columns + 0.5) * blockWidth, (Math.floor(index / columns) + 0.5) * blockHeight];
  };
  context.lineWidth = Math.max(1, scale);
  trail.forEach((cell, i) => {
    const at = spot(cell);
    if (!at) return;
    context.fillStyle = `rgba(255, 255, 255, ${(i + 1) / trail.length * 0.7})`;
    context.fillRect(at[0] - scale, at[1] - scale, 2 * scale, 2 * scale);
  });
  const at = spot(pc);
  if (at) {
    const side = Math.max(blockWidth, 5 * scale);
    context.strokeStyle = '#ffffff';
    context.strokeRect(at[0] - side / 2, at[1] - side / 2, side, side);
  }
}

// The counts of a cell, for the page's tests and the memory view's title.
export function CellCounts(cell) {
  return cell >= 0 && cell < size ? { written: written[cell], read: read[cell], executed: executed[cell] } : null;
}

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
// written cells by comparing memory with the copy of the last look (in
// machine32, an eighth of memory a look, besides the cells shown),
// executed cells by PC at each look (so a block's yellow is the share of
// looks that found PC there: where the program spends its time), read cells
// only while stepping (the cells each step addressed).

const Colors = { empty: [24, 27, 33], used: [72, 78, 92], written: [255, 70, 60], read: [70, 150, 255], executed: [255, 214, 50] };
const TrailLength = 24;
const MapSide = 256;            // blocks per row and column, at most
const LeastShown = 256;         // cells shown when zoomed in all the way
const SweepCells = 131072;      // cells compared in one look (more in machine32)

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
let last = null;                // memory as the looks last saw it
let sweep = 0;                  // where the next look compares machine32's memory
let most = { written: 1, read: 1, executed: 1 };  // the highest counts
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

// Counts the cells from first on that changed since the last look.
function Compare(machine, first, count) {
  if (last === null || count <= 0) return;
  const now = machine.cells(first, count);
  for (let i = 0; i < count; i++) {
    const cell = first + i;
    if (now[i] === last[cell]) continue;
    last[cell] = now[i];
    if (++written[cell] > most.written) most.written = written[cell];
  }
}

// A fresh run of cellCount cells: nothing done yet; memory as assembled.
export function ResetPicture(cellCount, machine) {
  size = cellCount;
  written = new Uint32Array(size);
  read = new Uint32Array(size);
  executed = new Uint32Array(size);
  last = machine && size ? machine.cells(0, size) : null;
  most = { written: 1, read: 1, executed: 1 };
  sweep = 0;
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
  if (size <= SweepCells) {
    Compare(machine, 0, size);
  } else {
    // machine32: the cells shown, when zoomed in, and the next part of the
    // rest (all of it in eight looks, about two seconds).
    if (shown <= SweepCells) Compare(machine, start, Math.min(shown, size - start));
    Compare(machine, sweep, Math.min(SweepCells, size - sweep));
    sweep = (sweep + SweepCells) % size;
  }
  for (const { cell, before, after } of touched) {
    if (cell >= size) continue;
    if (before === after) {
      if (++read[cell] > most.read) most.read = read[cell];
    } else if (last !== null && last[cell] !== after) {
      // A write the comparison did not reach (machine32, outside this look's part).
      last[cell] = after;
      if (++written[cell] > most.written) most.written = written[cell];
    }
  }
  if (pcNow >= 0 && pcNow < size) {
    if (++executed[pcNow] > most.executed) most.executed = executed[pcNow];
    if (trail[trail.length - 1] !== pcNow) trail.push(pcNow);
    if (trail.length > TrailLength) trail.shift();
  }
  pc = pcNow;
  Draw();
}

// How bright a count is drawn: 0 for none, from 0.35 for one up to 1 for
// the most, on a log scale.
function Level(count, scale) {
  return count === 0 ? 0 : 0.35 + 0.65 * Math.log2(1 + count) * scale;
}

const rgb = new Float64Array(3);

// Mixes rgb toward hue by level.
function Tint(level, hue) {
  if (level === 0) return;
  for (let i = 0; i < 3; i++) rgb[i] += (hue[i] - rgb[i]) * level;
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
  const scales = [1 / Math.log2(1 + most.read), 1 / Math.log2(1 + most.written), 1 / Math.log2(1 + most.executed)];
  const hues = [Colors.read, Colors.written, Colors.executed];
  const data = image.data;
  for (let block = 0; block < columns * rows; block++) {
    const first = start + block * perBlock;
    const end = Math.min(first + perBlock, size);
    let w = 0;
    let r = 0;
    let e = 0;
    let used = false;
    for (let cell = first; cell < end; cell++) {
      if (written[cell] > w) w = written[cell];
      if (read[cell] > r) r = read[cell];
      if (executed[cell] > e) e = executed[cell];
      if (last !== null && last[cell] !== 0) used = true;
    }
    const base = used ? Colors.used : Colors.empty;
    rgb[0] = base[0];
    rgb[1] = base[1];
    rgb[2] = base[2];
    Tint(Level(r, scales[0]), hues[0]);
    Tint(Level(w, scales[1]), hues[1]);
    Tint(Level(e, scales[2]), hues[2]);
    const at = block * 4;
    data[at] = rgb[0];
    data[at + 1] = rgb[1];
    data[at + 2] = rgb[2];
    data[at + 3] = 255;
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

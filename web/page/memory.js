// The memory view: one row per cell (address, value, character, labels and
// source line), drawn only for the rows in view, so machine32's 1,048,576
// cells scroll as lightly as machine8's 256.
//
// The scroll range is the cell count times the row height, capped at
// MaxScrollPixels (browsers cannot make taller boxes); beyond the cap a pixel
// of scrolling moves more than one row. ShowMemory sets the machine whose
// cells are shown; MarkMemory marks PC, the instruction's operand cells and
// the cells the last step read and wrote (a written cell shows its value
// before); FollowCell scrolls a cell into view when it is not, CenterCell puts
// it in the middle. Values are shown as the build reads them (signed in
// machine32), characters by the low 16 bits of the value.

const MaxScrollPixels = 4000000;
const Spare = 2;

let scroller = null;
let spacer = null;
let rowsElement = null;
let machine = null;          // where cells come from: cells(start, count), lineOf(cell)
let size = 0;
let labelsByCell = new Map(); // cell -> [names]
let marks = { pc: -1, operandsEnd: -1, read: new Set(), written: new Map() };
let rowPool = [];
let rowHeight = 22;
let firstShown = 0;

export function InitMemory(elements) {
  ({ scroller, spacer, rows: rowsElement } = elements);
  scroller.addEventListener('scroll', () => Draw());
  new ResizeObserver(() => Layout()).observe(scroller);
}

// Shows the cells of `source` (the module, a copy of its memory, or null for
// none): `cellCount` cells, named by `labels`.
export function ShowMemory(source, cellCount, labels) {
  machine = source;
  size = machine ? cellCount : 0;
  labelsByCell = new Map();
  for (const { name, cell } of labels) {
    if (!labelsByCell.has(cell)) labelsByCell.set(cell, []);
    labelsByCell.get(cell).push(name);
  }
  marks = { pc: -1, operandsEnd: -1, read: new Set(), written: new Map() };
  scroller.setAttribute('aria-rowcount', String(size));
  Layout();
}

export function MarkMemory(pc, instructionLength, touched) {
  marks = { pc, operandsEnd: pc + instructionLength, read: new Set(), written: new Map() };
  for (const { cell, before, after } of touched) {
    if (before !== after) marks.written.set(cell, before);
    else marks.read.add(cell);
  }
  Draw();
}

function ViewRows() {
  return scroller.clientHeight / rowHeight;
}

function ScrollRange() {
  return Math.max(0, Math.min(size * rowHeight, MaxScrollPixels) - scroller.clientHeight);
}

function RowRange() {
  return Math.max(0, size - ViewRows());
}

function Layout() {
  if (!scroller) return;
  const probe = rowPool[0];
  if (probe && probe.offsetHeight) rowHeight = probe.offsetHeight;
  spacer.style.height = `${ScrollRange()}px`;
  Draw();
}

// The fractional row at the top of the view.
function TopRow() {
  const range = ScrollRange();
  return range === 0 ? 0 : scroller.scrollTop / range * RowRange();
}

function CharacterOf(value) {
  const code = value & 0xFFFF;
  if (code === 32) return '␠';
  if (code < 32 || (code >= 127 && code < 160) || (code >= 0xD800 && code < 0xE000)) return '';
  return String.fromCharCode(code);
}

function Row(index) {
  while (rowPool.length <= index) {
    const row = document.createElement('div');
    row.className = 'mrow';
    row.setAttribute('role', 'row');
    for (const name of ['m-addr', 'm-val', 'm-chr', 'm-info']) {
      const cell = document.createElement('span');
      cell.className = name;
      cell.setAttribute('role', 'gridcell');
      row.appendChild(cell);
    }
    rowsElement.appendChild(row);
    rowPool.push(row);
  }
  return rowPool[index];
}

export function Draw() {
  if (!scroller) return;
  const top = TopRow();
  const first = Math.floor(top);
  const count = Math.min(size - first, Math.ceil(ViewRows()) + Spare);
  firstShown = first;
  rowsElement.style.transform = `translateY(${-(top - first) * rowHeight}px)`;
  const values = count > 0 ? machine.cells(first, count) : [];
  for (let i = 0; i < Math.max(count, 0); i++) {
    const cell = first + i;
    const row = Row(i);
    row.hidden = false;
    const value = values[i];
    const [address, number, character, info] = row.children;
    row.dataset.cell = String(cell);
    row.setAttribute('aria-rowindex', String(cell + 1));
    address.textContent = String(cell);
    const written = marks.written.get(cell);
    number.textContent = written === undefined ? String(value) : `${written}→${value}`;
    number.title = written === undefined ? '' : `was ${written}, now ${value}`;
    character.textContent = CharacterOf(value);
    const names = labelsByCell.get(cell);
    const line = machine.lineOf(cell);
    info.textContent = (names ? names.join(' ') : '') + (line ? `${names ? ' · ' : ''}line ${line}` : '');
    row.classList.toggle('pc', cell === marks.pc);
    row.classList.toggle('operand', cell > marks.pc && cell < marks.operandsEnd);
    row.classList.toggle('read', marks.read.has(cell));
    row.classList.toggle('written', written !== undefined);
    row.classList.toggle('labelled', names !== undefined);
  }
  for (let i = Math.max(count, 0); i < rowPool.length; i++) rowPool[i].hidden = true;
}

function ScrollToRow(row) {
  const range = RowRange();
  const clamped = Math.min(Math.max(row, 0), range);
  scroller.scrollTop = range === 0 ? 0 : clamped / range * ScrollRange();
}

// Puts a cell in the middle of the view.
export function CenterCell(cell) {
  ScrollToRow(cell - ViewRows() / 2 + 0.5);
  Draw();
}

// Brings a cell into view (to the middle) when it is not well inside it.
export function FollowCell(cell) {
  const view = ViewRows();
  if (cell < firstShown + 1 || cell > firstShown + view - 2) CenterCell(cell);
  else Draw();
}

// Whether a cell's row is wholly in view.
export function CellShown(cell) {
  const top = TopRow();
  return cell >= Math.ceil(top) && cell + 1 <= top + ViewRows();
}

export function MemorySize() {
  return size;
}

// The source line that placed a cell, 0 for none or when no memory is shown.
export function CellLine(cell) {
  return machine && cell >= 0 && cell < size ? machine.lineOf(cell) : 0;
}

// Keeps the marks and labels but reads the cells from now on from `source`.
export function SwapMemorySource(source) {
  machine = source;
  Draw();
}

// Data files kept in the browser.
//
// The programs' data files live in the folder 'Data' of the module's file
// system while a run goes on; between runs and across page loads they live
// in IndexedDB (database 'machine-playground', store 'data-files', one entry
// per file name holding its bytes). RestoreDataFiles puts the stored files
// into the module's folder before a run (the store is the one truth, so a
// file cleared or written in another tab is seen), and SaveDataFiles copies
// the folder back after a run and on a timer while it runs, writing only the
// files that changed. Where IndexedDB is unavailable (some private windows)
// the files are kept in this page only, and StorageProblem says why.

const DatabaseName = 'machine-playground';
const StoreName = 'data-files';
export const DataFolder = 'Data';

let database = null;          // the open IDBDatabase, or null
let openAttempt = null;       // the promise of the first OpenDatabase
let memoryOnly = new Map();   // name -> Uint8Array, used when IndexedDB is unavailable
let saved = new Map();        // name -> Uint8Array last saved, to skip unchanged files
export let StorageProblem = '';

function Request(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function OpenDatabase() {
  if (openAttempt) return openAttempt;
  openAttempt = new Promise((resolve) => {
    let request;
    try {
      request = indexedDB.open(DatabaseName, 1);
    } catch (error) {
      StorageProblem = `data files are kept in this page only: ${error.message}`;
      resolve(null);
      return;
    }
    request.onupgradeneeded = () => request.result.createObjectStore(StoreName);
    request.onsuccess = () => {
      database = request.result;
      resolve(database);
    };
    request.onerror = () => {
      StorageProblem = `data files are kept in this page only: ${request.error?.message ?? 'IndexedDB refused'}`;
      resolve(null);
    };
    request.onblocked = () => {
      StorageProblem = 'data files are kept in this page only: another tab holds an older store open';
      resolve(null);
    };
  });
  return openAttempt;
}

async function Store(mode) {
  const db = await OpenDatabase();
  return db ? db.transaction(StoreName, mode).objectStore(StoreName) : null;
}

function Done(store) {
  return new Promise((resolve, reject) => {
    store.transaction.oncomplete = () => resolve();
    store.transaction.onerror = () => reject(store.transaction.error);
    store.transaction.onabort = () => reject(store.transaction.error);
  });
}

// Every stored file as a Map of name -> Uint8Array, sorted by number.
export async function ListDataFiles() {
  const store = await Store('readonly');
  const files = new Map();
  if (!store) {
    for (const [name, bytes] of memoryOnly) files.set(name, bytes);
  } else {
    const [keys, values] = await Promise.all([Request(store.getAllKeys()), Request(store.getAll())]);
    keys.forEach((key, i) => files.set(String(key), new Uint8Array(values[i])));
  }
  return new Map([...files].sort((x, y) => parseInt(x[0], 10) - parseInt(y[0], 10) || (x[0] < y[0] ? -1 : 1)));
}

export async function DeleteDataFile(name) {
  saved.delete(name);
  memoryOnly.delete(name);
  const store = await Store('readwrite');
  if (store) {
    store.delete(name);
    await Done(store);
  }
}

export async function ClearDataFiles() {
  saved.clear();
  memoryOnly.clear();
  const store = await Store('readwrite');
  if (store) {
    store.clear();
    await Done(store);
  }
}

function EnsureFolder(fs) {
  const info = fs.analyzePath(DataFolder);
  if (!info.exists) fs.mkdir(DataFolder);
}

// Puts the stored files, and only they, into the module's folder 'Data'.
export async function RestoreDataFiles(fs) {
  const files = await ListDataFiles();
  EnsureFolder(fs);
  for (const name of fs.readdir(DataFolder)) {
    if (name === '.' || name === '..') continue;
    const path = `${DataFolder}/${name}`;
    if (fs.isFile(fs.stat(path).mode)) fs.unlink(path);
  }
  saved = new Map();
  for (const [name, bytes] of files) {
    fs.writeFile(`${DataFolder}/${name}`, bytes);
    saved.set(name, bytes);
  }
}

function Same(x, y) {
  if (!x || x.length !== y.length) return false;
  for (let i = 0; i < x.length; i++) if (x[i] !== y[i]) return false;
  return true;
}

// Copies the files of the module's folder 'Data' that changed since the last
// restore or save into the store. Returns the names written.
export async function SaveDataFiles(fs) {
  if (!fs.analyzePath(DataFolder).exists) return [];
  const changed = [];
  for (const name of fs.readdir(DataFolder)) {
    if (name === '.' || name === '..') continue;
    const path = `${DataFolder}/${name}`;
    if (!fs.isFile(fs.stat(path).mode)) continue;
    const bytes = fs.readFile(path);
    if (!Same(saved.get(name), bytes)) changed.push([name, bytes]);
  }
  if (changed.length === 0) return [];
  const store = await Store('readwrite');
  for (const [name, bytes] of changed) {
    saved.set(name, bytes);
    if (store) store.put(bytes, name);
    else memoryOnly.set(name, bytes);
  }
  if (store) await Done(store);
  return changed.map(([name]) => name);
}

// Removes one file from the module's folder too (after DeleteDataFile), so a
// later save does not bring it back.
export function ForgetDataFileInFs(fs, name) {
  const path = `${DataFolder}/${name}`;
  if (fs.analyzePath(path).exists) fs.unlink(path);
}

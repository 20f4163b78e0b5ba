// The playground's JavaScript interface, appended after the WebAssembly
// module's loader (createPlaygroundCore). createPlayground() gives one
// instance that runs one program at a time, in slices, so that its host (a
// web page, or node running the programs) keeps control between them:
//
//   select(bits)             the build of the next calls (8, 16 or 32)
//   builds()                 the cell widths of the builds it holds
//   check(source)            machine-tool check's findings, as [{line, column,
//                            endColumn, kind, warning, message, label?, cell?,
//                            fix?: {column, endColumn, text}}] (columns count
//                            bytes from 1; 0: the whole line); not during a run
//   start(source)            a fresh run of source (written to code.txt):
//                            start-up, assembly, piled.txt; false when it
//                            cannot run (then ended, see status())
//   startFile(path)          the same for a file of the module's file system
//   run(budget)              one slice of about budget memory cells run through:
//                            'budget' (run again), 'line' (console input or the
//                            final prompt waits: feedLine), 'pause' (wait
//                            pauseMs(), then run again) or 'ended' (status())
//   step()                   one instruction, with the same answers
//   feedLine(text)           a line of console input, as typed (no line end)
//   feedBytes(bytes)         console input as bytes (a Uint8Array)
//   endInput()               console input ends (reading past it fails, as a
//                            closed standard input does)
//   stop()                   ends the run as an interrupt does: open data files
//                            written out, status 130
//   takeOutput()             console output and standard error since the last
//                            call, decoded as UTF-8
//   state()                  {pc, a, b, c, primary, secondary, steps, history, dataFile}
//   memorySize(), cells(start, count) (an Int32Array copy), labels()
//   ([{name, cell}]), messages() (the assembler's, [{line, message}]),
//   lineOf(cell), instructionLength(cell), touched() (the cells the last
//   step addressed: [{cell, before, after}]), listing() (piled.txt)
//   running(), status(), pauseMs(), FS (the module's file system)
//   analyse(source)          the editors' analysis of source, kept for hover()
//                            and labelPlaces(): {spans, findings, legend};
//                            spans an Int32Array, 5 numbers a coloured span
//                            (line, column, length, type, modifiers: columns
//                            and lengths count bytes from 1; a type indexes
//                            legend.types, modifiers are bits of
//                            legend.modifiers, the language server's semantic
//                            tokens' legend), findings as check's; not during
//                            a run
//   hover(line, column)      of the kept analysis: the token's hover
//                            {text (Markdown), place: {line, column, length}}
//                            or null
//   labelPlaces(line, column) the label of the token there: {definition
//                            (the one that counts, or null), references}, each
//                            {line, column, length}; null for no label
//
// Debugging the run, through the debugger's engine, which records every
// step it runs so that it can undo them (a step that reads console input or
// uses a data file cannot be undone: the history then starts after it):
//   debug(backward, steps, continuing)  up to steps steps forward (recorded)
//                            or back: {stop, steps, pauseMs, change?,
//                            barrier?}, stop one of 'steps', 'breakpoint',
//                            'watch' (change: {cell, pc, before, after}),
//                            'stopInstruction' (PC on the stop instruction,
//                            which no run forward executes: step() or run()
//                            ends the run), 'historyStart', 'barrier'
//                            (barrier: {pc, input}), 'line', 'pause', or
//                            'ended' (the run ended: status()); continuing
//                            for every slice of one run forward but the
//                            first, so that a breakpoint where a slice ended
//                            stops it
//   seek(step)               to step number step of the run, back or forward
//                            again over undone steps, stopping for nothing
//   setBreakpoint(cell, on), setWatch(cell, on)
//   codeCellOfLine(line)     {line, cell}: the first code line from line on
//                            and its first cell, or null
//
// The module's own end of a run (exit) unwinds the call into it: the
// hostExit hook throws, and every call that can end a run catches that,
// puts the stack back and answers 'ended'. The instance is then ready for
// the next start.
async function createPlayground(options = {}) {
  class RunEnded {
    constructor(status) {
      this.status = status;
    }
  }
  const decoders = new Map();
  let pieces = [];
  const hooks = {
    hostWrite(stream, bytes) {
      if (options.write) return options.write(stream, bytes);
      if (!decoders.has(stream)) decoders.set(stream, new TextDecoder());
      pieces.push(decoders.get(stream).decode(bytes, { stream: true }));
      return true;
    },
    hostRead(stream, n) {
      return options.read ? options.read(stream, n) : new Uint8Array(0);
    },
    hostExit(status) {
      throw new RunEnded(status);
    },
    print: (text) => console.log(text),
    printErr: (text) => console.error(text),
  };
  const M = await createPlaygroundCore(Object.assign({}, options.module || {}, hooks));
  const encoder = new TextEncoder();
  let runState = 'idle'; // idle | running | ended
  let exitStatus = null;
  const codes = ['ended', 'line', 'pause', 'budget'];
  let legend = null; // the names of the analysis's span types and modifiers

  function text(pointer) {
    return M.UTF8ToString(pointer);
  }
  function json(pointer) {
    return JSON.parse(text(pointer));
  }
  // Calls fn, which may end the run; 'ended' when it did.
  function guarded(fn) {
    const stack = M.stackSave();
    try {
      return fn();
    } catch (e) {
      if (!(e instanceof RunEnded)) throw e;
      M.stackRestore(stack);
      runState = 'ended';
      exitStatus = e.status;
      return 'ended';
    }
  }
  function withString(s, fn) {
    const bytes = encoder.encode(s);
    const pointer = M._malloc(bytes.length + 1);
    M.HEAPU8.set(bytes, pointer);
    M.HEAPU8[pointer + bytes.length] = 0;
    try {
      return fn(pointer, bytes.length);
    } finally {
      M._free(pointer);
    }
  }
  function continueRun(budget, oneStep) {
    if (runState !== 'running') return 'ended';
    const answer = guarded(() => codes[M._playground_continue(budget, oneStep ? 1 : 0)]);
    return answer;
  }
  // A page's file system starts empty: the data files' folder is made
  // there. The programs under node use the real one as it is.
  if (options.dataFolder !== false && !M.FS.analyzePath('Data').exists) M.FS.mkdir('Data');

  return {
    FS: M.FS,
    builds: () => json(M._playground_builds()),
    select: (bits) => M._playground_select(bits) === 1,
    check(source) {
      if (runState === 'running') throw new Error('check() during a run');
      // The assembler prints its messages as it meets them: they are
      // check's findings here, not console output.
      const kept = pieces.length;
      const findings = withString(source, (p, n) => json(M._playground_check(p, n)));
      pieces.length = kept;
      return findings;
    },
    start(source) {
      M.FS.writeFile('code.txt', source);
      return this.startFile('code.txt');
    },
    startFile(path) {
      runState = 'running';
      exitStatus = null;
      // A run that ended inside a character leaves nothing for the next.
      decoders.clear();
      const answer = guarded(() => withString(path, (p) => M._playground_start(p)));
      // Without a reader of its own, console input is what feedLine and
      // feedBytes bring.
      if (answer === 1 && !options.read) M._playground_feed(0, 0);
      if (answer === 1) return true;
      if (answer === 0) {
        runState = 'ended';
        exitStatus = 1;
      }
      return false;
    },
    run: (budget) => continueRun(budget, false),
    step: () => continueRun(1, true),
    feedLine(line) {
      withString(line + '\n', (p, n) => M._playground_feed(p, n));
    },
    feedBytes(bytes) {
      const pointer = M._malloc(Math.max(bytes.length, 1));
      M.HEAPU8.set(bytes, pointer);
      M._playground_feed(pointer, bytes.length);
      M._free(pointer);
    },
    endInput: () => M._playground_end_input(),
    stop() {
      if (runState !== 'running') return 'ended';
      return guarded(() => M._playground_stop());
    },
    takeOutput() {
      const all = pieces.join('');
      pieces = [];
      return all;
    },
    state: () => json(M._playground_state()),
    memorySize: () => M._playground_memory_size(),
    cells(start, count) {
      const pointer = M._malloc(Math.max(count, 1) * 4);
      try {
        M._playground_cells(start, count, pointer);
        return M.HEAP32.slice(pointer >> 2, (pointer >> 2) + count);
      } finally {
        M._free(pointer);
      }
    },
    labels: () => json(M._playground_labels()),
    messages: () => json(M._playground_messages()),
    lineOf: (cell) => M._playground_line_of(cell),
    instructionLength: (cell) => M._playground_instruction_length(cell),
    touched: () => json(M._playground_touched()),
    debug(backward, steps, continuing) {
      if (runState !== 'running') return { stop: 'ended', steps: 0, pauseMs: 0 };
      const answer = guarded(() => json(M._playground_debug(backward ? 1 : 0, steps, continuing ? 1 : 0)));
      return answer === 'ended' ? { stop: 'ended', steps: 0, pauseMs: 0 } : answer;
    },
    seek(step) {
      if (runState !== 'running') return { stop: 'ended', steps: 0, pauseMs: 0 };
      const answer = guarded(() => json(M._playground_seek(step)));
      return answer === 'ended' ? { stop: 'ended', steps: 0, pauseMs: 0 } : answer;
    },
    setBreakpoint: (cell, on) => M._playground_set_stop(0, cell, on ? 1 : 0),
    setWatch: (cell, on) => M._playground_set_stop(1, cell, on ? 1 : 0),
    codeCellOfLine: (line) => json(M._playground_code_cell_of_line(line)),
    listing() {
      return M.FS.analyzePath('piled.txt').exists ? M.FS.readFile('piled.txt', { encoding: 'utf8' }) : '';
    },
    running: () => runState === 'running',
    status: () => exitStatus,
    pauseMs: () => M._playground_pause_ms(),
    analyse(source) {
      if (runState === 'running') throw new Error('analyse() during a run');
      const kept = pieces.length;
      const count = withString(source, (p, n) => M._playground_analyse(p, n));
      pieces.length = kept;
      const at = M._playground_analysis_spans() >> 2;
      legend ??= json(M._playground_semantic_legend());
      return { spans: M.HEAP32.slice(at, at + count * 5), findings: json(M._playground_analysis_findings()), legend };
    },
    hover: (line, column) => json(M._playground_hover(line, column)),
    labelPlaces: (line, column) => json(M._playground_label_places(line, column)),
  };
}
// Under node the module's loader has exported itself: this interface replaces it.
if (typeof module === 'object' && module.exports !== undefined) module.exports = createPlayground;

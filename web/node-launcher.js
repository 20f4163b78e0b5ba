// A program (machine8, machine16 or machine32) under node: the playground
// module of its one build, run as the native program runs. The source is
// the first argument or code.txt of the current folder; console input and
// output are the process's standard streams, read and written as they come;
// files are the real ones (the module is linked with node's file system);
// a pause waits on a timer; an interrupt, termination or hang-up writes out
// open data files and ends the process by that signal, as the native
// programs do.
(async () => {
  const fs = require('fs');
  const waitCell = new Int32Array(new SharedArrayBuffer(4));
  function write(stream, bytes) {
    let done = 0;
    while (done < bytes.length) {
      try {
        done += fs.writeSync(stream, bytes, done, bytes.length - done);
      } catch (e) {
        if (e.code !== 'EAGAIN') return false;
        Atomics.wait(waitCell, 0, 0, 2);
      }
    }
    return true;
  }
  const pg = await createPlayground({ write, dataFolder: false });
  pg.select(pg.builds()[0]);

  // Console input is fed as it arrives, so that the process goes on seeing
  // signals while a program waits for a line.
  let waitingLine = false;
  let pause = null;
  let ending = null;
  function resume() {
    if (!waitingLine) return;
    waitingLine = false;
    go();
  }
  function endBySignal() {
    pg.stop();
    process.removeAllListeners(ending);
    process.kill(process.pid, ending);
  }
  function finish() {
    process.exit(pg.status());
  }
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    process.on(signal, () => {
      ending = signal;
      if (waitingLine || pause !== null) {
        clearTimeout(pause);
        endBySignal();
      }
    });
  }
  const args = process.argv.slice(2);
  if (!pg.startFile(args.length > 0 ? args[0] : 'code.txt')) return finish();
  const input = fs.createReadStream(null, { fd: 0, autoClose: false });
  input.on('data', (chunk) => {
    pg.feedBytes(chunk);
    resume();
  });
  const ended = () => {
    pg.endInput();
    resume();
  };
  input.on('end', ended);
  input.on('error', ended);

  // Slices of some millions of memory cells each, with the event loop
  // between every few of them, so that a signal is seen while a program
  // runs.
  function go() {
    if (ending) return endBySignal();
    for (let i = 0; i < 16; ++i) {
      const answer = pg.run(1 << 22);
      if (answer === 'budget') continue;
      if (answer === 'line') {
        waitingLine = true;
        return;
      }
      if (answer === 'pause') {
        pause = setTimeout(() => {
          pause = null;
          go();
        }, pg.pauseMs());
        return;
      }
      return finish();
    }
    setImmediate(go);
  }
  go();
})();

// The host hooks of the browser build's platform for the unit tests under
// node: console output to node's streams, no console input, and the end of
// a run as an exception the test sees.
var Module = Module || {};
Module.hostWrite = (stream, bytes) => {
  (stream === 2 ? process.stderr : process.stdout).write(bytes);
  return true;
};
Module.hostRead = () => new Uint8Array(0);
Module.hostExit = (status) => {
  throw new Error(`the run ended with status ${status}`);
};

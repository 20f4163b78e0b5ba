#!/usr/bin/env node
// machine-tool dap driven by the client library of VS Code's own adapter
// tests (npm's @vscode/debugadapter-testsupport): the program waits for a
// line, which is typed in the Debug Console; at a breakpoint (asked for on
// a line without code, placed on the next) a label and M[N] are evaluated
// as hover and watch, register A is set, and stepping back over the set
// undoes it.
//
// Usage: dap_client_test.js MACHINE_TOOL SOURCE_DIR
// The module is looked for in editors/vscode/node_modules (npm ci there)
// and then on node's own path. Without it the test says so and ends with
// status 77, which ctest counts as skipped.
'use strict';

const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');

const tool = path.resolve(process.argv[2] || 'machine-tool');
const root = path.resolve(process.argv[3] || '.');
const SKIP = 77;

const { loadEditorModule } = require('./editor_modules.js');
const load = (name) => loadEditorModule(root, name);

const testsupport = load('@vscode/debugadapter-testsupport');
if (testsupport === null) {
  console.log('skipped: the npm module @vscode/debugadapter-testsupport is not installed ' +
              '(cd editors/vscode && npm ci)');
  process.exit(SKIP);
}

// Reads a count, stores it in |n|, then counts it down, printing each
// value. Line 2 holds only a label.
const PROGRAM = [
  '\\  U  < |n|',
  '|$loop|',
  's  0 |n|  ;',
  'd |n|  > |n|  b  N |loop|',
  '_',
  '$n = [0]',
  '',
].join('\n');

// A request and the event it brings, the event awaited from before the
// request goes out (the client drops events nobody waits for).
async function withEvent(event, request) {
  const [, got] = await Promise.all([request(), client.waitForEvent(event)]);
  return got;
}

async function value(expression, context) {
  const response = await client.evaluateRequest({ expression, context, frameId: 1 });
  return response.body.result;
}

async function registers() {
  const scopes = (await client.scopesRequest({ frameId: 1 })).body.scopes;
  const reference = scopes.find((scope) => scope.name === 'Registers').variablesReference;
  const found = (await client.variablesRequest({ variablesReference: reference })).body.variables;
  return { reference, values: Object.fromEntries(found.map((v) => [v.name, v.value])) };
}

let client = null;

// A Windows tool on another system runs under MACHINE_TEST_EMULATOR
// (default: wine). The client spawns its runtime with one argument, so
// the emulator and the tool go through the shell as one command.
function adapterClient(folder) {
  if (!tool.toLowerCase().endsWith('.exe') || process.platform === 'win32') {
    return new testsupport.DebugClient(tool, 'dap', 'machine', { cwd: folder });
  }
  const quoted = "'" + tool.replace(/'/g, "'\\''") + "'";
  const emulator = process.env.MACHINE_TEST_EMULATOR || 'wine';
  return new testsupport.DebugClient(`${emulator} ${quoted}`, 'dap', 'machine', { cwd: folder, shell: true });
}

async function session(folder) {
  client = adapterClient(folder);
  client.defaultTimeout = 20000;
  await client.start();
  let output = '';
  client.on('output', (event) => {
    if (event.body.category === 'stdout') output += event.body.output;
  });
  try {
    const capabilities = (await client.initializeRequest({ adapterID: 'machine' })).body;
    assert.strictEqual(capabilities.supportsSetVariable, true);
    assert.strictEqual(capabilities.supportsEvaluateForHovers, true);
    await client.launchRequest({ program: 'count.txt', bits: 16 });
    const placed = await client.setBreakpointsRequest({ source: { path: 'count.txt' }, breakpoints: [{ line: 2 }] });
    assert.deepStrictEqual(placed.body.breakpoints.map((b) => [b.verified, b.line]), [[true, 3]],
                           'a breakpoint on a line without code moves to the next line with code');

    // No launch input: the first read waits for a typed line.
    let stopped = await withEvent('stopped', () => client.configurationDoneRequest());
    assert.strictEqual(stopped.body.reason, 'the program waits for input');
    assert.strictEqual(output, '>', 'the program\'s prompt is out while it waits');
    const next = client.waitForEvent('stopped');
    await withEvent('continued', () => client.evaluateRequest({ expression: '3', context: 'repl' }));
    stopped = await next;
    assert.strictEqual(stopped.body.reason, 'breakpoint');
    const frame = (await client.stackTraceRequest({ threadId: 1 })).body.stackFrames[0];
    assert.strictEqual(frame.line, 3);

    assert.strictEqual(await value('n', 'hover'), 'M[16] = 3');
    assert.strictEqual(await value('M[16]', 'watch'), '3');
    assert.strictEqual(await value('m[n]', 'repl'), '3');

    let { reference, values } = await registers();
    assert.strictEqual(values.A, '3');
    const step = values.step;
    const set = await client.setVariableRequest({ variablesReference: reference, name: 'A', value: '84' });
    assert.strictEqual(set.body.value, "84 'T'");
    assert.strictEqual(await value('$a', 'watch'), "84 'T'");

    // A step and back: the set stays at its step; one more back undoes
    // the step before it and the set with it.
    await withEvent('stopped', () => client.nextRequest({ threadId: 1 }));
    await withEvent('stopped', () => client.stepBackRequest({ threadId: 1 }));
    ({ values } = await registers());
    assert.deepStrictEqual([values.A, values.step], ["84 'T'", step]);
    await withEvent('stopped', () => client.stepBackRequest({ threadId: 1 }));
    ({ values } = await registers());
    assert.deepStrictEqual([values.A, values.step], ['3', String(Number(step) - 1)]);

    await client.setBreakpointsRequest({ source: { path: 'count.txt' }, breakpoints: [] });
    await withEvent('terminated', () => client.continueRequest({ threadId: 1 }));
    assert.strictEqual(output, '>3\r\n2\r\n1\r\n');
  } finally {
    await client.stop();
  }
}

async function main() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'dap-client-'));
  try {
    fs.writeFileSync(path.join(folder, 'count.txt'), PROGRAM);
    await session(folder);
    console.log('ok: a session through @vscode/debugadapter-testsupport');
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.log('FAIL ' + (error && error.stack ? error.stack : error));
  process.exit(1);
});

// The VS Code side of the language: starts `machine-tool lsp` (the program
// named by the setting machine.path, on the PATH by default) for documents
// of the language "machine", and passes it the setting machine.bits at the
// start and whenever it changes; and runs `machine-tool dap` as the debug
// adapter of the debug type "machine".
'use strict';

const vscode = require('vscode');
const { LanguageClient, TransportKind } = require('vscode-languageclient/node');

let client = null;

function settings() {
  const configuration = vscode.workspace.getConfiguration('machine');
  return { path: configuration.get('path', 'machine-tool'), bits: configuration.get('bits', 16) };
}

async function activate(context) {
  const { path, bits } = settings();
  client = new LanguageClient(
    'machine',
    'machine-tool lsp',
    { command: path, args: ['lsp'], transport: TransportKind.stdio },
    {
      documentSelector: [{ language: 'machine' }],
      initializationOptions: { bits },
      synchronize: { configurationSection: 'machine' },
    });
  try {
    await client.start();
  } catch (error) {
    vscode.window.showErrorMessage(
      `Machine assembly: cannot start '${path} lsp' (${error.message}); set machine.path to machine-tool.`);
  }
  context.subscriptions.push({ dispose: () => client && client.stop() });
  context.subscriptions.push(vscode.debug.registerDebugAdapterDescriptorFactory('machine', {
    createDebugAdapterDescriptor(session) {
      const current = settings();
      const bits = session.configuration.bits || current.bits;
      return new vscode.DebugAdapterExecutable(current.path, ['dap', '--bits', String(bits)]);
    },
  }));
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };

// The npm modules of the VS Code extension (editors/vscode/node_modules,
// installed by `npm ci` there) for the tool's tests that run under node.
const path = require('path');

// The module name from the extension's node_modules under root, else from
// node's own search; null when it is not installed.
function loadEditorModule(root, name) {
  for (const where of [path.join(root, 'editors', 'vscode', 'node_modules', name), name]) {
    try {
      return require(where);
    } catch (error) {
      if (error.code !== 'MODULE_NOT_FOUND') throw error;
    }
  }
  return null;
}

module.exports = { loadEditorModule };

#!/usr/bin/env node
// The TextMate grammar of editors/vscode, tokenized by the engine VS Code
// uses (npm's vscode-textmate with vscode-oniguruma): chosen lines of the
// examples and of small sources, each token's text with its innermost
// scope, as the editor would colour them.
//
// Usage: grammar_test.js SOURCE_DIR
// The npm modules are looked for in editors/vscode/node_modules (npm install
// there) and then on node's own path. Without them the test says so and
// ends with status 77, which ctest counts as skipped.
'use strict';

const fs = require('fs');
const path = require('path');

const root = path.resolve(process.argv[2] || '.');
const SKIP = 77;

const { loadEditorModule } = require('./editor_modules.js');
const load = (name) => loadEditorModule(root, name);

const vsctm = load('vscode-textmate');
const oniguruma = load('vscode-oniguruma');
if (vsctm === null || oniguruma === null) {
  console.log('skipped: the npm modules vscode-textmate and vscode-oniguruma are not installed ' +
              '(cd editors/vscode && npm install)');
  process.exit(SKIP);
}

// Each case: a source, and for chosen lines (from 0) the tokens that are
// neither plain text nor blanks, as [text, innermost scope without
// ".machine"].
const CASES = [
  {
    name: 'examples/count.txt',
    source: fs.readFileSync(path.join(root, 'examples', 'count.txt'), 'latin1'),
    lines: {},  // filled below from the file's own lines
  },
  {
    name: 'directives',
    source: [
      '$"Hello, world! // greeting',
      '$100 // origin',
      '$',
      '$limit: [10]',
      '$c: A',
      '$Count = [$2A] // cells',
      '$loop',
    ].join('\n'),
    lines: {
      0: [['$', 'keyword.control.directive'], ['"Hello, world!', 'string.unquoted.text'],
          ['// greeting', 'comment.line.double-slash']],
      1: [['$', 'keyword.control.directive'], ['100', 'constant.numeric.origin'],
          ['// origin', 'comment.line.double-slash']],
      2: [['$', 'keyword.control.directive']],
      3: [['$', 'keyword.control.directive'], ['limit', 'entity.name.label'], [':', 'keyword.operator.definition'],
          ['[', 'punctuation.definition.bracket.begin'], ['10', 'constant.numeric.bracket'],
          [']', 'punctuation.definition.bracket.end']],
      4: [['$', 'keyword.control.directive'], ['c', 'entity.name.label'], [':', 'keyword.operator.definition'],
          ['A', 'constant.character']],
      5: [['$', 'keyword.control.directive'], ['Count', 'entity.name.label'], ['=', 'keyword.operator.definition'],
          ['[', 'punctuation.definition.bracket.begin'], ['$2A', 'constant.numeric.bracket'],
          [']', 'punctuation.definition.bracket.end'], ['// cells', 'comment.line.double-slash']],
      6: [['$', 'keyword.control.directive'], ['loop', 'entity.name.label']],
    },
  },
  {
    name: 'code lines and a comment over three lines',
    source: [
      '>|n| 4 [2] |$go| ;',
      'ab // note // cd',
      'x // starts here',
      '$"still a directive',
      'ends // y',
      'A B$',
      '> [5',
    ].join('\n'),
    lines: {
      0: [['|', 'punctuation.definition.label.begin'], ['n', 'variable.other.label'],
          ['|', 'punctuation.definition.label.end'], ['[', 'punctuation.definition.bracket.begin'],
          ['2', 'constant.numeric.bracket'], [']', 'punctuation.definition.bracket.end'],
          ['|', 'punctuation.definition.label.begin'], ['$', 'keyword.control.directive'], ['go', 'entity.name.label'],
          ['|', 'punctuation.definition.label.end']],
      1: [['//', 'punctuation.definition.comment.begin'], [' note ', 'comment.block'],
          ['//', 'punctuation.definition.comment.end']],
      2: [['//', 'punctuation.definition.comment.begin'], [' starts here', 'comment.block']],
      3: [['$', 'keyword.control.directive'], ['"still a directive', 'string.unquoted.text']],
      4: [['ends ', 'comment.block'], ['//', 'punctuation.definition.comment.end']],
      5: [['$', 'keyword.other.keep-spaces']],
      6: [['[5', 'invalid.illegal.unclosed-bracket']],
    },
  },
];

// examples/count.txt: its comment line, a label and a reference.
{
  const lines = CASES[0].source.split('\n');
  const comment = lines.findIndex((line) => line.trim().startsWith('//'));
  const reference = lines.findIndex((line) => /\|[a-z]+\|/.test(line) && !line.includes('$'));
  CASES[0].lines[comment] = 'comment';
  CASES[0].lines[reference] = 'reference';
}

function plainScope(scopes) {
  const inner = scopes[scopes.length - 1];
  return inner === 'source.machine' ? null : inner.replace(/\.machine$/, '');
}

async function main() {
  const wasm = fs.readFileSync(path.join(path.dirname(require.resolve(
      fs.existsSync(path.join(root, 'editors', 'vscode', 'node_modules', 'vscode-oniguruma'))
        ? path.join(root, 'editors', 'vscode', 'node_modules', 'vscode-oniguruma')
        : 'vscode-oniguruma')), 'onig.wasm'));
  await oniguruma.loadWASM(wasm.buffer);
  const registry = new vsctm.Registry({
    onigLib: Promise.resolve({
      createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
      createOnigString: (text) => new oniguruma.OnigString(text),
    }),
    loadGrammar: async (scopeName) => {
      if (scopeName !== 'source.machine') return null;
      const file = path.join(root, 'editors', 'vscode', 'syntaxes', 'machine.tmLanguage.json');
      return vsctm.parseRawGrammar(fs.readFileSync(file, 'utf8'), file);
    },
  });
  const grammar = await registry.loadGrammar('source.machine');
  let failures = 0;
  for (const testCase of CASES) {
    const lines = testCase.source.split('\n');
    let state = vsctm.INITIAL;
    const found = [];
    for (const line of lines) {
      const result = grammar.tokenizeLine(line, state);
      found.push(result.tokens.map((t) => [line.substring(t.startIndex, t.endIndex), plainScope(t.scopes)])
                               .filter(([text, scope]) => scope !== null && text.trim() !== ''));
      state = result.ruleStack;
    }
    for (const [number, expected] of Object.entries(testCase.lines)) {
      const actual = found[number];
      let ok;
      if (expected === 'comment') {
        ok = actual.length > 0 && actual.every(([, scope]) => scope.includes('comment'));
      } else if (expected === 'reference') {
        ok = actual.some(([, scope]) => scope === 'variable.other.label');
      } else {
        ok = JSON.stringify(actual) === JSON.stringify(expected);
      }
      if (!ok) {
        failures += 1;
        console.log(`FAIL ${testCase.name}, line ${number}: ${JSON.stringify(lines[number])}\n` +
                    `  expected ${JSON.stringify(expected)}\n  got      ${JSON.stringify(actual)}`);
      }
    }
  }
  console.log(failures === 0 ? 'grammar: every chosen line as expected' : `grammar: ${failures} lines differ`);
  process.exit(failures === 0 ? 0 : 1);
}

main().catch((error) => {
  console.log(error.stack || String(error));
  process.exit(1);
});

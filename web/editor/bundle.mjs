// Builds the page's editor files into the site folder, from the locked npm
// modules of web/node_modules alone (nothing is fetched):
//   codemirror.js     the CodeMirror pieces of codemirror.mjs, bundled by
//                     esbuild into one minified ES module
//   instructions.js   the instruction table (instruction-table.mjs)
//
//   node bundle.mjs <site folder> <machine/Instructions.h> <README.md>

import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';

const here = dirname(fileURLToPath(import.meta.url));
const [site, header, readme] = process.argv.slice(2);

let esbuild;
try {
  esbuild = await import('esbuild');
} catch {
  console.error('bundle.mjs: esbuild is not installed: run npm ci in web/ (it installs the locked modules)');
  process.exit(1);
}

await esbuild.build({
  entryPoints: [join(here, 'codemirror.mjs')],
  outfile: join(site, 'codemirror.js'),
  bundle: true,
  format: 'esm',
  minify: true,
  target: 'es2020',
  legalComments: 'eof',
  banner: { js: '// CodeMirror 6 (MIT License, Marijn Haverbeke and others, https://codemirror.net), bundled by esbuild.' },
  logLevel: 'warning',
});
execFileSync(process.execPath, [join(here, 'instruction-table.mjs'), header, readme, join(site, 'instructions.js')], { stdio: 'inherit' });

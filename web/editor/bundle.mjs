// Builds the page's editor files into the site folder, from the locked npm
// modules of web/node_modules alone (nothing is fetched):
//   codemirror.js     the CodeMirror pieces of codemirror.mjs, bundled by
//                     esbuild into one minified ES module
//
//   node bundle.mjs <site folder>

import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const [site] = process.argv.slice(2);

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

// Runs a WASI module under Node's node:wasi: run_wasi.cjs module.wasm [args...]
// The program sees its own arguments after argv[0] and the process's exit status.
'use strict';
process.removeAllListeners('warning'); // node:wasi prints an experimental-feature warning
const { WASI } = require('node:wasi');
const fs = require('node:fs');

const [wasmPath, ...args] = process.argv.slice(2);
const wasi = new WASI({
  version: 'preview1',
  args: [wasmPath, ...args],
  env: { PATH: process.env.PATH || '' },
  preopens: { '/tmp': '/tmp' },
  returnOnExit: true,
});
(async () => {
  const module = await WebAssembly.compile(fs.readFileSync(wasmPath));
  const instance = await WebAssembly.instantiate(module, wasi.getImportObject());
  process.exitCode = wasi.start(instance);
})().catch((e) => {
  console.error(`run_wasi: ${e.message}`);
  process.exitCode = 70;
});

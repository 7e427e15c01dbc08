// Runs a WASI module the way a shell runs a program: standard streams
// inherited, arguments after the module path passed on, and the module's exit
// code as this process's exit status.
//   node tests/run_wasi.mjs app.wasm [args...]
import { readFile } from 'node:fs/promises';
import { WASI } from 'node:wasi';
import { argv, env, exit } from 'node:process';

const [path, ...args] = argv.slice(2);
if (!path) {
  console.error('usage: node run_wasi.mjs <module.wasm> [args...]');
  exit(2);
}
const wasi = new WASI({ version: 'preview1', args: [path, ...args], env, returnOnExit: true,
                        preopens: { '.': '.' } });
const module = await WebAssembly.compile(await readFile(path));
const instance = await WebAssembly.instantiate(module, wasi.getImportObject());
exit(wasi.start(instance));

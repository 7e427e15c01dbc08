// The debug adapter on the programs people write, with a real DAP client
// (@vscode/debugadapter-testsupport) and the real gdb: a step into the
// third body of a program in each syntax, and variables whose names C
// reserves shown and read under the program's names.
//   node dap_programs.js <quib> [case]
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { startClient, adapterExit, runCases } = require('./dap_support');

const quib = process.argv[2];
const debugPrograms = path.join(__dirname, '..', 'programs', 'debug');
const real = (p) => fs.realpathSync(p);

async function topFrame(dc) {
  return (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames[0];
}

// A session stopped on `line` of `program`.
async function stoppedAt(program, line) {
  const dc = startClient(quib);
  await dc.start();
  await dc.hitBreakpoint({ program }, { path: program, line });
  return dc;
}

async function end(dc) {
  await dc.disconnectRequest({});
  assert.strictEqual(await adapterExit(dc), 0);
}

// stepIn on a call goes into the called body, whatever its place in the
// C unit, and stepOut comes back to the calling line.
async function stepInto(program, callLine, name, bodyLine) {
  const dc = await stoppedAt(program, callLine);
  const stopped = dc.waitForEvent('stopped');
  await dc.stepInRequest({ threadId: 1 });
  await stopped;
  const frame = await topFrame(dc);
  assert.deepStrictEqual([frame.name, frame.line, frame.source.path], [name, bodyLine, program]);
  const back = dc.waitForEvent('stopped');
  await dc.stepOutRequest({ threadId: 1 });
  await back;
  assert.strictEqual((await topFrame(dc)).name, 'main');
  await end(dc);
}

async function reservedNames() {
  const program = real(path.join(__dirname, 'dap_names.qb'));
  const dc = await stoppedAt(program, 4);
  const frame = await topFrame(dc);
  const scopes = (await dc.scopesRequest({ frameId: frame.id })).body.scopes;
  const locals = scopes.find((s) => s.name === 'Locals');
  const vars = (await dc.variablesRequest({ variablesReference: locals.variablesReference })).body.variables;
  const shown = Object.fromEntries(vars.map((v) => [v.name, v.value]));
  assert.deepStrictEqual(shown, { time: '20', index: '40', long: '41' }, JSON.stringify(vars));
  // Hover, watch and the console read the program's variables, never the
  // C library's time() or the type long.
  const table = [
    ['time', 'hover', '20'],
    ['index', 'hover', '40'],
    ['long', 'watch', '41'],
    ['time + index * 10 + long', 'repl', '461'],
  ];
  for (const [expression, context, value] of table) {
    const answer = await dc.evaluateRequest({ expression, context, frameId: frame.id });
    assert.strictEqual(answer.body.result, value, expression);
  }
  // A name the frame lacks is told by the program's name.
  await assert.rejects(dc.evaluateRequest({ expression: 'y0', context: 'hover', frameId: frame.id }),
    (e) => /"y0"/.test(e.message) && !/y0_/.test(e.message));
  // Out in main, the program's y0.
  const out = dc.waitForEvent('stopped');
  await dc.stepOutRequest({ threadId: 1 });
  await out;
  const next = dc.waitForEvent('stopped');
  await dc.nextRequest({ threadId: 1 });
  await next;
  const y0 = await dc.evaluateRequest({ expression: 'y0', context: 'hover', frameId: 0 });
  assert.strictEqual(y0.body.result, '41');
  await end(dc);
}

async function main() {
  const cases = {
    step_third_v2: () => stepInto(real(path.join(debugPrograms, 'step_third.qb')), 18, 'third', 12),
    step_third_conv: () => stepInto(real(path.join(debugPrograms, 'step_third.quib')), 22, 'Counter_bump', 14),
    reserved_names: reservedNames,
  };
  await runCases(cases, process.argv[3]);
}

main();

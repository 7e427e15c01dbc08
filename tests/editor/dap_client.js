// A real Debug Adapter Protocol client (@vscode/debugadapter-testsupport)
// against `quib DAP` and the real gdb: breakpoint on a .quib line, step
// into, out and over, locals, reactive cells with their dependencies, a
// relaunch, the run to the end, and a disconnect that leaves no gdb behind.
//   node dap_client.js <quib>
'use strict';
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { debugProcesses, assertNoneRunning, startClient, adapterExit } = require('./dap_support');

const quib = process.argv[2];
const program = fs.realpathSync(path.join(__dirname, 'dap_program.quib'));
const CALL_LINE = 10, BODY_LINE = 5, CHANGE_LINE = 11;

async function topFrame(dc) {
  const trace = await dc.stackTraceRequest({ threadId: 1 });
  return trace.body.stackFrames[0];
}

async function stepAndStop(dc, request) {
  const stopped = dc.waitForEvent('stopped');
  await request;
  await stopped;
  return topFrame(dc);
}

async function main() {
  const dc = startClient(quib);
  await dc.start();
  const output = [];
  dc.on('output', (e) => output.push(e.body.output));

  await dc.hitBreakpoint({ program }, { path: program, line: CALL_LINE });
  const { gdbs: [first], programs: [firstProgram] } = debugProcesses(dc);
  assert.ok(first && firstProgram, 'a gdb runs under the adapter, and the program under gdb');

  // Into the program's own function, out again, then over one line.
  let frame = await stepAndStop(dc, dc.stepInRequest({ threadId: 1 }));
  assert.strictEqual(frame.name, 'greet');
  assert.strictEqual(frame.line, BODY_LINE);
  assert.strictEqual(frame.source.path, program);
  frame = await stepAndStop(dc, dc.nextRequest({ threadId: 1 }));
  assert.strictEqual(frame.line, BODY_LINE + 1, 'a next inside one function stops on the new line');

  const scopes = await dc.scopesRequest({ frameId: frame.id });
  const locals = scopes.body.scopes.find((s) => s.name === 'Locals');
  const vars = await dc.variablesRequest({ variablesReference: locals.variablesReference });
  const note = vars.body.variables.find((v) => v.name === 'note');
  assert.ok(note && note.value.includes('hello bob'), `locals: ${JSON.stringify(vars.body.variables)}`);
  const names = vars.body.variables.map((v) => v.name);
  assert.ok(!names.includes('arena') && !names.includes('argc'), 'no generated C locals');

  const sum = await dc.evaluateRequest({ expression: 'note.len + 1', frameId: frame.id });
  assert.strictEqual(sum.body.result, '10');

  frame = await stepAndStop(dc, dc.stepOutRequest({ threadId: 1 }));
  assert.strictEqual(frame.name, 'main');
  assert.strictEqual(frame.line, CALL_LINE);
  frame = await stepAndStop(dc, dc.nextRequest({ threadId: 1 }));
  assert.strictEqual(frame.line, CHANGE_LINE);
  frame = await stepAndStop(dc, dc.nextRequest({ threadId: 1 }));
  assert.strictEqual(frame.line, CHANGE_LINE + 1);
  frame = await stepAndStop(dc, dc.nextRequest({ threadId: 1 }));  // past the line that reads total
  assert.strictEqual(frame.line, CHANGE_LINE + 2);

  // The reactive cells, each derived one with what it depends on.
  const reactive = scopes.body.scopes.find((s) => s.name === 'Reactive');
  const cells = (await dc.variablesRequest({ variablesReference: reactive.variablesReference })).body.variables;
  const cell = (n) => cells.find((v) => v.name === n);
  assert.strictEqual(cell('price').value, '12', JSON.stringify(cells));
  assert.strictEqual(cell('quantity').value, '3');
  assert.match(cell('total').value, /^36  deps\u2192\[(price, quantity|quantity, price)\]$/);

  // No frame shows the generated C file.
  const trace = await dc.stackTraceRequest({ threadId: 1 });
  for (const f of trace.body.stackFrames) assert.ok(/\.quib$/.test(f.source.path), JSON.stringify(f));

  // To the end: the program's output arrives, then exited and terminated.
  const terminated = dc.waitForEvent('terminated');
  const exited = dc.waitForEvent('exited');
  await dc.continueRequest({ threadId: 1 });
  assert.strictEqual((await exited).body.exitCode, 0);
  await terminated;
  // The program's end leaves no program behind (gdb waits for a relaunch).
  assertNoneRunning([firstProgram.pid], 'the program, at its end');
  assert.deepStrictEqual(debugProcesses(dc).programs, []);
  const text = output.join('');
  assert.ok(text.includes('hello bob') && text.includes('total 36'), text);

  // A relaunch ends and reaps the first gdb: one gdb at a time. The new
  // program's path holds a blank, a quote and a newline: gdb gets it whole.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quib dap "x\ny-'));
  const odd = path.join(dir, 'my prog.quib');
  fs.copyFileSync(program, odd);
  try {
    const bp = await dc.setBreakpointsRequest({ source: { path: odd }, breakpoints: [{ line: CHANGE_LINE }] });
    assert.strictEqual(bp.body.breakpoints[0].line, CHANGE_LINE);
    const stopped = dc.waitForEvent('stopped');
    await dc.launchRequest({ program: odd });
    await stopped;
    assertNoneRunning([first.pid, firstProgram.pid], 'the first gdb and its program, on relaunch');
    frame = await topFrame(dc);
    assert.strictEqual(frame.source.path, odd);
    assert.strictEqual(frame.line, CHANGE_LINE);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  const second = debugProcesses(dc);
  assert.strictEqual(second.gdbs.length, 1, JSON.stringify(second));
  assert.strictEqual(second.programs.length, 1, JSON.stringify(second));

  await dc.disconnectRequest({});
  assertNoneRunning([...second.gdbs, ...second.programs].map((p) => p.pid), 'disconnect');
  assert.deepStrictEqual(debugProcesses(dc).gdbs, []);
  assert.strictEqual(await adapterExit(dc), 0);
  console.log('dap session ok');
  process.exitCode = 0;
}

// Until the session is done: a request to an adapter that died is never
// answered, and Node, with nothing left to wait for, would end with status 0.
process.exitCode = 1;
main().catch((e) => {
  console.error(e && e.stack ? e.stack : e);
  process.exit(1);
});

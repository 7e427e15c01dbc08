// The debug adapter shows the program's values as the program holds them,
// with a real DAP client (@vscode/debugadapter-testsupport) and the real
// gdb: an object as its struct and fields (a struct of an imported file
// too), a list as its items, a map as its entries, values inside values,
// a JSON document as its JSON text, a long value cut with its size; the
// same through Locals, evaluate and hover, in both syntaxes. Memory that
// holds no such value is read within bounds, and the session goes on.
//   node dap_values.js <quib> [case]
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { startClient, adapterExit, debugProcesses, assertNoneRunning, runCases } = require('./dap_support');

const quib = process.argv[2];
const dir = path.join(__dirname, 'values');
const real = (p) => fs.realpathSync(p);
// values/main.qb and values/main.quib, line for line: p, xs and ages are
// made before FIRST; everything before LAST.
const FIRST = 9, LAST = 35;

async function stoppedAt(program, line) {
  const dc = startClient(quib);
  await dc.start();
  await dc.hitBreakpoint({ program }, { path: program, line });
  return dc;
}

async function continueTo(dc, program, line) {
  await dc.setBreakpointsRequest({ source: { path: program }, breakpoints: [{ line }] });
  const stopped = dc.waitForEvent('stopped');
  await dc.continueRequest({ threadId: 1 });
  await stopped;
  const frame = (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames[0];
  assert.strictEqual(frame.line, line);
}

async function locals(dc) {
  const frame = (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames[0];
  const scopes = (await dc.scopesRequest({ frameId: frame.id })).body.scopes;
  const ref = scopes.find((s) => s.name === 'Locals').variablesReference;
  const vars = (await dc.variablesRequest({ variablesReference: ref })).body.variables;
  for (const v of vars) assert.strictEqual(v.variablesReference, 0, `${v.name}: Locals stay flat`);
  return Object.fromEntries(vars.map((v) => [v.name, v.value]));
}

async function evaluate(dc, expression, context) {
  return (await dc.evaluateRequest({ expression, context, frameId: 0 })).body.result;
}

// Each [name, value] shown the same in Locals, hover, watch and the console.
async function everyWay(dc, table) {
  const shown = await locals(dc);
  for (const [name, value] of table) {
    assert.strictEqual(shown[name], value, `Locals ${name}`);
    for (const context of ['hover', 'watch', 'repl']) assert.strictEqual(await evaluate(dc, name, context), value, `${context} ${name}`);
  }
  return shown;
}

const POINT = 'Point {x: 2, y: 3}';
const MANY = '[' + Array.from({ length: 50 }, (_, i) => `"item${i}"`).join(', ') + ', …] (120 items)';
const TALL = '"' + 'ab'.repeat(100) + '…" (300 bytes)';
const DOC = '{"name":"Ada","langs":["C","Lisp"],"age":36.5,"none":null}';

async function values(program) {
  const dc = await stoppedAt(program, FIRST);
  const first = await everyWay(dc, [['p', POINT], ['xs', '["Ada", "Bo"]'], ['ages', '{Ada: 36}']]);
  // Made later: nothing yet.
  assert.strictEqual(first.t, 'nil');
  // A field of nothing is gdb's refusal, as any expression it cannot read.
  await assert.rejects(evaluate(dc, 't.lead', 'hover'), /Cannot access memory/);

  await continueTo(dc, program, LAST);
  const output = [];
  dc.on('output', (e) => output.push(e.body.output));
  // What the program holds now: xs and ages grew, and t holds them.
  const xs = '["Ada", "Bo", 0.30000000000000004, true]';
  const ages = '{Ada: 36, note: "two words"}';
  const team = `Team {name: "core", lead: ${POINT}, members: ${xs}, scores: ${ages}, ratio: 0.3, active: true}`;
  const ring = 'Node {label: "loop", next: Node {label: "loop", next: Node {label: "loop", next: Node {label: "loop", next: Node {…}}}}}';
  await everyWay(dc, [['p', POINT], ['xs', xs], ['ages', ages], ['t', team], ['many', MANY], ['tall', TALL],
    ['ring', ring], ['doc', DOC], ['i', '270'], ['ready', 'false']]);
  // Fields and values inside values; a number and a flag as the program
  // prints them, what C computes as C does.
  const table = [
    ['t.lead', 'hover', POINT],
    ['t.members', 'hover', xs],
    ['t->scores', 'watch', ages],
    ['t.active', 'hover', 'true'],
    ['t.ratio', 'hover', '0.3'],
    ['t.ratio * 2', 'repl', '0.6'],
    ['p.x', 'hover', '2'],
    ['p.x + p.y', 'repl', '5'],
    ['xs.len', 'watch', '4'],
    ['ring.next.next.label', 'hover', '"loop"'],
  ];
  for (const [expression, context, value] of table) assert.strictEqual(await evaluate(dc, expression, context), value, expression);
  // An expression is run once, however much of its value is read.
  assert.strictEqual(await evaluate(dc, '(i = i + 1, tall)', 'repl'), TALL);
  assert.strictEqual(await evaluate(dc, 'i', 'repl'), '271');
  // The document shown is what the program prints of it.
  const ended = dc.waitForEvent('terminated');
  await dc.continueRequest({ threadId: 1 });
  await ended;
  assert.ok(output.join('').includes(DOC + '\n'), JSON.stringify(output));
  await dc.disconnectRequest({});
  assert.strictEqual(await adapterExit(dc), 0);
}

// A blueprint's private field and a field whose name C reserves, by the
// program's names.
async function programNames() {
  const program = real(path.join(dir, 'badge.quib'));
  const dc = await stoppedAt(program, 7);
  await everyWay(dc, [['b', 'Badge {code: 7, time: 3, owner: nil}']]);
  await dc.disconnectRequest({});
  assert.strictEqual(await adapterExit(dc), 0);
}

// Memory that holds none of these values (an address cast to a struct):
// every read is bounded, what cannot be read says so, and the session
// answers on and ends leaving nothing behind.
async function unreadable() {
  const program = real(path.join(dir, 'main.qb'));
  const dc = await stoppedAt(program, LAST);
  const { gdbs, programs } = debugProcesses(dc);
  assert.strictEqual(gdbs.length, 1);
  assert.strictEqual(await evaluate(dc, '(Team *)1', 'repl'), '<unreadable>');
  assert.strictEqual(await evaluate(dc, '(Point *)0', 'repl'), 'nil');
  // A text's bytes read as an object: pointers and lengths made of "abab".
  const bytes = await evaluate(dc, '(Team *)tall.ptr', 'repl');
  assert.match(bytes, /^Team \{name: <unreadable>, lead: <unreadable>, members: <unreadable>, scores: <unreadable>, ratio: [-+.e0-9]+, active: true\}$/);
  // A list's header read as an object: some of it readable, all of it bounded.
  const list = await evaluate(dc, '(Team *)xs', 'repl');
  assert.match(list, /^Team \{name: .*\}$/);
  assert.ok(list.length < 3000, list);
  const node = await evaluate(dc, '(Node *)many', 'repl');
  assert.match(node, /^Node \{label: .*, next: .*\}$/);
  // The real values are still there.
  assert.strictEqual((await locals(dc)).p, POINT);
  await dc.disconnectRequest({});
  assert.strictEqual(await adapterExit(dc), 0);
  assertNoneRunning([...gdbs, ...programs].map((p) => p.pid), 'after disconnect');
}

runCases({
  v2: () => values(real(path.join(dir, 'main.qb'))),
  conversational: () => values(real(path.join(dir, 'main.quib'))),
  program_names: programNames,
  unreadable,
}, process.argv[3]);

// The debug adapter on the programs people write, with a real DAP client
// (@vscode/debugadapter-testsupport) and the real gdb: a step into the
// third body of a program in each syntax, variables whose names C
// reserves shown and read under the program's names, and a breakpoint in a
// web route handler, on the server's worker thread.
//   node dap_programs.js <quib> [case]
'use strict';
const assert = require('assert');
const fs = require('fs');
const http = require('http');
const net = require('net');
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
  // Out in main, the program's y0 and its own time_, which is not time.
  const out = dc.waitForEvent('stopped');
  await dc.stepOutRequest({ threadId: 1 });
  await out;
  for (let i = 0; i < 3; i++) {
    const next = dc.waitForEvent('stopped');
    await dc.nextRequest({ threadId: 1 });
    await next;
  }
  const y0 = await dc.evaluateRequest({ expression: 'y0', context: 'hover', frameId: 0 });
  assert.strictEqual(y0.body.result, '41');
  const own = await dc.evaluateRequest({ expression: 'time_ + 1', context: 'repl', frameId: 0 });
  assert.strictEqual(own.body.result, '6');
  await assert.rejects(dc.evaluateRequest({ expression: 'time', context: 'hover', frameId: 0 }),
    (e) => /"time"/.test(e.message), 'main declares no time');
  const mainVars = (await dc.variablesRequest({ variablesReference: 1000 })).body.variables;
  // A name that ends in an underscore of its own keeps it.
  assert.deepStrictEqual(mainVars.map((v) => [v.name, v.value]).filter(([n]) => /^(time|count)/.test(n)),
    [['time_', '5'], ['count_', '3']], JSON.stringify(mainVars));
  // A frame id the adapter never gave is refused, and the adapter answers on:
  // one past the frames it shows (of the stopped thread, and of the others,
  // which start at 500), and ids beyond every bound.
  const total = (await dc.stackTraceRequest({ threadId: 1 })).body.totalFrames;
  const unknown = [total, 500, 501, 999, 1000, 123456789, -1, 499];
  for (const frameId of unknown) {
    await assert.rejects(dc.evaluateRequest({ expression: 'y0', context: 'hover', frameId }),
      (e) => e.message === `no frame of the program has the id ${frameId}`, `frameId ${frameId}`);
  }
  // Scopes always answer: a Locals reference in the Locals range (an id past
  // every frame id stands for the first frame), never the Reactive one; an
  // id inside the range that names no frame holds nothing.
  for (const frameId of unknown) {
    const [localsOf, reactiveOf] = (await dc.scopesRequest({ frameId })).body.scopes;
    const ref = localsOf.variablesReference;
    assert.ok(ref >= 1000 && ref < 2000, `frameId ${frameId}: Locals reference ${ref}`);
    assert.strictEqual(reactiveOf.variablesReference, 2000, `frameId ${frameId}`);
    if (frameId < 0 || frameId >= 1000) continue;
    const held = (await dc.variablesRequest({ variablesReference: ref })).body.variables;
    assert.deepStrictEqual(held, [], `frameId ${frameId}`);
  }
  const again = await dc.evaluateRequest({ expression: 'y0', context: 'watch', frameId: 0 });
  assert.strictEqual(again.body.result, '41');
  await end(dc);
}

async function stepInOnce(dc) {
  const stopped = dc.waitForEvent('stopped');
  await dc.stepInRequest({ threadId: 1 });
  await stopped;
  return topFrame(dc);
}

async function stepOverOnce(dc, request) {
  const stopped = dc.waitForEvent('stopped');
  await request;
  await stopped;
}

// Frames carry the program's names (a constructor by its blueprint, a
// method as Blueprint.method, a WHEN block by its cell and line), a TEXT is
// shown as its text, and stepIn goes into the WHEN block a CHANGE runs.
async function programNames() {
  const program = real(path.join(__dirname, 'dap_shapes.quib'));
  const dc = await stoppedAt(program, 15);
  const label = await dc.evaluateRequest({ expression: 'label', context: 'hover', frameId: 0 });
  assert.strictEqual(label.body.result, '"sq"');
  let frame = await stepInOnce(dc);
  assert.deepStrictEqual([frame.name, frame.line], ['Shape', 4]);
  const n = await dc.evaluateRequest({ expression: 'n', context: 'watch', frameId: frame.id });
  assert.strictEqual(n.body.result, '"sq"');
  const vars = (await dc.variablesRequest({ variablesReference: 1000 + frame.id })).body.variables;
  assert.deepStrictEqual(vars.find((v) => v.name === 'n'), { name: 'n', value: '"sq"', variablesReference: 0 });
  await stepOverOnce(dc, dc.stepOutRequest({ threadId: 1 }));
  await stepOverOnce(dc, dc.nextRequest({ threadId: 1 }));
  frame = await stepInOnce(dc);
  assert.deepStrictEqual([frame.name, frame.line], ['Shape.describe', 7]);
  await stepOverOnce(dc, dc.stepOutRequest({ threadId: 1 }));
  // Back on the calling line, or past it when the call was its last code.
  if ((await topFrame(dc)).line === 16) await stepOverOnce(dc, dc.nextRequest({ threadId: 1 }));
  assert.strictEqual((await topFrame(dc)).line, 17);
  frame = await stepInOnce(dc);
  assert.deepStrictEqual([frame.name, frame.line, frame.source.path], ['WHEN price CHANGES (line 11)', 12, program]);
  const names = (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames.map((f) => f.name);
  assert.deepStrictEqual(names, ['WHEN price CHANGES (line 11)', 'main']);
  await end(dc);
}

// stepIn on a write of a signal goes into its effect.
async function stepIntoEffect() {
  const program = real(path.join(__dirname, 'dap_effect.qb'));
  const dc = await stoppedAt(program, 6);
  const frame = await stepInOnce(dc);
  assert.deepStrictEqual([frame.name, frame.line], ['effect on price (line 2)', 3]);
  await stepOverOnce(dc, dc.stepOutRequest({ threadId: 1 }));
  assert.deepStrictEqual([(await topFrame(dc)).name, (await topFrame(dc)).line], ['main', 7]);
  await end(dc);
}

// A free port for the server, which takes it from QUIB_HTTP_PORT.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// One GET, its status and body; rejects when nothing answers in time.
function get(port, route, ms) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: route, timeout: ms }, (res) => {
      let body = '';
      res.on('data', (chunk) => { body += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, body }));
    });
    req.on('timeout', () => req.destroy(new Error(`no answer from ${route} in ${ms} ms`)));
    req.on('error', reject);
  });
}

// The server until it answers.
async function serving(port) {
  for (let i = 0; i < 600; i++) {
    try {
      return await get(port, '/ping', 1000);
    } catch (e) {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  throw new Error('the server never answered');
}

// dap_route.quib launched with a breakpoint on line 10 (in handler hi) and
// answering on a free port.
async function routeServing() {
  const program = real(path.join(__dirname, 'dap_route.quib'));
  const port = await freePort();
  process.env.QUIB_HTTP_PORT = String(port);
  const dc = startClient(quib);
  await dc.start();
  await dc.initializeRequest();
  await dc.setBreakpointsRequest({ source: { path: program }, breakpoints: [{ line: 10 }] });
  await dc.launchRequest({ program });
  await dc.configurationDoneRequest();
  assert.strictEqual((await serving(port)).body, 'pong');
  return { program, port, dc };
}

// A breakpoint in a route handler stops the worker thread that runs it:
// every request of the session acts on that thread, and the server goes
// on answering other requests meanwhile.
async function routeHandler() {
  const { program, port, dc } = await routeServing();

  const stopped = dc.waitForEvent('stopped');
  const answer = get(port, '/hi', 120000);
  const { body: stop } = await stopped;
  assert.strictEqual(stop.reason, 'breakpoint');
  assert.notStrictEqual(stop.threadId, 1, 'a handler runs on a worker thread');
  const threads = (await dc.threadsRequest()).body.threads;
  assert.ok(threads.length > 2 && threads.some((t) => t.id === stop.threadId), JSON.stringify(threads));

  const frames = (await dc.stackTraceRequest({ threadId: stop.threadId })).body.stackFrames;
  assert.deepStrictEqual([frames[0].name, frames[0].line], ['hi', 10], JSON.stringify(frames));
  const scopes = (await dc.scopesRequest({ frameId: frames[0].id })).body.scopes;
  const locals = scopes.find((s) => s.name === 'Locals');
  const vars = (await dc.variablesRequest({ variablesReference: locals.variablesReference })).body.variables;
  const who = vars.find((v) => v.name === 'who');
  assert.ok(who && who.value === '"bob"', JSON.stringify(vars));
  const said = await dc.evaluateRequest({ expression: 'who.len', context: 'watch', frameId: frames[0].id });
  assert.strictEqual(said.body.result, '3');

  // While the handler is stopped, the server answers another request.
  assert.deepStrictEqual(await get(port, '/ping', 20000), { status: 200, body: 'pong' });

  const stepped = dc.waitForEvent('stopped');
  await dc.nextRequest({ threadId: stop.threadId });
  assert.strictEqual((await stepped).body.threadId, stop.threadId);
  const after = (await dc.stackTraceRequest({ threadId: stop.threadId })).body.stackFrames[0];
  assert.deepStrictEqual([after.name, after.line], ['hi', 11]);
  const note = await dc.evaluateRequest({ expression: 'note.len', context: 'hover', frameId: after.id });
  assert.strictEqual(note.body.result, '6');

  await dc.continueRequest({ threadId: stop.threadId });
  assert.deepStrictEqual(await answer, { status: 200, body: 'hi bob' });
  await end(dc);
}

// Two requests stopped at once, each on its worker with its own stopped
// event; a step past a handler's end lets its worker run on (continued, no
// made-up frame); a pause of an idle worker says it is outside the program.
async function twoWorkers() {
  const { program, port, dc } = await routeServing();
  await dc.setBreakpointsRequest({ source: { path: program }, breakpoints: [{ line: 10 }, { line: 15 }] });

  let stopped = dc.waitForEvent('stopped', 30000);
  const hi = get(port, '/hi', 120000);
  const first = (await stopped).body;
  stopped = dc.waitForEvent('stopped', 30000);
  const ping = get(port, '/ping', 120000);
  // The second worker's stop is told while the first is still stopped.
  const second = (await stopped).body;
  assert.notStrictEqual(second.threadId, first.threadId);
  const top = async (threadId) => (await dc.stackTraceRequest({ threadId })).body.stackFrames;
  assert.deepStrictEqual([(await top(first.threadId))[0].name, (await top(first.threadId))[0].line], ['hi', 10]);
  assert.deepStrictEqual([(await top(second.threadId))[0].name, (await top(second.threadId))[0].line], ['ping', 15]);
  await dc.continueRequest({ threadId: second.threadId });
  assert.deepStrictEqual(await ping, { status: 200, body: 'pong' });

  // Over the handler's line, then past its end (its reply is its last
  // code): the worker runs on.
  for (const line of [11]) {
    const step = dc.waitForEvent('stopped');
    await dc.nextRequest({ threadId: first.threadId });
    assert.strictEqual((await step).body.threadId, first.threadId);
    assert.strictEqual((await top(first.threadId))[0].line, line);
  }
  const continued = dc.waitForEvent('continued', 30000);
  await dc.nextRequest({ threadId: first.threadId });
  assert.strictEqual((await continued).body.threadId, first.threadId);
  assert.deepStrictEqual(await hi, { status: 200, body: 'hi bob' });

  // Paused while it waits for a request: no frame of the program is made up.
  const paused = dc.waitForEvent('stopped', 30000);
  await dc.pauseRequest({ threadId: first.threadId });
  const pause = (await paused).body;
  assert.strictEqual(pause.reason, 'pause');
  assert.match(pause.description, /outside the program/);
  assert.deepStrictEqual(await top(first.threadId), []);
  await assert.rejects(dc.evaluateRequest({ expression: 'who', context: 'hover', frameId: 0 }));
  const vars = (await dc.variablesRequest({ variablesReference: 1000 })).body.variables;
  assert.deepStrictEqual(vars, []);
  await end(dc);
}

// Every step ends with reason "step", also one that reaches its callee
// through the adapter's own breakpoints (a body whose first line is its
// first code, and one whose first code is the set-up of many locals); a
// breakpoint of the user's is "breakpoint".
async function stepReasons() {
  const conv = real(path.join(__dirname, 'dap_reasons.quib'));
  const v2 = real(path.join(debugPrograms, 'step_import_locals.qb'));
  const generate = real(path.join(debugPrograms, 'lib', 'generate.qb'));
  const reasonOf = async (dc, request) => {
    const stopped = dc.waitForEvent('stopped');
    await request;
    return (await stopped).body.reason;
  };
  let dc = await stoppedAt(conv, 5);
  assert.strictEqual(await reasonOf(dc, dc.stepInRequest({ threadId: 1 })), 'step');
  assert.deepStrictEqual([(await topFrame(dc)).name, (await topFrame(dc)).line], ['greet', 2]);
  assert.strictEqual(await reasonOf(dc, dc.stepOutRequest({ threadId: 1 })), 'step');
  assert.strictEqual(await reasonOf(dc, dc.nextRequest({ threadId: 1 })), 'step');
  await dc.setBreakpointsRequest({ source: { path: conv }, breakpoints: [{ line: 7 }] });
  assert.strictEqual(await reasonOf(dc, dc.continueRequest({ threadId: 1 })), 'breakpoint');
  assert.strictEqual((await topFrame(dc)).line, 7);
  await end(dc);

  dc = await stoppedAt(v2, 9);
  assert.strictEqual(await reasonOf(dc, dc.stepInRequest({ threadId: 1 })), 'step');
  const frame = await topFrame(dc);
  assert.deepStrictEqual([frame.name, frame.line, frame.source.path], ['generate', 4, generate]);
  await end(dc);
}

// A breakpoint on a line without code moves down to the next line with code
// of the same routine (or of the top level), past any routine between; one
// in a struct's declaration, or with no code below it in its routine, is
// not verified and says why. Every stop is on the line the client was told.
async function breakpointsWithoutCode() {
  const main = real(path.join(__dirname, 'dap_nocode.qb'));
  const lib = real(path.join(__dirname, 'lib', 'shapes.qb'));
  // [file, line asked, line told or the message's pattern]
  const table = [
    [lib, 3, /^line 3 of shapes\.qb is in struct Point, which has no code to stop on$/],  // a field
    [lib, 5, 6],  // an initialiser's header: its first line
    [lib, 8, /^no line from shapes\.qb:8 to the end of Point has code to stop on$/],  // its closing brace
    [lib, 9, 10],  // a method's header
    [lib, 12, /struct Point/],  // the struct's closing brace
    [main, 3, /^line 3 of dap_nocode\.qb is in struct Size/],
    [main, 5, /struct Size/],
    [main, 6, 7],
    [main, 9, /^no line from dap_nocode\.qb:9 to the end of area has code to stop on$/],
    [main, 10, 11],  // a comment above the program's first line
    [main, 12, 16],  // a blank line above a function: past it, to the top level's next line
  ];
  const check = (file, answered) => {
    const rows = table.filter(([f]) => f === file);
    assert.strictEqual(answered.length, rows.length);
    rows.forEach(([, asked, told], i) => {
      const bp = answered[i];
      const what = `${path.basename(file)}:${asked} ${JSON.stringify(bp)}`;
      if (typeof told === 'number') {
        assert.deepStrictEqual([bp.verified, bp.line], [true, told], what);
      } else {
        assert.strictEqual(bp.verified, false, what);
        assert.strictEqual(bp.line, asked, what);
        assert.match(bp.message, told, what);
      }
    });
  };
  const dc = startClient(quib);
  await dc.start();
  const told = new Map();
  dc.on('breakpoint', (e) => told.set(e.body.breakpoint.id, e.body.breakpoint));
  await dc.initializeRequest();
  const set = {};
  for (const file of [lib, main]) {
    const lines = table.filter(([f]) => f === file).map(([, line]) => ({ line }));
    set[file] = (await dc.setBreakpointsRequest({ source: { path: file }, breakpoints: lines })).body.breakpoints;
  }
  await dc.launchRequest({ program: main });
  let stopped = dc.waitForEvent('stopped');
  await dc.configurationDoneRequest();
  // Placed once gdb runs: each told as it now stands.
  for (const file of [lib, main]) check(file, set[file].map((bp) => told.get(bp.id) || bp));
  // Each stop is on a line the client was told, in the order the program runs them.
  for (const [file, line] of [[main, 11], [lib, 6], [main, 16], [lib, 10], [main, 7]]) {
    assert.strictEqual((await stopped).body.reason, 'breakpoint');
    const frame = await topFrame(dc);
    assert.deepStrictEqual([frame.source.path, frame.line], [file, line]);
    if (file === lib && line === 6) {
      // Asked while the program runs, the answer is the same.
      const again = table.filter(([f]) => f === lib).map(([, l]) => ({ line: l }));
      check(lib, (await dc.setBreakpointsRequest({ source: { path: lib }, breakpoints: again })).body.breakpoints);
    }
    stopped = dc.waitForEvent('stopped');
    if (file !== main || line !== 7) await dc.continueRequest({ threadId: 1 });
  }
  const exited = dc.waitForEvent('exited');
  await dc.continueRequest({ threadId: 1 });
  await exited;
  await end(dc);

  // The same in a conversational program: a blueprint's lines, a
  // constructor's header and end, a WHEN block's header.
  const shapes = real(path.join(__dirname, 'dap_shapes.quib'));
  const conv = await stoppedAt(shapes, 14);
  const answered = (await conv.setBreakpointsRequest({ source: { path: shapes },
    breakpoints: [2, 3, 5, 6, 9, 11].map((line) => ({ line })) })).body.breakpoints;
  assert.deepStrictEqual(answered.map((b) => [b.verified, b.line]),
    [[false, 2], [true, 4], [false, 5], [true, 7], [false, 9], [true, 12]], JSON.stringify(answered));
  assert.match(answered[0].message, /^line 2 of dap_shapes\.quib is in blueprint Shape, which has no code to stop on$/);
  assert.match(answered[2].message, /^no line from dap_shapes\.quib:5 to the end of Shape has code to stop on$/);
  await end(conv);
}

async function main() {
  const cases = {
    breakpoints_without_code: breakpointsWithoutCode,
    step_reasons: stepReasons,
    step_third_v2: () => stepInto(real(path.join(debugPrograms, 'step_third.qb')), 18, 'third', 12),
    step_third_conv: () => stepInto(real(path.join(debugPrograms, 'step_third.quib')), 22, 'Counter.bump', 14),
    reserved_names: reservedNames,
    program_names: programNames,
    step_into_effect: stepIntoEffect,
    route_handler: routeHandler,
    two_workers: twoWorkers,
  };
  await runCases(cases, process.argv[3]);
}

main();

// The debug adapter as an editor drives it while the program runs, with a
// real DAP client (@vscode/debugadapter-testsupport) and the real gdb:
// requests answered during the run, every way of ending a session leaving
// no gdb and no program behind, the program's output as it is written,
// breakpoints moved to a line with code (told before and after launch),
// and a conversational .quib debugged without --syntax=1.
//   node dap_running.js <quib> [case]
'use strict';
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { debugProcesses, assertNoneRunning, startClient, adapterExit, eventLog, running, runCases } = require('./dap_support');

const quib = process.argv[2];
const loop = fs.realpathSync(path.join(__dirname, 'dap_loop.qb'));
const steps = fs.realpathSync(path.join(__dirname, 'dap_steps.quib'));
// dap_loop.qb: the loop's body line. dap_steps.quib: its SAY lines, a line
// without code, the FOR EACH body, and the line after CHANGE price.
const LOOP_BODY = 4;
const SAY_ONE = 4, NO_CODE = 6, AFTER_NO_CODE = 7, EACH_BODY = 11, AFTER_CHANGE = 14;

async function topLine(dc) {
  return (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames[0].line;
}

// A session on dap_loop.qb, stopped on its first line.
async function stoppedInLoop() {
  const dc = startClient(quib);
  await dc.start();
  const stopped = dc.waitForEvent('stopped');
  await Promise.all([dc.configurationSequence(), dc.launch({ program: loop })]);
  await stopped;
  return dc;
}

// Continues into the endless loop; the program's pids while it runs.
async function intoTheLoop(dc) {
  const looping = dc.assertOutput('stdout', 'looping');
  await dc.continueRequest({ threadId: 1 });
  // The program's output arrives while it runs, not at its end.
  await looping;
  const { gdbs, programs } = debugProcesses(dc);
  assert.strictEqual(gdbs.length, 1, JSON.stringify(gdbs));
  assert.strictEqual(programs.length, 1, JSON.stringify(programs));
  assert.ok(running(programs[0].pid));
  return [gdbs[0].pid, programs[0].pid];
}

async function whileRunning() {
  const dc = await stoppedInLoop();
  const log = eventLog(dc);
  await intoTheLoop(dc);
  // Requests are answered during the run.
  const threads = await dc.threadsRequest();
  assert.strictEqual(threads.body.threads[0].id, 1);
  const stopped = dc.waitForEvent('stopped');
  const set = await dc.setBreakpointsRequest({ source: { path: loop }, breakpoints: [{ line: LOOP_BODY }] });
  assert.deepStrictEqual(set.body.breakpoints.map((b) => [b.verified, b.line]), [[true, LOOP_BODY]]);
  assert.strictEqual((await stopped).body.reason, 'breakpoint');
  assert.strictEqual(await topLine(dc), LOOP_BODY);
  // Without the breakpoint the loop runs on until paused.
  await dc.setBreakpointsRequest({ source: { path: loop }, breakpoints: [] });
  await dc.continueRequest({ threadId: 1 });
  const paused = dc.waitForEvent('stopped');
  await dc.pauseRequest({ threadId: 1 });
  assert.strictEqual((await paused).body.reason, 'pause');
  const frames = (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames;
  // Somewhere in the loop: its line, its body or its closing brace.
  assert.ok(frames[0].line >= LOOP_BODY - 1 && frames[0].line <= LOOP_BODY + 1, JSON.stringify(frames));
  assert.strictEqual(log.filter((e) => e.event === 'output' && e.text.includes('looping')).length, 1);
  await dc.continueRequest({ threadId: 1 });
  await dc.disconnectRequest({});
  await adapterExit(dc);
}

// Every way a session ends while the program runs ends gdb and the program.
const endings = {
  disconnect: (dc) => dc.disconnectRequest({}),
  // The session's end is told: terminated follows the response.
  terminate: async (dc) => {
    const terminated = dc.waitForEvent('terminated', 20000);
    await dc.terminateRequest({});
    await terminated;
  },
  SIGTERM: (dc) => dc._adapterProcess.kill('SIGTERM'),
  SIGHUP: (dc) => dc._adapterProcess.kill('SIGHUP'),
  end_of_input: (dc) => dc._adapterProcess.stdin.end(),
};

async function endWhileRunning(how) {
  const dc = await stoppedInLoop();
  const pids = await intoTheLoop(dc);
  await endings[how](dc);
  assert.strictEqual(await adapterExit(dc), 0, how);
  assertNoneRunning(pids, how);
}

// Ended while the program is stopped, or after it has ended: terminate is
// answered and the session's end told once a run; nothing is left running.
async function terminateStopped() {
  const dc = await stoppedInLoop();
  const { gdbs, programs } = debugProcesses(dc);
  assert.strictEqual(programs.length, 1, JSON.stringify(programs));
  const terminated = dc.waitForEvent('terminated', 20000);
  await dc.terminateRequest({});
  await terminated;
  assert.strictEqual(await adapterExit(dc), 0);
  assertNoneRunning([...gdbs, ...programs].map((p) => p.pid), 'terminate while stopped');
}

async function terminateEnded() {
  const program = fs.realpathSync(path.join(__dirname, 'dap_reasons.quib'));
  const dc = startClient(quib);
  await dc.start();
  let told = 0;
  dc.on('terminated', () => told++);
  const stopped = dc.waitForEvent('stopped');
  await Promise.all([dc.configurationSequence(), dc.launch({ program })]);
  await stopped;
  const { gdbs, programs } = debugProcesses(dc);
  const exited = dc.waitForEvent('exited');
  const ended = dc.waitForEvent('terminated');
  await dc.continueRequest({ threadId: 1 });
  await exited;
  await ended;
  assertNoneRunning(programs.map((p) => p.pid), 'the program, at its end');
  await dc.terminateRequest({});
  assert.strictEqual(await adapterExit(dc), 0);
  assert.strictEqual(told, 1, 'the end is told once');
  assertNoneRunning(gdbs.map((p) => p.pid), 'terminate after the end');

  // Relaunched after its end, the new run's end is told again.
  const again = startClient(quib);
  await again.start();
  let toldAgain = 0;
  again.on('terminated', () => toldAgain++);
  let stop = again.waitForEvent('stopped');
  await Promise.all([again.configurationSequence(), again.launch({ program })]);
  await stop;
  const first = again.waitForEvent('terminated');
  await again.continueRequest({ threadId: 1 });
  await first;
  stop = again.waitForEvent('stopped');
  await again.launchRequest({ program });
  await stop;
  const relaunched = debugProcesses(again);
  const second = again.waitForEvent('terminated', 20000);
  await again.terminateRequest({});
  await second;
  assert.strictEqual(await adapterExit(again), 0);
  assert.strictEqual(toldAgain, 2, 'each run\'s end is told');
  assertNoneRunning([...relaunched.gdbs, ...relaunched.programs].map((p) => p.pid), 'terminate after a relaunch');
}

async function stepsAndBreakpoints() {
  const dc = startClient(quib);
  await dc.start();
  const log = eventLog(dc);
  const changed = [];
  dc.on('breakpoint', (e) => changed.push(e.body.breakpoint));
  await dc.initializeRequest();
  // Before the launch: taken as asked, and the client told once gdb has
  // placed them (the line without code moves to the next line with code).
  const before = await dc.setBreakpointsRequest({
    source: { path: steps }, breakpoints: [{ line: NO_CODE }, { line: EACH_BODY }] });
  const ids = before.body.breakpoints.map((b) => b.id);
  assert.strictEqual(new Set(ids).size, 2);
  // A conversational .quib, no --syntax option: it builds.
  const launched = await dc.launchRequest({ program: steps, stopOnEntry: true });
  assert.strictEqual(launched.success, true);
  const entry = dc.waitForEvent('stopped');
  await dc.configurationDoneRequest();
  assert.strictEqual((await entry).body.reason, 'entry');
  // The events came before the stop.
  assert.deepStrictEqual(changed.map((b) => [b.id, b.line, b.verified]), [[ids[0], AFTER_NO_CODE, true]]);
  assert.strictEqual(await topLine(dc), 1);
  const { gdbs, programs } = debugProcesses(dc);

  // Stepping over a SAY line: its output comes before the stop.
  for (let line = 1; line < SAY_ONE; line++) {
    const stopped = dc.waitForEvent('stopped');
    await dc.nextRequest({ threadId: 1 });
    await stopped;
  }
  assert.strictEqual(await topLine(dc), SAY_ONE);
  const mark = log.length;
  const stepped = dc.waitForEvent('stopped');
  await dc.nextRequest({ threadId: 1 });
  await stepped;
  const after = log.slice(mark);
  assert.deepStrictEqual(after.map((e) => e.event), ['output', 'stopped'], JSON.stringify(after));
  assert.strictEqual(after[0].text, 'one\n');

  // After the launch: the answer carries the line gdb chose.
  const set = await dc.setBreakpointsRequest({
    source: { path: steps }, breakpoints: [{ line: NO_CODE }, { line: EACH_BODY }, { line: AFTER_CHANGE }] });
  assert.deepStrictEqual(set.body.breakpoints.map((b) => [b.verified, b.line]),
    [[true, AFTER_NO_CODE], [true, EACH_BODY], [true, AFTER_CHANGE]]);
  for (const expected of [AFTER_NO_CODE, EACH_BODY, EACH_BODY, AFTER_CHANGE]) {
    const hit = dc.waitForEvent('stopped');
    await dc.continueRequest({ threadId: 1 });
    assert.strictEqual((await hit).body.reason, 'breakpoint');
    assert.strictEqual(await topLine(dc), expected);
  }
  const text = log.filter((e) => e.event === 'output' && e.category === 'stdout').map((e) => e.text).join('');
  assert.strictEqual(text, 'one\ntwo\na\nb\n');

  // Nothing has read total since price changed: shown as the program would
  // read it now, not the stale 30.
  const scopes = (await dc.scopesRequest({ frameId: 0 })).body.scopes;
  const reactive = scopes.find((s) => s.name === 'Reactive');
  const cells = (await dc.variablesRequest({ variablesReference: reactive.variablesReference })).body.variables;
  const total = cells.find((v) => v.name === 'total');
  assert.ok(total && /^36 /.test(total.value), JSON.stringify(cells));

  await dc.disconnectRequest({});
  assert.strictEqual(await adapterExit(dc), 0);
  assertNoneRunning([...gdbs, ...programs].map((p) => p.pid), 'disconnect after the steps');
}

// A program that does not build: the launch says why.
async function buildError() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quib-dap-'));
  const broken = path.join(dir, 'broken.quib');
  fs.writeFileSync(broken, 'SAY "start"\nSAY nowhere\n');
  const dc = startClient(quib);
  try {
    await dc.start();
    await dc.initializeRequest();
    await assert.rejects(dc.launchRequest({ program: broken }),
      (e) => /^Build failed: Build error on line 2: .*'nowhere'/.test(e.message));
    assert.deepStrictEqual(debugProcesses(dc).gdbs, []);
    await dc.disconnectRequest({});
    await adapterExit(dc);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Every case, or the one named by the second argument.
async function main() {
  const cases = { running: whileRunning, steps: stepsAndBreakpoints, build_error: buildError,
    terminate_stopped: terminateStopped, terminate_ended: terminateEnded };
  for (const how of Object.keys(endings)) cases[how] = () => endWhileRunning(how);
  await runCases(cases, process.argv[3]);
}

main();

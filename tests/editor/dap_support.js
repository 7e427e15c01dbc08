// What the debug adapter tests share: a DebugClient on `quib DAP`, and the
// processes it runs (gdb, and the program under gdb), found by process id
// in /proc so that a test can tell none is left behind.
'use strict';
const assert = require('assert');
const fs = require('fs');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

// [{pid, state, name}] of the processes whose parent is `pid`.
function childrenOf(pid) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const name = stat.slice(stat.indexOf('(') + 1, close);
      const fields = stat.slice(close + 2).split(' ');
      if (Number(fields[1]) === pid) found.push({ pid: Number(entry), state: fields[0], name });
    } catch (e) { /* the process ended meanwhile */ }
  }
  return found;
}

// A process that still exists, and has not merely ended unreaped.
function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch (e) {
    return false;
  }
}

// The gdb children of the adapter, and the program each of them runs.
function debugProcesses(dc) {
  const gdbs = childrenOf(dc._adapterProcess.pid).filter((p) => p.name === 'gdb');
  const programs = [];
  for (const g of gdbs) programs.push(...childrenOf(g.pid).filter((p) => p.state !== 'Z'));
  return { gdbs, programs };
}

function assertNoneRunning(pids, what) {
  for (const pid of pids) assert.ok(!running(pid), `${what}: process ${pid} is still running`);
}

function startClient(quib) {
  const dc = new DebugClient(quib, 'DAP', 'quib');
  // A launch builds the program with the C compiler: slow on a loaded machine.
  dc.defaultTimeout = 60000;
  return dc;
}

// Resolves once the adapter process has exited; its exit code.
function adapterExit(dc) {
  const p = dc._adapterProcess;
  return new Promise((resolve) => {
    if (p.exitCode !== null || p.signalCode !== null) resolve(p.exitCode);
    else p.on('exit', (code) => resolve(code));
  });
}

// Every "output" and "stopped" event in the order they came.
function eventLog(dc) {
  const log = [];
  dc.on('output', (e) => log.push({ event: 'output', text: e.body.output, category: e.body.category }));
  dc.on('stopped', (e) => log.push({ event: 'stopped', reason: e.body.reason }));
  return log;
}

// Runs every case, or the one named `only`, and exits: 0 when all passed.
async function runCases(cases, only) {
  if (only && !cases[only]) {
    console.log(`no case ${only}: ${Object.keys(cases).join(', ')}`);
    process.exit(2);
  }
  let failed = 0;
  // A case waiting on an adapter that died (a crash answers no request)
  // leaves Node nothing to wait for: it would end with status 0.
  let current = null;
  process.exitCode = 1;
  process.on('exit', () => {
    if (current) console.log(`FAIL ${current}: ended without finishing (did the adapter die?)`);
  });
  for (const [name, run] of Object.entries(cases)) {
    if (only && name !== only) continue;
    current = name;
    try {
      await run();
      console.log(`ok   ${name}`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${name}: ${e && e.stack ? e.stack : e}`);
    }
  }
  current = null;
  process.exit(failed ? 1 : 0);
}

module.exports = { runCases, childrenOf, running, debugProcesses, assertNoneRunning, startClient, adapterExit, eventLog };

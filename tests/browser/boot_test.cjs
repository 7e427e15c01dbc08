// The boot script on its own, under node: a module compiled from
// boot_unit.c runs against a small stand-in document, fetch and clock.
//   node boot_test.cjs <wasi clang> <runtime dir> <work dir>
'use strict';
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');

const [clang, runtimeDir, workDir] = process.argv.slice(2);
const boot = require(path.resolve(runtimeDir, 'quib_boot.js'));

function fakeDocument() {
  const els = {};
  const doc = {
    title: '',
    head: { children: [], appendChild(c) { this.children.push(c); } },
    getElementById: (id) => els[id] || null,
    createElement: (tag) => ({ tag, attrs: {}, setAttribute(k, v) { this.attrs[k] = v; }, textContent: '' }),
    querySelectorAll: () => [],
    add(id, props) { els[id] = Object.assign({ id, textContent: '', innerHTML: '', style: {} }, props); return els[id]; },
  };
  return doc;
}

// A clock the test moves by hand, and frames run when the test says.
function harness(fetchImpl) {
  const doc = fakeDocument();
  doc.add('root');
  doc.add('cells');
  doc.add('name', { value: 'Ada ✓' });
  let clock = 0;
  let frames = [];
  const written = [];
  const rt = boot.quibCreateRuntime({
    document: doc,
    window: null,
    fetch: fetchImpl,
    EventSource: null,
    now: () => clock,
    frame: (fn) => frames.push(fn),
    write: (fd, s) => written.push([fd, s]),
  });
  return {
    doc, rt, written,
    tick(ms) { clock += ms; const run = frames; frames = []; run.forEach((f) => f()); },
    pendingFrames: () => frames.length,
  };
}

let wasm;
test.before(() => {
  fs.mkdirSync(workDir, { recursive: true });
  const out = path.join(workDir, 'boot_unit.wasm');
  execFileSync(clang, ['-O1', '-I', runtimeDir, '-o', out, path.join(__dirname, 'boot_unit.c')], { stdio: 'inherit' });
  wasm = new WebAssembly.Module(fs.readFileSync(out));
});

const whens = [
  { id: 'go', export: 'quib_when_0', event: 'click' },
  { id: 'job', export: 'quib_when_1', event: 'fetch' },
  { id: 'a', export: 'quib_when_2', event: 'timeline' },
  { id: 'b', export: 'quib_when_2', event: 'timeline' },
];

test('main writes output, title, styles and escaped html', async () => {
  const h = harness(() => new Promise(() => {}));
  await h.rt.start(wasm, whens);
  assert.equal(h.rt.output(1), 'hello page\n');
  assert.equal(h.doc.title, 'Boot <test>');
  assert.equal(h.doc.head.children[0].textContent, 'body{color:red}');
  assert.equal(h.doc.getElementById('root').innerHTML, '&lt;b&gt;&amp;&#39;&quot;');
});

test('a click handler reads an input value back and goes to a route', async () => {
  const h = harness(() => new Promise(() => {}));
  await h.rt.start(wasm, whens);
  h.rt.whens.push({ id: 'about', export: 'quib_when_2', event: 'route' });
  h.rt.fire('click', 'go');
  assert.match(h.rt.output(1), /clicked with Ada ✓\n$/);
  // No window: the route's handlers run at once.
  assert.equal(h.rt.routeNow, 'about');
  assert.equal(h.doc.getElementById('cells').textContent, 'a=0 b=0');
});

test('a fetch job posts its body and fires its handler with status and body', async () => {
  const seen = [];
  const h = harness(async (url, init) => {
    seen.push([url, init.method, init.body]);
    return { status: 201, text: async () => 'answer' };
  });
  await h.rt.start(wasm, whens);
  await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(seen, [['/echo', 'POST', 'payload']]);
  assert.match(h.rt.output(1), /fetched 201 1 answer\n$/);
});

test('a failed fetch is ready with status 0 and an empty body', async () => {
  const h = harness(async () => { throw new Error('offline'); });
  await h.rt.start(wasm, whens);
  await new Promise((r) => setTimeout(r, 10));
  assert.match(h.rt.output(1), /fetched 0 1 \n$/);
});

test('two timelines at once keep their own progress', async () => {
  const h = harness(() => new Promise(() => {}));
  await h.rt.start(wasm, whens);
  h.tick(25); // a at 1/4, b at 1/2
  h.rt.call('quib_when_2');
  assert.equal(h.doc.getElementById('cells').textContent, 'a=2.5 b=150');
  h.tick(25); // b finishes (fires its handler), a at 1/2
  assert.equal(h.doc.getElementById('cells').textContent, 'a=5 b=200');
  h.tick(60); // a finishes
  assert.equal(h.doc.getElementById('cells').textContent, 'a=10 b=200');
  assert.equal(h.pendingFrames(), 0);
});

test('paint imports are merged and unknown imports get stubs', async () => {
  const calls = [];
  globalThis.quibPaintImports = (ctx) => ({ quib: { set_title: (p, n) => { calls.push(ctx.text(p, n)); return 1; } } });
  try {
    const h = harness(() => new Promise(() => {}));
    await h.rt.start(wasm, whens);
    assert.deepEqual(calls, ['Boot <test>']);
    assert.equal(h.doc.title, '');
    assert.equal(h.rt.instance.exports.quib_newer(), 0);
  } finally {
    delete globalThis.quibPaintImports;
  }
});

test('viewport conditions', () => {
  const cases = [['below:600', 500, true], ['below:600', 600, false], ['above:600', 601, true],
    ['min:800', 800, true], ['max:800', 801, false], ['min:400:max:800', 500, true],
    ['min:400:max:800', 900, false], ['', 1, true], ['nonsense', 1, false]];
  for (const [cond, width, want] of cases) assert.equal(boot.quibViewportMatches(cond, width), want, cond);
});

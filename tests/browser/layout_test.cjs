// Box layout read back twice: each program is built natively, where
// QUIB_SCREEN_DUMP prints its headless screen, and for the browser, where
// every element of that screen must stand in the page (getBoundingClientRect
// relative to #quib-screen) at the same place, with the same size and in the
// same document order. A program whose `// env: QUIB_VIEWPORT=WxH` names
// another viewport, or that names more in `// layout viewport: WxH` lines,
// is opened at 1024x768 first; the page is then resized to each in turn and
// must reach the native layout of that viewport within a bounded wait,
// which is a breakpoint's relayout. The page measures text as a native
// build does (8 px a character, plus the padding and border a button, input
// or select counts natively), so that AUTO sizes, and what a bound text's
// relayout makes of them, are compared too: given the same measures, the
// two must lay out alike. A program with a `// layout check: inside ID…`
// line must also hold together in the page on its own: within each box
// named, every element inside its own box and no two elements of one box
// over each other.
//
//   node layout_test.cjs --quib <quib> --work <dir> program.quib...
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startServer } = require('./static_server.cjs');

const kRepo = path.resolve(__dirname, '..', '..');
const kWaitMs = 5000;
const kSlack = 0.5; // px: the page snaps positions to fractions of a pixel
const kWide = { width: 1024, height: 768 };

function parseArgs(argv) {
  const o = { programs: [] };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--quib') o.quib = path.resolve(argv[++i]);
    else if (argv[i] === '--work') o.work = path.resolve(argv[++i]);
    else o.programs.push(path.resolve(argv[i]));
  }
  if (!o.quib || !o.work || !o.programs.length) {
    console.error('usage: node layout_test.cjs --quib <quib> --work <dir> program.quib...');
    process.exit(2);
  }
  return o;
}

// The viewports a program is checked at after 1024x768, in order: the one
// its native golden runs at, then those of its `// layout viewport:` lines.
function programViewports(file) {
  const text = fs.readFileSync(file, 'utf8');
  const found = [];
  for (const m of text.matchAll(/^\/\/ (?:env: QUIB_VIEWPORT=|layout viewport: )(\d+)x(\d+)$/gm))
    found.push({ width: Number(m[1]), height: Number(m[2]) });
  return found;
}

// The program built natively, once: its executable.
function buildNative(quib, file, out) {
  fs.mkdirSync(out, { recursive: true });
  const exe = path.join(out, 'native');
  const r = spawnSync(quib, ['--syntax=1', 'BUILD', file, '-o', exe], { cwd: out, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`native build exited ${r.status}: ${r.stderr}`);
  return exe;
}

// The native screen at a viewport: [{kind, id, x, y, w, h}] in screen order.
function nativeScreen(exe, vp, cwd) {
  const env = Object.assign({}, process.env, { QUIB_SCREEN_DUMP: '1', QUIB_VIEWPORT: `${vp.width}x${vp.height}` });
  const r = spawnSync(exe, [], { cwd, encoding: 'utf8', env });
  if (r.status !== 0) throw new Error(`native run exited ${r.status}: ${r.stderr}`);
  const blocks = r.stdout.split(/^screen \S+\n/m);
  const els = [];
  for (const line of blocks[blocks.length - 1].split('\n')) {
    const m = /^ {2}(\w+) (\S+) (\S+),(\S+) (\S+)x(\S+)/.exec(line);
    if (m) els.push({ kind: m[1], id: m[2], x: +m[3], y: +m[4], w: +m[5], h: +m[6] });
  }
  if (!els.length) throw new Error(`the native screen is empty:\n${r.stdout}`);
  return els;
}

function buildPage(quib, file, out) {
  fs.rmSync(out, { recursive: true, force: true });
  fs.mkdirSync(out, { recursive: true });
  const env = Object.assign({ QUIB_WASI_SDK: path.join(kRepo, '.tools', 'wasi-sdk') }, process.env);
  const r = spawnSync(quib, ['--syntax=1', 'BUILD', file, '-target', 'browser', '-o', path.join(out, 'app')],
    { cwd: out, encoding: 'utf8', env });
  if (r.status !== 0) throw new Error(`browser build exited ${r.status}: ${r.stderr}`);
}

// The boxes whose content must hold together on its own in the page.
function holdingBoxes(file) {
  const m = /^\/\/ layout check: inside (.+)$/m.exec(fs.readFileSync(file, 'utf8'));
  return m ? m[1].trim().split(/\s+/) : [];
}

// In the page: the differences between the expected screen and the page's
// elements (empty when they agree), order included; within the boxes of
// `inside`, also every element that stands outside its box or over another
// element of its box.
function pageDifferences([want, slack, inside]) {
  const screen = document.getElementById('quib-screen');
  if (!screen) return ['no #quib-screen'];
  const s = screen.getBoundingClientRect();
  const problems = [];
  for (const e of want) {
    const el = document.getElementById(e.id);
    if (!el) { problems.push(`${e.id} missing`); continue; }
    const r = el.getBoundingClientRect();
    const got = { x: r.left - s.left, y: r.top - s.top, w: r.width, h: r.height };
    if (['x', 'y', 'w', 'h'].some((k) => Math.abs(got[k] - e[k]) > slack))
      problems.push(`${e.id} at ${got.x},${got.y} ${got.w}x${got.h}, native ${e.x},${e.y} ${e.w}x${e.h}`);
    if (el.dataset.quibKind !== e.kind) problems.push(`${e.id} is a ${el.dataset.quibKind}, native ${e.kind}`);
  }
  const ids = new Set(want.map((e) => e.id));
  const order = Array.from(screen.querySelectorAll('[id]')).map((el) => el.id).filter((id) => ids.has(id));
  if (order.join(' ') !== want.map((e) => e.id).join(' ')) problems.push(`page order ${order.join(' ')}`);
  const rect = (el) => el.getBoundingClientRect();
  for (const id of inside) {
    const holder = document.getElementById(id);
    if (!holder) { problems.push(`${id} missing`); continue; }
    const placed = Array.from(holder.querySelectorAll('[data-quib-kind]'));
    for (const el of placed) {
      const r = rect(el);
      const box = el.parentElement;
      const b = rect(box);
      if (r.left < b.left - slack || r.top < b.top - slack || r.right > b.right + slack ||
          r.bottom > b.bottom + slack)
        problems.push(`${el.id} stands outside ${box.id}`);
      for (const other of placed) {
        if (other === el || other.parentElement !== box || el.compareDocumentPosition(other) & 2) continue;
        const o = rect(other);
        if (Math.min(r.right, o.right) - Math.max(r.left, o.left) > slack &&
            Math.min(r.bottom, o.bottom) - Math.max(r.top, o.top) > slack)
          problems.push(`${el.id} and ${other.id} overlap`);
      }
    }
  }
  return problems;
}

// Polls until the page shows no difference, or the wait is over. (The list
// of differences is never falsy, even empty, so waitForFunction over it
// would return at once: a relayout still on its way would fail the check.)
async function agree(page, want, what, inside) {
  const end = Date.now() + kWaitMs;
  let left;
  for (;;) {
    left = await page.evaluate(pageDifferences, [want, kSlack, inside]);
    if (!left.length || Date.now() > end) break;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  if (left.length) throw new Error(`${what}: ${left.join('; ')}`);
}

// Runs in the page before its scripts: the paint imports' text measure is
// replaced by the native one (kinds as in ruvel.h: 1 button, 4 input,
// 5 select).
function measureAsNatively() {
  const width = (s) => [...s].length * 8;
  let paint;
  Object.defineProperty(globalThis, 'quibPaintImports', {
    configurable: true,
    get: () => paint,
    set: (f) => {
      paint = (ctx) => {
        const imports = f(ctx);
        imports.env.ruvel_measure = (kind, p, n) => {
          const text = ctx.text(p, n);
          if (kind === 5) return Math.max(0, ...text.split(',').map((o) => width(o.trim()))) + 24;
          return width(text) + (kind === 1 ? 16 : kind === 4 ? 8 : 0);
        };
        return imports;
      };
    },
  });
}

async function checkProgram(browser, site, quib, file, work) {
  const name = path.basename(file, '.quib');
  const out = path.join(work, name);
  buildPage(quib, file, out);
  const exe = buildNative(quib, file, path.join(work, name + '-native'));
  const page = await browser.newPage({ viewport: kWide });
  await page.addInitScript(measureAsNatively);
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push('console: ' + m.text()); });
  page.on('pageerror', (e) => errors.push('page error: ' + e.message));
  try {
    await page.goto(`${site}/${name}/app.html`);
    await page.waitForFunction(() => document.documentElement.hasAttribute('data-quib-ready'), null,
      { timeout: kWaitMs });
    const inside = holdingBoxes(file);
    await agree(page, nativeScreen(exe, kWide, out), `at ${kWide.width}x${kWide.height}`, inside);
    for (const vp of programViewports(file)) {
      if (vp.width === kWide.width && vp.height === kWide.height) continue;
      await page.setViewportSize(vp);
      await agree(page, nativeScreen(exe, vp, out), `after resizing to ${vp.width}x${vp.height}`, inside);
    }
    if (errors.length) throw new Error(errors.join('\n'));
  } finally {
    await page.close();
  }
}

async function main() {
  const o = parseArgs(process.argv.slice(2));
  fs.mkdirSync(o.work, { recursive: true });
  const { chromium } = require(path.join(kRepo, 'node_modules', 'playwright-core'));
  const server = await startServer(o.work);
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
  let failed = 0;
  try {
    for (const file of o.programs) {
      try {
        await checkProgram(browser, server.url, o.quib, file, o.work);
        console.log(`ok   ${path.basename(file)}`);
      } catch (e) {
        failed++;
        console.log(`FAIL ${path.basename(file)}: ${e.message}`);
      }
    }
  } finally {
    await browser.close();
    await server.close();
  }
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

// See browser_page.sh. The hello page shows its output in a visible element
// (the page's own output area is kept off screen), so "first painted output"
// is the first animation frame after that element holds the text. The
// static page is the same HTML with that text already in place and no
// script; the two are opened in turn, each in a fresh context.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const repo = path.resolve(__dirname, '..');
const { startServer } = require(path.join(repo, 'tests/browser/static_server.cjs'));
const { chromium } = require(path.join(repo, 'node_modules/playwright-core'));

const kHello = 'NAME THE PAGE "Hello"\nFILL "root" WITH "<p id=\'shown\'></p>"\nSAY "hello page"\n' +
  'REMEMBER greeting AS TEXT SET TO "hello page"\nBIND "shown" TO greeting\n';
// A program that uses more of the runtime: numbers, a map, a click handler,
// the box layout.
const kBigger = 'REMEMBER total AS NUMBER SET TO 0\nMY NAME IS ages AS MAP\n' +
  'PUT "ada" TO "36" IN ages\nSAY HOW MANY IN ages\nBEGIN COLUMN AT 0, 0 SIZE 200, AUTO GAP 4\n' +
  '  SLOT TEXT "t" SIZE AUTO, 20 SAY "Total"\n  SLOT BUTTON "go" SIZE AUTO, 30 SAY "Add"\nEND COLUMN\n' +
  'LAY OUT THE SCREEN\nWHEN "go" IS CLICKED DO\n  CHANGE total TO total ADD 1.5\n  SAY "total " AND total\nEND WHEN\n';

// Runs per page by default. A paint lands on a frame, so one run's time
// moves by up to a frame with where the page's work falls against the
// frame clock: a median of 15 runs moved the ratio by ±0.1 from one
// invocation to the next, one of 101 by about ±0.03.
const kRuns = 101;

function build(quib, work, name, source) {
  fs.writeFileSync(path.join(work, name + '.quib'), source);
  const b = spawnSync(quib, ['--syntax=1', 'BUILD', name + '.quib', '-target', 'browser', '-o', name],
    { cwd: work, encoding: 'utf8', env: { QUIB_WASI_SDK: path.join(repo, '.tools/wasi-sdk'), ...process.env } });
  if (b.status !== 0) throw new Error('build failed:\n' + b.stderr);
}

// The hello page without its scripts, its output already in place.
function staticTwin(work) {
  const page = fs.readFileSync(path.join(work, 'hello.html'), 'utf8');
  const html = page.replace(/ *<script>[\s\S]*?<\/script>\n/g, '').replace("<p id='shown'></p>", "<p id='shown'>hello page</p>");
  if (html === page || html.includes('<script') || !html.includes('hello page</p>')) {
    throw new Error('could not make the static page');
  }
  fs.writeFileSync(path.join(work, 'static.html'), html);
}

async function firstPaint(browser, url) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.addInitScript(() => {
    const seen = () => {
      const el = document.getElementById('shown');
      if (el && el.textContent === 'hello page') {
        requestAnimationFrame(() => { window.__painted = performance.now(); });
        return;
      }
      requestAnimationFrame(seen);
    };
    requestAnimationFrame(seen);
  });
  await page.goto(url);
  await page.waitForFunction(() => window.__painted !== undefined, null, { timeout: 10000 });
  const t = await page.evaluate(() => window.__painted);
  await context.close();
  return t;
}

// The value a fraction q of the way through the sorted times.
const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))];
const median = (xs) => quantile(xs, 0.5);

async function main() {
  const [quib, runsArg] = process.argv.slice(2);
  const runs = Math.max(1, Number(runsArg) || kRuns);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quib_page_bench_'));
  try {
    build(quib, work, 'hello', kHello);
    build(quib, work, 'bigger', kBigger);
    staticTwin(work);
    const server = await startServer(work);
    const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
      args: ['--no-sandbox'] });
    const quibTimes = [];
    const staticTimes = [];
    try {
      await firstPaint(browser, server.url + '/hello.html'); // warm-up, not counted
      for (let i = 0; i < runs; i++) {
        quibTimes.push(await firstPaint(browser, server.url + '/hello.html'));
        staticTimes.push(await firstPaint(browser, server.url + '/static.html'));
      }
    } finally {
      await browser.close();
      await server.close();
    }
    const kib = (f) => (fs.statSync(path.join(work, f)).size / 1024).toFixed(1);
    const q = median(quibTimes);
    const s = median(staticTimes);
    const spread = (xs) => `${quantile(xs, 0.25).toFixed(1)}–${quantile(xs, 0.75).toFixed(1)}`;
    console.log(`navigation → first painted output (median of ${runs}, interleaved): ` +
      `quib page ${q.toFixed(1)} ms, static page ${s.toFixed(1)} ms, ratio ${(q / s).toFixed(2)}`);
    console.log(`middle half of the runs: quib page ${spread(quibTimes)} ms, static page ${spread(staticTimes)} ms`);
    console.log(`hello: module hello.wasm ${kib('hello.wasm')} KiB, page hello.html ${kib('hello.html')} KiB`);
    console.log(`bigger (numbers, a map, a handler, the box layout): module bigger.wasm ${kib('bigger.wasm')} KiB`);
    if (q > 1.2 * s) {
      console.error('browser_page: missed the target (1.2x)');
      process.exitCode = 1;
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

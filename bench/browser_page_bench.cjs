// See browser_page.sh. The hello page shows its output in a visible element
// (the page's own output area is kept off screen), so "first painted output"
// is the first animation frame after that element holds the text.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const repo = path.resolve(__dirname, '..');
const { startServer } = require(path.join(repo, 'tests/browser/static_server.cjs'));
const { chromium } = require(path.join(repo, 'node_modules/playwright-core'));

async function main() {
  const [quib, runsArg] = process.argv.slice(2);
  const runs = Math.max(1, Number(runsArg) || 15);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quib_page_bench_'));
  try {
    fs.writeFileSync(path.join(work, 'hello.quib'),
      'NAME THE PAGE "Hello"\nFILL "root" WITH "<p id=\'shown\'></p>"\nSAY "hello page"\n' +
      'REMEMBER greeting AS TEXT SET TO "hello page"\nBIND "shown" TO greeting\n');
    const b = spawnSync(quib, ['--syntax=1', 'BUILD', 'hello.quib', '-target', 'browser', '-o', 'app'],
      { cwd: work, encoding: 'utf8', env: { QUIB_WASI_SDK: path.join(repo, '.tools/wasi-sdk'), ...process.env } });
    if (b.status !== 0) throw new Error('build failed:\n' + b.stderr);
    const server = await startServer(work);
    const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
      args: ['--no-sandbox'] });
    const times = [];
    try {
      for (let i = 0; i < runs; i++) {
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
        await page.goto(server.url + '/app.html');
        await page.waitForFunction(() => window.__painted !== undefined, null, { timeout: 10000 });
        times.push(await page.evaluate(() => window.__painted));
        await context.close();
      }
    } finally {
      await browser.close();
      await server.close();
    }
    times.sort((a, b) => a - b);
    const kib = (f) => (fs.statSync(path.join(work, f)).size / 1024).toFixed(1);
    console.log(`navigation → first painted output: median ${times[times.length >> 1].toFixed(1)} ms, ` +
      `best ${times[0].toFixed(1)} ms (${runs} runs)`);
    console.log(`module app.wasm ${kib('app.wasm')} KiB, page app.html ${kib('app.html')} KiB`);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

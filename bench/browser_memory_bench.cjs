// See browser_memory.sh.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const repo = path.resolve(__dirname, '..');
const { startServer } = require(path.join(repo, 'tests/browser/static_server.cjs'));
const { chromium } = require(path.join(repo, 'node_modules/playwright-core'));

const kWhen = 'FILL "root" WITH "<button id=\'go\'>Go</button><p id=\'count\'></p>"\n' +
  'REMEMBER clicks AS INTEGER SET TO 0\nWHEN REACTIVE clicks CHANGES DO\n  FILL "count" WITH clicks AND " clicks"\n' +
  'END WHEN REACTIVE\nWHEN "go" IS CLICKED DO\n  INCREASE clicks BY 1\nEND WHEN\n';
const feed = (messages) => 'FILL "root" WITH "<p id=\'seen\'></p><p id=\'shown\'></p>"\n' +
  'REMEMBER feed AS TEXT SET TO ""\nREMEMBER messages AS INTEGER SET TO 0\n' +
  'WHEN REACTIVE feed CHANGES DO\n  INCREASE messages BY 1\nEND WHEN REACTIVE\n' +
  'BIND "shown" TO feed\nBIND "seen" TO messages AND " messages"\n' +
  `START SUBSCRIBE "f" GET "/api/many?size=20000&count=${messages}&hold=1" INTO feed\n`;

function build(quib, work, name, file) {
  const b = spawnSync(quib, ['--syntax=1', 'BUILD', file, '-target', 'browser', '-o', path.join(work, name)],
    { cwd: work, encoding: 'utf8', env: { QUIB_WASI_SDK: path.join(repo, '.tools/wasi-sdk'), ...process.env } });
  if (b.status !== 0) throw new Error(`${name}: build failed:\n${b.stderr}`);
}

const mib = (bytes) => (bytes / 1048576).toFixed(2) + ' MiB';

async function open(browser, url) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  await page.waitForFunction(() => document.documentElement.hasAttribute('data-quib-ready'));
  return { page, errors, memory: () => page.evaluate(() => window.quib.memory.buffer.byteLength) };
}

// Clicks in steps up to `clicks`, noting the memory at each checkpoint.
async function clickRun(browser, url, name, clicks, click, check) {
  const { page, errors, memory } = await open(browser, url);
  const rows = [['first paint', await memory()]];
  let done = 0;
  const started = Date.now();
  for (const n of [1, 2, 100, 1000, 10000, clicks].filter((n, i, a) => n <= clicks && a.indexOf(n) === i)) {
    await page.evaluate(([ids, k]) => {
      for (let i = 0; i < k; i++) for (const id of ids) document.getElementById(id).click();
    }, [click, n - done]);
    done = n;
    rows.push([`${n} clicks`, await memory()]);
  }
  const ms = Date.now() - started;
  const shown = await page.evaluate(check.expr);
  await page.close();
  if (shown !== check.want(clicks)) throw new Error(`${name}: the page shows "${shown}", want "${check.want(clicks)}"`);
  if (errors.length) throw new Error(`${name}: ${errors.join('; ')}`);
  report(name, rows, `${(ms / clicks).toFixed(3)} ms a click`);
}

async function feedRun(browser, url, name, messages) {
  const { page, errors, memory } = await open(browser, url);
  const rows = [['first paint', await memory()]];
  // Messages come faster than the page is looked at: a checkpoint is the
  // first look at which at least that many have arrived.
  const count = () => page.evaluate(() => parseInt(document.getElementById('seen').textContent, 10));
  const seen = (n) => page.waitForFunction((k) => parseInt(document.getElementById('seen').textContent, 10) >= k,
    n, { timeout: 600000, polling: 5 });
  await seen(1);
  rows.push(['1 message', await memory()]);
  await page.evaluate(() => fetch('/api/many/go'));
  for (const n of [10, 1000, messages].filter((n, i, a) => n <= messages && a.indexOf(n) === i)) {
    await seen(n);
    const got = await count(), bytes = await memory();
    rows.push([`${got} messages`, bytes]);
  }
  const last = await page.evaluate(() => document.getElementById('shown').textContent);
  await page.close();
  if (last.length !== 20000 || !last.startsWith(messages + ' ')) throw new Error(`${name}: the last message is wrong`);
  if (errors.length) throw new Error(`${name}: ${errors.join('; ')}`);
  report(name, rows, '20,000-byte messages');
}

function report(name, rows, note) {
  const first = rows[0][1];
  console.log(`${name} (${note})`);
  for (const [what, bytes] of rows) {
    const grew = bytes - first;
    console.log(`  ${what.padEnd(14)} ${mib(bytes).padStart(12)}   ${grew ? '+' + mib(grew) : ''}`);
  }
}

async function main() {
  const [quib, clicksArg, messagesArg] = process.argv.slice(2);
  const clicks = Number(clicksArg), messages = Number(messagesArg);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quib-memory-'));
  fs.writeFileSync(path.join(work, 'when.quib'), kWhen);
  fs.writeFileSync(path.join(work, 'feed.quib'), feed(messages));
  build(quib, work, 'counter', path.join(repo, 'examples/counter/counter.quib'));
  build(quib, work, 'when', path.join(work, 'when.quib'));
  build(quib, work, 'feed', path.join(work, 'feed.quib'));
  const server = await startServer(work);
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
  try {
    await clickRun(browser, `${server.url}/counter.html`, 'examples/counter: +1 apple and +1 pear', clicks,
      ['apple', 'pear'], { expr: () => document.getElementById('sum').textContent,
        want: (n) => `fruit in the basket: ${2 * n}` });
    await clickRun(browser, `${server.url}/when.html`, 'WHEN REACTIVE on the clicked cell', clicks, ['go'],
      { expr: () => document.getElementById('count').textContent, want: (n) => `${n} clicks` });
    await feedRun(browser, `${server.url}/feed.html`, 'feed into a bound, watched TEXT cell', messages);
  } finally {
    await browser.close();
    await server.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e.message || e);
  process.exit(1);
});

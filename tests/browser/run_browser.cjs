// Browser golden programs: each program is built with the real quib (a
// browser build by default), its page is served from a static server on
// 127.0.0.1 and opened in headless Chromium, and the steps in its comment
// lines are played against the page. One browser serves every program.
//
//   node run_browser.cjs --quib <quib> --work <dir> program.quib...
//
// Directives, in `//` comment lines ({file}: the program, {dir}: its folder,
// {out}: the program's output folder, served as the site's root):
//   // build: args             quib's arguments (default: --syntax=1 BUILD {file} -target browser -o {out}/app)
//   // page: app.html          the page to open (default app.html)
//   // module: fetched         the page fetches its module, as a page whose
//                              module is too big to carry does (the test
//                              takes the carried module out of the page)
//   // open: file              open the page as a file, not from the server
//                              (steps start at once: such a page never
//                              becomes ready)
//   // expect build exit: N    the build's status; a failing build opens no page
//   // expect build stderr: t  the build's standard error holds t
//   // expect file: path       a file the build wrote under {out}
//   // browser: step           one step, in order (below); every wait is bounded
//   // console error: TEXT     a console error holding TEXT is expected (the
//                              browser's own line for a failed request)
// Steps:
//   out TEXT            #quib-out comes to hold TEXT
//   title TEXT          the document's title comes to equal TEXT
//   text SEL TEXT       the element's text comes to equal TEXT
//   html SEL TEXT       the element's innerHTML comes to equal TEXT
//   style SEL PROP V    the element's computed style PROP comes to equal V
//   hash TEXT           location.hash comes to equal TEXT
//   eval EXPR => V      String(value of the page expression EXPR) comes to
//                       equal V, e.g. eval document.getElementById('a')
//                       .getBoundingClientRect().top => 0
//   click SEL | fill SEL TEXT | press KEY | viewport W H | wait MS
//   js EXPR             runs the page expression EXPR once (a promise is
//                       awaited), e.g. js document.getElementById('go').click()
//   memory mark         notes the size of the module's memory
//   memory grew at most N
//                       the module's memory is at most N bytes larger than
//                       at the last mark
//   screenshot PATH     (only with QUIB_SCREENSHOTS=1) a PNG of the page, PATH
//                       relative to the repository
// A console error or an uncaught page error fails the program.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { startServer } = require('./static_server.cjs');

const kWaitMs = 30000; // a bound: a step that works is done long before
const kRepo = path.resolve(__dirname, '..', '..');

function parseArgs(argv) {
  const o = { programs: [] };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--quib') o.quib = argv[++i];
    else if (argv[i] === '--work') o.work = argv[++i];
    else o.programs.push(argv[i]);
  }
  if (!o.quib || !o.work || !o.programs.length) {
    console.error('usage: node run_browser.cjs --quib <quib> --work <dir> program.quib...');
    process.exit(2);
  }
  return o;
}

function directives(file) {
  const d = { build: null, page: 'app.html', open: 'http', module: 'carried', exit: 0, stderr: [], files: [],
    steps: [], consoleErrors: [] };
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const m = /^\/\/ ([a-z ]+): ?(.*)$/.exec(line);
    if (!m) continue;
    const [, key, value] = m;
    if (key === 'build') d.build = value;
    else if (key === 'page') d.page = value;
    else if (key === 'open') d.open = value;
    else if (key === 'module') d.module = value;
    else if (key === 'expect build exit') d.exit = Number(value);
    else if (key === 'expect build stderr') d.stderr.push(value);
    else if (key === 'expect file') d.files.push(value);
    else if (key === 'browser') d.steps.push(value);
    else if (key === 'console error') d.consoleErrors.push(value);
  }
  return d;
}

// Runs quib; resolves to its exit status and standard error.
function runQuib(quib, args, options) {
  return new Promise((resolve) => {
    const child = spawn(quib, args, Object.assign({ stdio: ['ignore', 'ignore', 'pipe'] }, options));
    let stderr = '';
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (s) => { stderr += s; });
    child.on('error', (e) => resolve({ status: null, stderr: String(e) }));
    child.on('close', (status) => resolve({ status, stderr }));
  });
}

async function build(quib, file, out, d) {
  fs.rmSync(out, { recursive: true, force: true });
  fs.mkdirSync(out, { recursive: true });
  const fill = (s) => s.replaceAll('{file}', file).replaceAll('{dir}', path.dirname(file)).replaceAll('{out}', out);
  const args = (d.build || '--syntax=1 BUILD {file} -target browser -o {out}/app').split(' ').filter(Boolean).map(fill);
  const env = Object.assign({ QUIB_WASI_SDK: path.join(kRepo, '.tools', 'wasi-sdk') }, process.env);
  const r = await runQuib(quib, args, { cwd: out, env });
  const problems = [];
  if (r.status !== d.exit) problems.push(`build exit ${r.status}, want ${d.exit}\n${r.stderr}`);
  for (const s of d.stderr) if (!r.stderr.includes(fill(s))) problems.push(`build stderr lacks "${s}":\n${r.stderr}`);
  for (const f of d.files) if (!fs.existsSync(path.join(out, f))) problems.push(`build wrote no ${f}`);
  if (d.module === 'fetched' && !problems.length) {
    const page = path.join(out, d.page);
    const html = fs.readFileSync(page, 'utf8');
    const fetched = html.replace(/\nvar QUIB_MODULE = "[A-Za-z0-9+\/=]*";\n/, '\n').replace(', module: QUIB_MODULE', '');
    if (fetched === html || fetched.includes('QUIB_MODULE')) problems.push('the page carries no module');
    fs.writeFileSync(page, fetched);
  }
  return problems;
}

// Waits (bounded) until fn(arg) in the page is true; on timeout says what
// `describe` finds there.
async function waitFor(page, fn, arg, what, describe) {
  try {
    await page.waitForFunction(fn, arg, { timeout: kWaitMs });
  } catch (e) {
    const seen = describe ? await page.evaluate(describe, arg).catch(() => '?') : '';
    throw new Error(`${what} (page shows ${JSON.stringify(seen)})`);
  }
}

function splitSel(rest) {
  const cut = rest.indexOf(' ');
  return cut < 0 ? [rest, ''] : [rest.slice(0, cut), rest.slice(cut + 1)];
}

const moduleMemory = () => window.quib.memory.buffer.byteLength;

async function step(page, s, state) {
  const [verb, rest] = splitSel(s);
  switch (verb) {
    case 'out':
      return waitFor(page, (t) => (document.getElementById('quib-out') || {}).textContent?.includes(t), rest,
        `output lacks "${rest}"`, () => document.getElementById('quib-out')?.textContent);
    case 'title':
      return waitFor(page, (t) => document.title === t, rest, `title is not "${rest}"`, () => document.title);
    case 'text': case 'html': {
      const [sel, want] = splitSel(rest);
      const prop = verb === 'text' ? 'textContent' : 'innerHTML';
      return waitFor(page, ([q, w, p]) => document.querySelector(q)?.[p] === w, [sel, want, prop],
        `${sel} ${verb} is not "${want}"`, ([q, , p]) => document.querySelector(q)?.[p]);
    }
    case 'style': {
      const [sel, more] = splitSel(rest);
      const [prop, want] = splitSel(more);
      return waitFor(page, ([q, p, w]) => {
        const el = document.querySelector(q);
        return !!el && getComputedStyle(el).getPropertyValue(p) === w;
      }, [sel, prop, want], `${sel} ${prop} is not "${want}"`,
      ([q, p]) => document.querySelector(q) && getComputedStyle(document.querySelector(q)).getPropertyValue(p));
    }
    case 'hash':
      return waitFor(page, (t) => location.hash === t, rest, `hash is not "${rest}"`, () => location.hash);
    case 'eval': {
      const cut = rest.lastIndexOf(' => ');
      if (cut < 0) throw new Error('eval needs: eval EXPR => VALUE');
      const [expr, want] = [rest.slice(0, cut), rest.slice(cut + 4)];
      // The expression is the test's own text, run in the page.
      const value = (e) => { try { return String((0, eval)(e)); } catch (err) { return 'threw ' + err.message; } };
      return waitFor(page, ([e, w, f]) => new Function('return ' + f)()(e) === w, [expr, want, value.toString()],
        `${expr} is not ${want}`, ([e, , f]) => new Function('return ' + f)()(e));
    }
    case 'click':
      return page.click(rest, { timeout: kWaitMs });
    case 'press':
      return page.keyboard.press(rest);
    case 'fill': {
      const [sel, value] = splitSel(rest);
      return page.fill(sel, value, { timeout: kWaitMs });
    }
    case 'viewport': {
      const [w, h] = rest.split(' ').map(Number);
      return page.setViewportSize({ width: w, height: h });
    }
    case 'js':
      // The expression is the test's own text, run in the page.
      return page.evaluate(rest);
    case 'memory': {
      const now = await page.evaluate(moduleMemory);
      if (rest === 'mark') {
        state.memory = now;
        return undefined;
      }
      const m = /^grew at most (\d+)$/.exec(rest);
      if (!m || state.memory === undefined) throw new Error('memory needs: memory mark, then memory grew at most N');
      if (now - state.memory > Number(m[1]))
        throw new Error(`the module's memory grew by ${now - state.memory} bytes (${state.memory} to ${now})`);
      return undefined;
    }
    case 'wait':
      return page.waitForTimeout(Math.min(Number(rest), kWaitMs));
    case 'screenshot':
      if (process.env.QUIB_SCREENSHOTS === '1') await page.screenshot({ path: path.join(kRepo, rest) });
      return undefined;
    default:
      throw new Error(`unknown step "${s}"`);
  }
}

async function openAndCheck(browser, site, work, rel, d) {
  const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
  const errors = [];
  page.on('console', (m) => {
    if (m.type() === 'error' && !d.consoleErrors.some((t) => m.text().includes(t))) errors.push('console: ' + m.text());
  });
  page.on('pageerror', (e) => errors.push('page error: ' + e.message));
  try {
    if (d.open === 'file') {
      await page.goto(pathToFileURL(path.join(work, rel, d.page)).href);
    } else {
      await page.goto(`${site}/${rel}/${d.page}`);
      await waitFor(page, () => document.documentElement.hasAttribute('data-quib-ready'), null,
        'the page never became ready', () => document.getElementById('root')?.textContent);
    }
    const state = {};
    for (const s of d.steps) {
      try {
        await step(page, s, state);
      } catch (e) {
        throw new Error(`step "${s}": ${e.message.split('\n')[0]}`);
      }
    }
    if (errors.length) throw new Error(errors.join('\n'));
  } finally {
    await page.close();
  }
}

async function main() {
  const o = parseArgs(process.argv.slice(2));
  const work = path.resolve(o.work);
  fs.mkdirSync(work, { recursive: true });
  let passed = 0;
  let failed = 0;
  const opened = [];
  // The programs are built a few at a time (each build runs a C compiler),
  // then reported in order.
  const programs = o.programs.map((prog) => {
    const file = path.resolve(prog);
    return { file, rel: path.basename(file).replace(/\.(quib|qb)$/, ''), d: directives(file) };
  });
  const built = new Array(programs.length);
  let next = 0;
  const worker = async () => {
    while (next < programs.length) {
      const i = next++;
      const { file, rel, d } = programs[i];
      built[i] = await build(path.resolve(o.quib), file, path.join(work, rel), d);
    }
  };
  await Promise.all(Array.from({ length: Math.min(4, os.cpus().length) }, worker));
  for (const [i, { rel, d }] of programs.entries()) {
    const problems = built[i];
    if (problems.length) {
      failed++;
      console.log(`FAIL ${rel}: ${problems.join('\n')}`);
    } else if (d.exit !== 0) {
      passed++;
      console.log(`ok   ${rel} (build refused as expected)`);
    } else {
      opened.push([rel, d]);
    }
  }
  if (opened.length) {
    const { chromium } = require(path.join(kRepo, 'node_modules', 'playwright-core'));
    const server = await startServer(work);
    const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
      args: ['--no-sandbox'] });
    try {
      for (const [rel, d] of opened) {
        try {
          await openAndCheck(browser, server.url, work, rel, d);
          passed++;
          console.log(`ok   ${rel}`);
        } catch (e) {
          failed++;
          console.log(`FAIL ${rel}: ${e.message}`);
        }
      }
    } finally {
      await browser.close();
      await server.close();
    }
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

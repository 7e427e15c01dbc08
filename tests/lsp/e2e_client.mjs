// End to end: a real protocol client library drives `quib LSP` over stdio
// through open, edit, diagnostics, completion, definition and formatting,
// for one document of each syntax.   node e2e_client.mjs <quib executable>
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const require = createRequire(import.meta.url);
const lsp = require('vscode-languageserver-protocol/node');

const quib = process.argv[2];
const child = spawn(quib, ['LSP'], { stdio: ['pipe', 'pipe', 'inherit'] });
const connection = lsp.createProtocolConnection(
  new lsp.StreamMessageReader(child.stdout), new lsp.StreamMessageWriter(child.stdin));

// The next diagnostics published for a uri.
const waiting = new Map();
connection.onNotification(lsp.PublishDiagnosticsNotification.type, (params) => {
  const resolve = waiting.get(params.uri);
  if (resolve) { waiting.delete(params.uri); resolve(params.diagnostics); }
});
const nextDiagnostics = (uri) => new Promise((resolve) => waiting.set(uri, resolve));
// The same, or a failure when none comes within a few seconds.
const diagnosticsSoon = (uri) => Promise.race([nextDiagnostics(uri), new Promise((_, reject) =>
  setTimeout(() => reject(new Error(`no diagnostics published for ${uri}`)), 5000))]);
connection.listen();

let passed = 0, failed = 0;
async function check(name, body) {
  try { await body(); passed++; console.log(`ok   ${name}`); }
  catch (e) { failed++; console.log(`FAIL ${name}: ${e.message}`); }
}

async function open(uri, text) {
  const diags = nextDiagnostics(uri);
  await connection.sendNotification(lsp.DidOpenTextDocumentNotification.type,
    { textDocument: { uri, languageId: 'diredavo', version: 1, text } });
  return diags;
}
async function change(uri, version, text) {
  const diags = nextDiagnostics(uri);
  await connection.sendNotification(lsp.DidChangeTextDocumentNotification.type,
    { textDocument: { uri, version }, contentChanges: [{ text }] });
  return diags;
}
const at = (uri, line, character) => ({ textDocument: { uri }, position: { line, character } });

const conv = 'file:///e2e/app.quib';
const v2 = 'file:///e2e/app.qb';
const convText = 'MY NAME IS total SET TO 2\nTHIS IS FUNCTION twice WITH n AS NUMBER GIVES BACK NUMBER DO\n' +
  'GIVE BACK n MULTIPLIED BY 2\nEND FUNCTION\nSAY   ASK twice WITH total\n';
const v2Text = 'fn twice(n: int) -> int {\n  return n * 2\n}\nlet total: int = 2\nprint(twice(total))\n';

try {
  const init = await connection.sendRequest(lsp.InitializeRequest.type,
    { processId: process.pid, rootUri: null, capabilities: {} });
  await connection.sendNotification(lsp.InitializedNotification.type, {});
  await check('initialize announces completion and formatting', () => {
    assert.equal(init.capabilities.documentFormattingProvider, true);
    assert.ok(init.capabilities.completionProvider);
  });

  for (const [uri, text, broken, brokenLine] of [
    [conv, convText, 'MY NAME IS total SET TO 2\nSAY nowhere\n', 1],
    [v2, v2Text, 'let total: int = 2\nfn spin() {\n  while true {\n    break\n  }\n}\n', 3],
  ]) {
    const syntax = uri === v2 ? 'v2' : 'conversational';
    await check(`${syntax}: open publishes no diagnostics`, async () => {
      assert.deepEqual(await open(uri, text), []);
    });
    await check(`${syntax}: completion offers the function`, async () => {
      const lastLine = text.split('\n').length - 2;
      const line = text.split('\n')[lastLine];
      const col = line.indexOf('twice') + 2;
      const result = await connection.sendRequest(lsp.CompletionRequest.type, at(uri, lastLine, col));
      const items = Array.isArray(result) ? result : result.items;
      assert.ok(items.some((i) => i.label === 'twice' && i.kind === lsp.CompletionItemKind.Function),
        JSON.stringify(items));
    });
    await check(`${syntax}: definition of the call goes to the declaration`, async () => {
      const lines = text.split('\n');
      const last = lines.length - 2;
      const loc = await connection.sendRequest(lsp.DefinitionRequest.type,
        at(uri, last, lines[last].indexOf('twice') + 1));
      const declLine = lines.findIndex((l) => /FUNCTION twice|fn twice/.test(l));
      assert.equal(loc.uri, uri);
      assert.deepEqual(loc.range.start, { line: declLine, character: lines[declLine].indexOf('twice') });
    });
    await check(`${syntax}: formatting`, async () => {
      const edits = await connection.sendRequest(lsp.DocumentFormattingRequest.type,
        { textDocument: { uri }, options: { tabSize: 2, insertSpaces: true } });
      if (uri === v2) {
        assert.deepEqual(edits, []);  // never rewritten into the other syntax
      } else {
        assert.equal(edits.length, 1);
        assert.match(edits[0].newText, /^ {2}GIVE BACK n MULTIPLIED BY 2$/m);
        assert.match(edits[0].newText, /^SAY ASK twice WITH total$/m);
      }
    });
    await check(`${syntax}: an edit with an error publishes it on its line`, async () => {
      const diags = await change(uri, 2, broken);
      assert.equal(diags.length, 1);
      assert.equal(diags[0].range.start.line, brokenLine);
      assert.equal(diags[0].severity, lsp.DiagnosticSeverity.Error);
    });
    await check(`${syntax}: fixing it clears the diagnostics`, async () => {
      assert.deepEqual(await change(uri, 3, text), []);
    });
  }
  await check('v2: inside an unfinished call, signature help and outline stay', async () => {
    const typed = v2Text + 'let z: int = twice(';
    const diags = await change(v2, 4, typed);
    assert.equal(diags.length, 1);  // the current error is shown
    const last = typed.split('\n').length - 1;
    const help = await connection.sendRequest(lsp.SignatureHelpRequest.type,
      at(v2, last, 'let z: int = twice('.length));
    assert.equal(help.signatures[0].label, 'fn twice(n: int) -> int');
    const outline = await connection.sendRequest(lsp.DocumentSymbolRequest.type, { textDocument: { uri: v2 } });
    assert.deepEqual(outline.map((s) => s.name), ['twice', 'total']);
  });
  // Members after '.': a struct's fields and methods (its parent's too), and
  // the list and map methods of the v2 guide; the line being typed does not
  // parse, the rest of the document does.
  const members = 'file:///e2e/members.qb';
  const membersText = 'struct Base {\n  id: int = 0\n}\nstruct P : Base {\n  x: int = 0\n  fn show() {\n' +
    '    print(self.x)\n  }\n}\nlet p: P = P()\nlet fruit: list = []\nlet ages = {}\n' +
    'fn twice(q: P) {\n  q.show()\n}\nlet x: list = []\nlet r: P = P()\n';
  await open(members, membersText);
  const memberCases = [
    // [line typed, the line it replaces, labels offered]
    ['p.', 10, ['x', 'show', 'id']],
    ['print(p.sh', 10, ['show']],
    ['fruit.', 11, ['push', 'len']],
    ['ages.', 12, ['len', 'has']],
    ['  q.', 13, ['x', 'show', 'id']],
    ['    self.', 6, ['x', 'show', 'id']],
    ['  twice.', 13, []],
    // A member's members are not those of a variable of the member's name.
    ['print(p.x.', 17, []],
    ['print(r.', 17, ['x', 'show', 'id']],
    // A variable declared further down is not known above it.
    ['print(r.', 10, []],
  ];
  let version = 2;
  for (const [typed, line, labels] of memberCases) {
    await check(`v2: completion after '${typed.trim()}'`, async () => {
      const lines = membersText.split('\n');
      lines.splice(line, 0, typed);
      await change(members, version++, lines.join('\n'));
      const result = await connection.sendRequest(lsp.CompletionRequest.type, at(members, line, typed.length));
      const items = Array.isArray(result) ? result : result.items;
      assert.deepEqual(items.map((i) => i.label), labels);
      for (const i of items)
        assert.equal(i.kind, ['x', 'id'].includes(i.label) ? lsp.CompletionItemKind.Field : lsp.CompletionItemKind.Method);
    });
  }
  // An importer is analysed again when a file it imports changes in the
  // editor (saved or not) and when that file is closed.
  await check('v2: an importer is republished when its import changes', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quib_lsp_e2e_'));
    try {
      const broken = 'fn half(n: int) -> float {\n  return n / 2\n}\nprint(nowhere)\n';
      const fixed = 'fn half(n: int) -> float {\n  return n / 2\n}\n';
      fs.writeFileSync(path.join(dir, 'util.qb'), broken);
      const main = pathToFileURL(path.join(dir, 'main.qb')).href;
      const util = pathToFileURL(path.join(dir, 'util.qb')).href;
      const mainDiags = await open(main, '// sums\nimport "util.qb"\nvar g: float = 1\ng += half(3)\nprint(g)\n');
      assert.equal(mainDiags.length, 1);
      assert.equal(mainDiags[0].range.start.line, 1);
      // Opening it republishes the importer as well.
      let republished = diagnosticsSoon(main);
      await open(util, broken);
      assert.equal((await republished).length, 1);
      republished = diagnosticsSoon(main);
      await change(util, 2, fixed);
      assert.deepEqual(await republished, []);
      republished = diagnosticsSoon(main);
      await change(util, 3, broken.replace('nowhere', 'elsewhere'));
      const again = await republished;
      assert.equal(again.length, 1);
      assert.match(again[0].message, /elsewhere/);
      republished = diagnosticsSoon(main);
      await change(util, 4, fixed);
      assert.deepEqual(await republished, []);
      // Closed, the file is read from the disk again, which is still broken.
      republished = diagnosticsSoon(main);
      await connection.sendNotification(lsp.DidCloseTextDocumentNotification.type, { textDocument: { uri: util } });
      assert.match((await republished)[0].message, /nowhere/);
      // Mended on disk and announced as a watched file's change: the
      // importer is analysed again.
      fs.writeFileSync(path.join(dir, 'util.qb'), fixed);
      republished = diagnosticsSoon(main);
      await connection.sendNotification(lsp.DidChangeWatchedFilesNotification.type,
        { changes: [{ uri: util, type: lsp.FileChangeType.Changed }] });
      assert.deepEqual(await republished, []);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
  // Navigation across imports and into the standard library: definition and
  // hover find an imported function, struct or standard-library call;
  // references and rename of a function reach every open importer, and a
  // rename of a standard-library function is refused.
  await check('v2: navigation and rename follow imports', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quib_lsp_nav_'));
    try {
      const libText = 'fn twice(n: int) -> int {\n  return n * 2\n}\nstruct Tally {\n  count: int = 0\n}\n' +
        'fn average(a: float, b: float) -> float {\n  return (a + b) / 2\n}\n';
      const mainText = 'import "lib.qb"\nimport std/json\nlet t: Tally = Tally()\nprint(twice(2))\n' +
        'print(average(1, 2))\nlet j: json = jsonParse("[1]")\nprint(jsonLen(j))\n';
      fs.writeFileSync(path.join(dir, 'lib.qb'), libText);
      const main = pathToFileURL(path.join(dir, 'main.qb')).href;
      const lib = pathToFileURL(path.join(dir, 'lib.qb')).href;
      assert.deepEqual(await open(main, mainText), []);
      let def = await connection.sendRequest(lsp.DefinitionRequest.type, at(main, 3, 7));
      assert.deepEqual([def.uri, def.range.start], [lib, { line: 0, character: 3 }]);
      def = await connection.sendRequest(lsp.DefinitionRequest.type, at(main, 6, 8));
      assert.match(def.uri, /stdlib\/json\.qb$/);
      for (const [line, col, name] of [[2, 8, 'Tally'], [4, 8, 'average'], [6, 8, 'jsonLen']]) {
        const hover = await connection.sendRequest(lsp.HoverRequest.type, at(main, line, col));
        assert.ok(hover && hover.contents.value.startsWith(`**${name}**`), JSON.stringify(hover));
      }
      await open(lib, libText);
      const refs = await connection.sendRequest(lsp.ReferencesRequest.type,
        { ...at(lib, 0, 4), context: { includeDeclaration: true } });
      assert.deepEqual(refs.map((r) => [r.uri, r.range.start.line]).sort(), [[lib, 0], [main, 3]]);
      const rename = await connection.sendRequest(lsp.RenameRequest.type, { ...at(lib, 0, 4), newName: 'double' });
      assert.deepEqual(Object.keys(rename.changes).sort(), [lib, main].sort());
      assert.deepEqual(rename.changes[main].map((e) => [e.range.start, e.newText]), [[{ line: 3, character: 6 }, 'double']]);
      await assert.rejects(connection.sendRequest(lsp.RenameRequest.type, { ...at(main, 6, 8), newName: 'size' }),
        (e) => /standard library/.test(e.message));
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
  // The members of a struct an imported file declares are known as those of
  // one in the document: hover and definition on a field or method after
  // '.', and completion after '.', its parent's members included.
  await check('v2: members of an imported struct', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quib_lsp_members_'));
    try {
      fs.mkdirSync(path.join(dir, 'lib'));
      // Point's parent is in a file of its own, which shapes.qb imports.
      fs.writeFileSync(path.join(dir, 'lib', 'base.qb'), '// the parent\nstruct Base {\n  id: int = 0\n}\n');
      const shapes = 'import "base.qb"\nstruct Point : Base {\n  x: int = 0\n  y: int = 0\n' +
        '  fn move(d: int) {\n    self.x = self.x + d\n  }\n}\n';
      fs.writeFileSync(path.join(dir, 'lib', 'shapes.qb'), shapes);
      const lib = pathToFileURL(path.join(dir, 'lib', 'shapes.qb')).href;
      const base = pathToFileURL(path.join(dir, 'lib', 'base.qb')).href;
      const main = pathToFileURL(path.join(dir, 'main.qb')).href;
      const mainText = 'import "lib/shapes.qb"\nlet p: Point = Point()\np.move(5)\nlet q = Point()\nprint(q.x)\nprint(q.id)\n';
      assert.deepEqual(await open(main, mainText), []);
      // [line, word, its column, hover's first line, declaring file, line, column]
      const rows = [[2, 'move', 2, '**move** *(method)*', lib, 4, 5], [4, 'x', 8, '**x** `int` *(field)*', lib, 2, 2],
        [5, 'id', 8, '**id** `int` *(field)*', base, 2, 2]];
      for (const [line, word, col, head, uri, declLine, declCol] of rows) {
        assert.equal(mainText.split('\n')[line].slice(col, col + word.length), word);
        const hover = await connection.sendRequest(lsp.HoverRequest.type, at(main, line, col + 1));
        assert.equal(hover ? hover.contents.value.split('\n')[0] : null, head, word);
        const def = await connection.sendRequest(lsp.DefinitionRequest.type, at(main, line, col + 1));
        assert.deepEqual(def && [def.uri, def.range.start], [uri, { line: declLine, character: declCol }], word);
      }
      let version = 2;
      for (const [typed, labels] of [['p.', ['x', 'y', 'move', 'id']], ['print(q.mo', ['move']]]) {
        const lines = mainText.split('\n');
        lines.splice(6, 0, typed);
        await change(main, version++, lines.join('\n'));
        const result = await connection.sendRequest(lsp.CompletionRequest.type, at(main, 6, typed.length));
        const items = Array.isArray(result) ? result : result.items;
        assert.deepEqual(items.map((i) => i.label), labels, typed);
      }
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
  // A v2 text that does not lower (a line half typed) still knows what its
  // imports give it, whether an earlier text of it lowered or none did.
  await check('v2: while a text does not lower, its imports stay known', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quib_lsp_broken_'));
    try {
      fs.writeFileSync(path.join(dir, 'lib.qb'), 'fn twice(n: int) -> int {\n  return n * 2\n}\n');
      const lib = pathToFileURL(path.join(dir, 'lib.qb')).href;
      const good = 'import "std/json"\nimport "lib.qb"\nlet j: json = jsonParse("[1]")\nprint(jsonLen(j))\nprint(twice(2))\n';
      const broken = `${good}print(jsonP`;
      const edited = pathToFileURL(path.join(dir, 'edited.qb')).href;
      const opened = pathToFileURL(path.join(dir, 'opened.qb')).href;
      assert.deepEqual(await open(edited, good), []);
      assert.equal((await change(edited, 2, broken)).length, 1);
      assert.equal((await open(opened, broken)).length, 1);
      for (const uri of [edited, opened]) {
        for (const [line, col, name] of [[3, 8, 'jsonLen'], [2, 16, 'jsonParse'], [4, 7, 'twice']]) {
          const hover = await connection.sendRequest(lsp.HoverRequest.type, at(uri, line, col));
          assert.ok(hover && hover.contents.value.startsWith(`**${name}**`), `${uri} ${name}: ${JSON.stringify(hover)}`);
        }
        const def = await connection.sendRequest(lsp.DefinitionRequest.type, at(uri, 4, 7));
        assert.deepEqual([def.uri, def.range.start.line], [lib, 0]);
        const result = await connection.sendRequest(lsp.CompletionRequest.type, at(uri, 5, 'print(jsonP'.length));
        const labels = (Array.isArray(result) ? result : result.items).map((i) => i.label);
        assert.ok(labels.includes('jsonParse') && !labels.includes('jsonLen'), JSON.stringify(labels));
        const help = await connection.sendRequest(lsp.SignatureHelpRequest.type, at(uri, 3, 'print(jsonLen('.length));
        assert.equal(help.signatures[0].label, 'fn jsonLen(value: json) -> float');
        await assert.rejects(connection.sendRequest(lsp.RenameRequest.type, { ...at(uri, 3, 8), newName: 'size' }),
          (e) => /standard library/.test(e.message));
      }
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
  // A function of a v2 file (the standard library) shows in a
  // conversational importer in the importer's words.
  await check('conversational: imported functions show in its own words', async () => {
    const uri = 'file:///e2e/imports.quib';
    const text = 'IMPORT std/json\nMY NAME IS j AS JSON SET TO ASK jsonParse WITH "[1]"\nSPEAK ASK jsonLen WITH j\nSPEAK ASK json';
    assert.equal((await open(uri, text)).length, 1);
    const hover = await connection.sendRequest(lsp.HoverRequest.type, at(uri, 2, 12));
    assert.equal(hover.contents.value, '**jsonLen** `NUMBER` *(function)*\n\n```quib\n' +
      'THIS IS FUNCTION jsonLen WITH value AS JSON GIVES BACK NUMBER\n```\n\nQuib function (1 parameter) \u2192 `NUMBER`.');
    const help = await connection.sendRequest(lsp.SignatureHelpRequest.type, at(uri, 1, text.split('\n')[1].length));
    assert.deepEqual(help.signatures[0].parameters, [{ label: 'text AS TEXT' }]);
    const result = await connection.sendRequest(lsp.CompletionRequest.type, at(uri, 3, 'SPEAK ASK json'.length));
    const items = (Array.isArray(result) ? result : result.items);
    const parse = items.find((i) => i.label === 'jsonParse');
    assert.equal(parse && parse.detail, 'THIS IS FUNCTION jsonParse WITH text AS TEXT GIVES BACK JSON');
    for (const i of items) assert.doesNotMatch(i.detail ?? '', /\b(fn|float|int|str|bool|json)\b|->/, i.label);
  });
  // Loop items have the type the Build gives them, also in a text that does
  // not lower (a range loop, not built yet): a counter between ints is an
  // int, a list's item text, any other item has no type word. A text that
  // never lowered is read without the lines it stops on.
  await check('v2: loop items and names of a text that does not lower', async () => {
    const head = 'let n: int = 3\nlet xs: list = []\nfn twice(k: int) -> int {\n  return k * 2\n}\n';
    const text = `${head}for i in 0..n {\n  print(twice(i))\n}\nfor y in 0.5 .. 2 {\n  print(y)\n}\n` +
      'for x in xs {\n  print(x)\n}\nprint(i)\nprint(tw';
    const edited = 'file:///e2e/loops_edited.qb', opened = 'file:///e2e/loops_opened.qb';
    assert.deepEqual(await open(edited, `${head}print(n)\n`), []);
    assert.equal((await change(edited, 2, text)).length, 1);
    assert.equal((await open(opened, text)).length, 1);
    const lines = text.split('\n');
    // [line, word, hover's first line (null: none)]
    const rows = [[5, 'i', '**i** `int` *(variable)*'], [6, 'i', '**i** `int` *(variable)*'],
      [9, 'y', '**y** *(variable)*'], [12, 'x', '**x** `str` *(variable)*'], [14, 'i', null],
      [6, 'twice', '**twice** `int` *(function)*'], [0, 'n', '**n** `int` *(variable)*'],
      [1, 'xs', '**xs** `list` *(variable)*']];
    for (const uri of [edited, opened]) {
      for (const [line, word, want] of rows) {
        const col = lines[line].search(new RegExp(`\\b${word}\\b`)) + 1;
        const hover = await connection.sendRequest(lsp.HoverRequest.type, at(uri, line, col));
        assert.equal(hover ? hover.contents.value.split('\n')[0] : null, want, `${uri} line ${line + 1} ${word}`);
      }
      const result = await connection.sendRequest(lsp.CompletionRequest.type, at(uri, 15, 'print(tw'.length));
      assert.deepEqual((Array.isArray(result) ? result : result.items).map((i) => i.label), ['twice'], uri);
    }
  });
  // Hover and definition resolve a name where it stands: a field is the
  // struct's, a local its function's, a shadowing name the inner one, a
  // name of a block is gone after the block; words and types are those of
  // the document's own syntax.
  const scopesV2 = ['fn f(x: float) -> float {', '  return x * 2', '}', 'struct P {', '  x: int',
    '  fn show() {', '    print(self.x)', '  }', '}', 'signal c = 0', 'derived d = c + 1', 'let p: P = P()',
    'var k = 3', 'let xs: list = []', 'for i in xs {', '  let inner = i', '  print(inner)', '}', 'print(1)',
    'try {', '  throw "boom"', '} catch (e) {', '  print(e)', '}', 'fn g(y: int) -> int {',
    '  let x: int = y + 1', '  if x > 2 {', '    let x = "big"', '    print(x)', '  }', '  return x', '}',
    'print(p.x)', 'let t = "x" // x', 'import "std/json"', 'let j: json = jsonParse("[1]")', 'fn h() {', '  print(k)', '}',
    'struct R {', '  x: str', '}', 'struct Q : P {', '  w: bool', '}', 'let r: R = R()', 'let q: Q = Q()',
    'print(r.x)', 'print(q.x)', 'later = "x"', 'print(later)', 'k = 4', 'print(k)', 'let h = f(2.0)',
    'let h2 = h', ''].join('\n');
  const scopesConv = ['THIS IS FUNCTION f WITH x AS NUMBER GIVES BACK NUMBER DO', '  GIVE BACK MULTIPLY x AND 2',
    'END FUNCTION', 'BLUEPRINT P DO', '  HAS x AS INTEGER', '  METHOD show DO', '    SPEAK SELF.x',
    '  END METHOD', 'END BLUEPRINT', 'REMEMBER c AS 0', 'THE d IS ADD c AND 1', 'MY NAME IS p AS P SET TO NEW P',
    'MY NAME IS k SET TO 3', 'MY NAME IS xs AS LIST', 'FOR EACH i IN xs DO', '  SPEAK i', 'END FOR EACH',
    'SPEAK i', 'ATTEMPT DO', '  GIVE UP WITH "boom"', 'OTHERWISE WITH e DO', '  SPEAK e', 'END ATTEMPT',
    'THIS IS FUNCTION g WITH y AS INTEGER GIVES BACK INTEGER DO', '  MY NAME IS x AS INTEGER SET TO ADD y AND 1',
    '  GIVE BACK x', 'END FUNCTION', 'SPEAK p.x', 'MY NAME IS t SET TO "x" // x', 'MY NAME IS b SET TO TRUE',
    'MY NAME IS r SET TO 2.5', 'IF k EQUALS 3 DO', '  MY NAME IS late SET TO "x"', 'END IF', 'SPEAK late',
    'SET typo TO 4', 'SPEAK typo', ''].join('\n');
  const scopeDocs = { v2: ['file:///e2e/scopes.qb', scopesV2], conversational: ['file:///e2e/scopes.quib', scopesConv] };
  // [syntax, line, word, its nth run on the line, hover's first line (null: none), declaration line]
  const scopeCases = [
    ['v2', 4, 'x', 0, '**x** `int` *(field)*', 4],
    ['v2', 6, 'x', 0, '**x** `int` *(field)*', 4],
    ['v2', 32, 'x', 0, '**x** `int` *(field)*', 4],
    ['v2', 0, 'x', 0, '**x** `float` *(parameter)*', 0],
    ['v2', 1, 'x', 0, '**x** `float` *(parameter)*', 0],
    ['v2', 5, 'show', 0, '**show** *(method)*', 5],
    ['v2', 11, 'P', 1, '**P** *(struct)*', 3],
    ['v2', 0, 'f', 0, '**f** `float` *(function)*', 0],
    ['v2', 9, 'c', 0, '**c** `int` *(signal)*', 9],
    ['v2', 10, 'c', 0, '**c** `int` *(signal)*', 9],
    ['v2', 10, 'd', 0, '**d** `float` *(derived)*', 10],
    ['v2', 12, 'k', 0, '**k** `int` *(variable)*', 12],
    ['v2', 11, 'p', 0, '**p** `P` *(variable)*', 11],
    ['v2', 14, 'i', 0, '**i** `str` *(variable)*', 14],
    ['v2', 15, 'i', 0, '**i** `str` *(variable)*', 14],
    ['v2', 16, 'inner', 0, '**inner** `str` *(variable)*', 15],
    ['v2', 21, 'e', 0, '**e** `str` *(variable)*', 21],
    ['v2', 22, 'e', 0, '**e** `str` *(variable)*', 21],
    ['v2', 25, 'x', 0, '**x** `int` *(variable)*', 25],
    ['v2', 26, 'x', 0, '**x** `int` *(variable)*', 25],
    ['v2', 28, 'x', 0, '**x** `str` *(variable)*', 27],
    ['v2', 30, 'x', 0, '**x** `int` *(variable)*', 25],
    ['v2', 33, 't', 0, '**t** `str` *(variable)*', 33],
    ['v2', 33, 'x', 0, null, null],
    ['v2', 33, 'x', 1, null, null],
    ['v2', 35, 'jsonParse', 0, '**jsonParse** `json` *(function)*', null],
    // A function does not see the variables of the top level.
    ['v2', 37, 'k', 0, null, null],
    // A member is its receiver's struct's, or its parent's.
    ['v2', 47, 'x', 0, '**x** `str` *(field)*', 40],
    ['v2', 48, 'x', 0, '**x** `int` *(field)*', 4],
    // Assigning a name nothing declares declares it.
    ['v2', 49, 'later', 0, '**later** `str` *(variable)*', 49],
    ['v2', 50, 'later', 0, '**later** `str` *(variable)*', 49],
    // Assigning a declared name does not declare it again.
    ['v2', 52, 'k', 0, '**k** `int` *(variable)*', 12],
    // A value's type: a function's result, a name's type.
    ['v2', 53, 'h', 0, '**h** `float` *(variable)*', 53],
    ['v2', 54, 'h2', 0, '**h2** `float` *(variable)*', 54],
    ['conversational', 4, 'x', 0, '**x** `INTEGER` *(field)*', 4],
    ['conversational', 6, 'x', 0, '**x** `INTEGER` *(field)*', 4],
    ['conversational', 27, 'x', 0, '**x** `INTEGER` *(field)*', 4],
    ['conversational', 0, 'x', 0, '**x** `NUMBER` *(parameter)*', 0],
    ['conversational', 1, 'x', 0, '**x** `NUMBER` *(parameter)*', 0],
    ['conversational', 5, 'show', 0, '**show** *(method)*', 5],
    ['conversational', 11, 'P', 1, '**P** *(blueprint)*', 3],
    ['conversational', 9, 'c', 0, '**c** `INTEGER` *(cell)*', 9],
    ['conversational', 10, 'd', 0, '**d** `NUMBER` *(derived)*', 10],
    ['conversational', 12, 'k', 0, '**k** `INTEGER` *(variable)*', 12],
    ['conversational', 14, 'i', 0, '**i** `TEXT` *(variable)*', 14],
    ['conversational', 15, 'i', 0, '**i** `TEXT` *(variable)*', 14],
    ['conversational', 17, 'i', 0, 'expr `i`', null],
    ['conversational', 20, 'e', 0, '**e** `TEXT` *(variable)*', 20],
    ['conversational', 21, 'e', 0, '**e** `TEXT` *(variable)*', 20],
    ['conversational', 24, 'x', 0, '**x** `INTEGER` *(variable)*', 24],
    ['conversational', 25, 'x', 0, '**x** `INTEGER` *(variable)*', 24],
    ['conversational', 28, 't', 0, '**t** `TEXT` *(variable)*', 28],
    ['conversational', 28, 'x', 0, null, null],
    ['conversational', 29, 'b', 0, '**b** `FLAG` *(variable)*', 29],
    ['conversational', 30, 'r', 0, '**r** `NUMBER` *(variable)*', 30],
    // A conversational variable set inside an IF is known after it, as the Build knows it.
    ['conversational', 34, 'late', 0, '**late** `TEXT` *(variable)*', 32],
    ['conversational', 36, 'typo', 0, '**typo** `INTEGER` *(variable)*', 35],
  ];
  for (const [, [uri, text]] of Object.entries(scopeDocs)) await open(uri, text);
  for (const [syntax, line, word, nth, head, declLine] of scopeCases) {
    await check(`${syntax}: '${word}' on line ${line + 1} is ${head ?? 'nothing'}`, async () => {
      const [uri, text] = scopeDocs[syntax];
      const runs = [...text.split('\n')[line].matchAll(/[A-Za-z_][A-Za-z0-9_]*/g)].filter((m) => m[0] === word);
      const col = runs[nth].index + 1;
      const hover = await connection.sendRequest(lsp.HoverRequest.type, at(uri, line, col));
      assert.equal(hover ? hover.contents.value.split('\n')[0] : null, head);
      const def = await connection.sendRequest(lsp.DefinitionRequest.type, at(uri, line, col));
      if (declLine !== null) assert.equal(def && def.uri === uri ? def.range.start.line : null, declLine);
    });
  }
  // References and rename list every whole run of the name outside strings
  // and comments, whatever declares it: a name declared in two functions is
  // one name to them. A rename leaves a name nothing declares alone.
  // [syntax, line, word, its nth run on the line, false when a rename leaves it alone]
  const referenceCases = [
    ['v2', 0, 'x', 0],
    ['v2', 40, 'x', 0],
    ['v2', 52, 'k', 0],
    ['v2', 14, 'i', 0],
    ['v2', 53, 'f', 0],
    ['conversational', 1, 'x', 0],
    ['conversational', 12, 'k', 0],
    ['conversational', 17, 'i', 0, false],
  ];
  // (a conversational comment is a line of its own)
  const inTextOrComment = (syntax, line, at) => {
    const before = line.slice(0, at);
    if ((before.split('"').length - 1) % 2 === 1) return true;
    return syntax === 'v2' ? before.replace(/"[^"]*"/g, '').includes('//') : line.trimStart().startsWith('//');
  };
  for (const [syntax, line, word, nth, renames = true] of referenceCases) {
    await check(`${syntax}: references and rename of '${word}' on line ${line + 1}`, async () => {
      const [uri, text] = scopeDocs[syntax];
      const lines = text.split('\n');
      const runs = (l) => [...l.matchAll(/[A-Za-z_][A-Za-z0-9_]*/g)].filter((m) => m[0] === word);
      const expected = lines.flatMap((l, i) => runs(l).filter((m) => !inTextOrComment(syntax, l, m.index)).map((m) => [i, m.index]));
      const pos = at(uri, line, runs(lines[line])[nth].index + 1);
      const refs = await connection.sendRequest(lsp.ReferencesRequest.type, { ...pos, context: { includeDeclaration: true } });
      assert.deepEqual(refs.map((r) => [r.range.start.line, r.range.start.character]), expected);
      const rename = await connection.sendRequest(lsp.RenameRequest.type, { ...pos, newName: 'renamed' });
      assert.deepEqual(Object.keys(rename.changes), [uri]);
      assert.deepEqual(rename.changes[uri].map((e) => [e.range.start.line, e.range.start.character]), renames ? expected : []);
    });
  }
  // A v2 name read after its block is an error, so that text does not
  // lower: the editor goes on from its last text that did, where the name
  // is known inside its block and not after it.
  await check('v2: a name read after its block is nothing there', async () => {
    const uri = 'file:///e2e/ended.qb';
    const text = 'let xs: list = []\nfor i in xs {\n  let inner = i\n  print(inner)\n}\nprint(inner)\n';
    await open(uri, text.replace(/print\(inner\)\n$/, 'print(0)\n'));
    await change(uri, 2, text);
    const inside = await connection.sendRequest(lsp.HoverRequest.type, at(uri, 3, 9));
    assert.equal(inside ? inside.contents.value.split('\n')[0] : null, '**inner** `str` *(variable)*');
    assert.equal(await connection.sendRequest(lsp.HoverRequest.type, at(uri, 5, 9)), null);
  });
  // Completion and outline details name kinds and types in the document's
  // own words.
  for (const [syntax, [uri, text], foreign] of [
    ['v2', scopeDocs.v2, /\b(NUMBER|INTEGER|TEXT|FLAG|LIST|MAP|cell|class|blueprint)\b/],
    ['conversational', scopeDocs.conversational, /\b(float|int|str|bool|list|map|signal|struct|class)\b/],
  ]) {
    await check(`${syntax}: completion and outline details use the document's words`, async () => {
      const result = await connection.sendRequest(lsp.CompletionRequest.type, at(uri, text.split('\n').length - 1, 0));
      const named = result.items.filter((i) => i.kind !== lsp.CompletionItemKind.Keyword && !/type/.test(i.detail));
      const outline = await connection.sendRequest(lsp.DocumentSymbolRequest.type, { textDocument: { uri } });
      const details = [...named.map((i) => i.detail), ...outline.map((o) => o.detail)];
      assert.ok(details.length > 10, JSON.stringify(details));
      for (const d of details) assert.doesNotMatch(d, foreign);
      const want = syntax === 'v2' ? ['signal \xB7 int', 'variable \xB7 str', 'struct'] : ['cell \xB7 INTEGER', 'variable \xB7 TEXT', 'blueprint'];
      for (const w of want) assert.ok(details.includes(w), `${w} in ${JSON.stringify(details)}`);
    });
  }
  // No position makes the server fail: every column of every line, one
  // past the end, an empty document.
  await check('hover and definition answer at every position', async () => {
    const empty = 'file:///e2e/empty.qb';
    await open(empty, '');
    for (const [uri, text] of [...Object.values(scopeDocs), [empty, '']]) {
      const lines = text.split('\n');
      for (let line = 0; line <= lines.length; line++)
        for (let col = 0; col <= (lines[line] ?? '').length + 1; col++)
          for (const type of [lsp.HoverRequest.type, lsp.DefinitionRequest.type])
            await connection.sendRequest(type, at(uri, line, col));
    }
    assert.equal(await connection.sendRequest(lsp.HoverRequest.type, at(empty, 0, 0)), null);
  });
  await check('an unknown request is MethodNotFound', async () => {
    await assert.rejects(connection.sendRequest('quib/unknown', {}),
      (e) => e.code === lsp.ErrorCodes.MethodNotFound);
  });
  await connection.sendRequest(lsp.ShutdownRequest.type);
  await connection.sendNotification(lsp.ExitNotification.type);
} catch (e) {
  failed++;
  console.log(`FAIL session: ${e.message}`);
}
const code = await new Promise((resolve) => {
  const timer = setTimeout(() => { child.kill(); resolve(-1); }, 10000);
  child.on('exit', (c) => { clearTimeout(timer); resolve(c); });
});
if (code !== 0) { failed++; console.log(`FAIL quib LSP exited with ${code}`); }
connection.dispose();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

// A small static file server on 127.0.0.1 for the browser tests and the
// page benchmark, with a few fixed endpoints that page jobs talk to:
//   GET  /api/hello   a plain text answer
//   POST /api/echo    "echo: " + the request body
//   GET  /api/drop    no answer at all: the connection is closed at once
//                     (the page's fetch fails as on a network failure)
//   GET  /api/events  a server-sent event stream of "tick 1", "tick 2", "tick 3"
//   GET  /api/many?size=S&count=C&hold=H
//                     an event stream of C messages "n xxx…" (n from 1, each
//                     S bytes long); after the first H it waits for
//                     GET /api/many/go before it sends the rest. The stream
//                     stays open after the last one (no reconnect).
'use strict';
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.wasm': 'application/wasm',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
  '.png': 'image/png',
};

// The streams of /api/many waiting for /api/many/go.
const held = [];

// Writes `count` messages from number `from`, minding the socket's buffer.
function many(res, from, count, size, done) {
  let n = from;
  const pad = 'x'.repeat(Math.max(0, size));
  const more = () => {
    while (n <= count) {
      const head = String(n) + ' ';
      const ok = res.write('data: ' + head + pad.slice(head.length) + '\n\n');
      n += 1;
      if (!ok) {
        res.once('drain', more);
        return;
      }
    }
    done();
  };
  more();
}

function api(req, res, body) {
  const url = new URL(req.url, 'http://localhost');
  if (url.pathname === '/api/many') {
    const size = Number(url.searchParams.get('size')) || 100;
    const count = Number(url.searchParams.get('count')) || 1;
    const hold = Math.min(Number(url.searchParams.get('hold')) || 0, count);
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    const finish = () => many(res, hold + 1, count, size, () => {});
    if (hold === 0) finish();
    else many(res, 1, hold, size, () => held.push(finish));
    return true;
  }
  if (url.pathname === '/api/many/go') {
    held.splice(0).forEach((go) => go());
    res.writeHead(200, { 'content-type': 'text/plain' });
    res.end('go');
    return true;
  }
  if (req.url === '/api/drop') {
    req.socket.destroy();
    return true;
  }
  if (req.url === '/api/hello') {
    res.writeHead(200, { 'content-type': 'text/plain' });
    res.end('hello from server');
    return true;
  }
  if (req.url === '/api/echo' && req.method === 'POST') {
    res.writeHead(201, { 'content-type': 'text/plain' });
    res.end('echo: ' + body);
    return true;
  }
  if (req.url === '/api/events') {
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    let n = 0;
    const timer = setInterval(() => {
      n += 1;
      res.write('data: tick ' + n + '\n\n');
      if (n === 3) {
        clearInterval(timer);
        res.end();
      }
    }, 50);
    res.on('close', () => clearInterval(timer));
    return true;
  }
  return false;
}

// Serves `root`; resolves to { url, close }.
function startServer(root) {
  const sockets = new Set();
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      if (api(req, res, body)) return;
      const rel = decodeURIComponent(req.url.split('?')[0]);
      const file = path.join(root, path.normalize(rel).replace(/^(\.\.[/\\])+/, ''));
      if (!file.startsWith(path.resolve(root))) {
        res.writeHead(403).end();
        return;
      }
      fs.readFile(file, (err, data) => {
        if (err) {
          res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
          return;
        }
        res.writeHead(200, { 'content-type': kTypes[path.extname(file)] || 'application/octet-stream' });
        res.end(data);
      });
    });
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        url: 'http://127.0.0.1:' + server.address().port,
        close: () => {
          sockets.forEach((s) => s.destroy());
          return new Promise((r) => server.close(r));
        },
      });
    });
  });
}

module.exports = { startServer };

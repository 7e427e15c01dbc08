// quib_boot.js — starts a DireDavo browser module inside its page.
//
// The page writer inlines this file (everything before the isNode line) into a
// <script>, then calls browserBootstrap("./app.wasm", { whens: [...] }). The
// script gives the module its imports (the page bridge "quib", whose write
// puts standard output in <pre id="quib-out">, and a small WASI layer for
// what the C library inside the module asks), runs main, and then calls
// the module's exported handlers on page events: clicks, changes, submits,
// routes, viewport conditions, timeline frames and the completion of fetch
// and subscription jobs.
//
// Layout and drawing imports come from runtime/quib_paint.js when the page
// writer inlined it before this file: globalThis.quibPaintImports(ctx)
// returns { moduleName: { importName: fn } }, merged over the imports below.
// What ctx offers such imports: ctx.text(ptr, len) reads a text of the
// module; ctx.announce(s) hands a text back (return its length; the module
// copies it in with quib.take); ctx.call(exportName) runs an export;
// ctx.fire(event, id) runs the handlers of the event table; ctx.env.document,
// ctx.env.window, ctx.env.now(), ctx.env.frame(fn); ctx.memory, ctx.instance.
// Node-only code in either file goes after its isNode line, which the
// page writer cuts away.
// Lines from "// part: names" to "// end part" serve only a module that
// imports one of those names: the page writer leaves them out of other pages,
// since a page compiles every line it carries before its first paint. The
// name "events" is the page writer's own: it marks what only a page with
// handlers, routes or a layout that follows the viewport needs.
'use strict';

// WASI errno values the layer answers with.
var QUIB_WASI_ESUCCESS = 0;
var QUIB_WASI_EBADF = 8;
var QUIB_WASI_ENOSYS = 52;

// Thrown by proc_exit to leave the module's _start.
function QuibExit(code) {
  this.code = code;
}

// Thrown by unwind: a runtime error inside an error boundary leaves the
// page's current call, and only that call.
function QuibUnwind() {}

// One page runtime: `env` gives the outside world it may touch, so that a
// test can drive it without a browser.
//   env.document, env.window (may be absent), env.fetch, env.EventSource,
//   env.now() in ms, env.frame(fn) for the next animation frame,
//   env.write(fd, text) for standard output and error.
function quibCreateRuntime(env) {
  var ctx = {
    env: env,
    instance: null,
    memory: null,
    whens: [],
    jobs: {},
    feeds: {},
    pending: null,
    exitCode: null,
    routeNow: '',
  };
  // Made for the first text that is not short ASCII: making it costs time
  // before the first paint, and ids, titles and most output are ASCII.
  var decoder = null;
  // Made when a text first goes back to the module: most pages never do.
  var encoder = null;

  function bytes() {
    return new Uint8Array(ctx.memory.buffer);
  }
  function text(ptr, len) {
    if (!len) return '';
    var b = bytes().subarray(ptr >>> 0, (ptr >>> 0) + (len >>> 0));
    if (b.length <= 256) {
      var ascii = true;
      for (var i = 0; i < b.length && ascii; i++) ascii = b[i] < 0x80;
      if (ascii) return String.fromCharCode.apply(null, b);
    }
    decoder = decoder || new TextDecoder('utf-8');
    return decoder.decode(b);
  }
  function view() {
    return new DataView(ctx.memory.buffer);
  }
  // A text handed back: the caller gets its byte length now and copies the
  // bytes with quib.take right after.
  function announce(s) {
    encoder = encoder || new TextEncoder();
    ctx.pending = encoder.encode(s == null ? '' : String(s));
    return ctx.pending.length;
  }
  function element(id) {
    return env.document ? env.document.getElementById(id) : null;
  }
  function call(exportName) {
    var ex = ctx.instance && ctx.instance.exports;
    var f = ex && ex[exportName];
    if (typeof f !== 'function') return false;
    guarded(ex, f);
    // The effects of error boundaries that the call set off run now, each
    // in the module's pass: one that fails leaves only the pass.
    if (ex.quib_rx_held) while (!guarded(ex, ex.quib_rx_held));
    return true;
  }
  // Runs f: false when a runtime error inside an error boundary unwound it
  // (the C stack then goes back to where f found it and the graph is put
  // right, so the rest of the page goes on).
  function guarded(ex, f) {
    var sp = ex.__stack_pointer;
    var base = sp ? sp.value : 0;
    try {
      f();
    } catch (e) {
      if (e instanceof QuibUnwind && sp && ex.quib_rx_unwound) {
        sp.value = base;
        ex.quib_rx_unwound();
        return false;
      }
      if (!(e instanceof QuibExit)) throw e;
    }
    return true;
  }
  function fire(event, id) {
    ctx.whens.forEach(function (w) {
      if ((w.event || 'click') === event && w.id === id) call(w.export);
    });
  }
  ctx.call = call;
  ctx.fire = fire;
  ctx.text = text;
  ctx.announce = announce;

  // ---------------------------------------------------------------- WASI
  var out = { 1: '', 2: '' };
  function writeOut(fd, s) {
    out[fd] += s;
    env.write(fd, s);
  }
  // part: fd_write
  function fdWrite(fd, iovs, n, written) {
    if (fd !== 1 && fd !== 2) return QUIB_WASI_EBADF;
    var dv = view();
    var total = 0;
    var s = '';
    for (var i = 0; i < n; i++) {
      var p = dv.getUint32(iovs + 8 * i, true);
      var len = dv.getUint32(iovs + 8 * i + 4, true);
      s += text(p, len);
      total += len;
    }
    dv.setUint32(written, total, true);
    writeOut(fd, s);
    return QUIB_WASI_ESUCCESS;
  }
  // end part
  var wasi = {
    // part: fd_write
    fd_write: fdWrite,
    // end part
    // part: fd_fdstat_get
    // Standard streams are character devices: stdio then flushes per line.
    fd_fdstat_get: function (fd, stat) {
      if (fd > 2) return QUIB_WASI_EBADF;
      var dv = view();
      dv.setUint8(stat, 2);
      dv.setUint16(stat + 2, 0, true);
      dv.setBigUint64(stat + 8, 0n, true);
      dv.setBigUint64(stat + 16, 0n, true);
      return QUIB_WASI_ESUCCESS;
    },
    // end part
    // part: fd_close
    fd_close: function () {
      return QUIB_WASI_ESUCCESS;
    },
    // end part
    // part: fd_seek
    fd_seek: function () {
      return QUIB_WASI_EBADF;
    },
    // end part
    // part: fd_prestat_get
    fd_prestat_get: function () {
      return QUIB_WASI_EBADF;
    },
    // end part
    proc_exit: function (code) {
      ctx.exitCode = code;
      throw new QuibExit(code);
    },
    // part: args_sizes_get
    args_sizes_get: function (argc, bufSize) {
      view().setUint32(argc, 0, true);
      view().setUint32(bufSize, 0, true);
      return QUIB_WASI_ESUCCESS;
    },
    // end part
    // part: args_get
    args_get: function () {
      return QUIB_WASI_ESUCCESS;
    },
    // end part
    // part: environ_sizes_get
    environ_sizes_get: function (count, bufSize) {
      view().setUint32(count, 0, true);
      view().setUint32(bufSize, 0, true);
      return QUIB_WASI_ESUCCESS;
    },
    // end part
    // part: environ_get
    environ_get: function () {
      return QUIB_WASI_ESUCCESS;
    },
    // end part
    // part: clock_time_get
    clock_time_get: function (id, precision, result) {
      var ms = id === 0 ? Date.now() : env.now();
      view().setBigUint64(result, BigInt(Math.round(ms * 1e6)), true);
      return QUIB_WASI_ESUCCESS;
    },
    // end part
    // part: random_get
    random_get: function (buf, len) {
      var b = bytes().subarray(buf, buf + len);
      for (var i = 0; i < len; i++) b[i] = (Math.random() * 256) | 0;
      return QUIB_WASI_ESUCCESS;
    },
    // end part
    // part: sched_yield
    sched_yield: function () {
      return QUIB_WASI_ESUCCESS;
    },
    // end part
  };
  ctx.output = function (fd) {
    return out[fd || 1];
  };

  // ----------------------------------------------------------- page bridge
  // part: add_style
  function addStyle(css) {
    if (!env.document || !css) return 1;
    var st = env.document.createElement('style');
    st.setAttribute('data-quib', 'style');
    st.textContent = css;
    env.document.head.appendChild(st);
    return 1;
  }
  // end part
  // part: load_font
  // Remote fonts: a font file is loaded as a face of the default family, any
  // other URL is a stylesheet, linked once.
  function loadFont(url) {
    if (!env.document || !url) return 0;
    if (/\.(woff2?|ttf|otf)(\?.*)?$/i.test(url)) {
      if (typeof FontFace === 'undefined') return 0;
      var face = new FontFace('QuibFont', 'url(' + JSON.stringify(url) + ')');
      face.load().then(function (f) {
        env.document.fonts.add(f);
      }, function () {});
      return 1;
    }
    var links = env.document.querySelectorAll('link[rel="stylesheet"]');
    for (var i = 0; i < links.length; i++) if (links[i].getAttribute('href') === url) return 1;
    var link = env.document.createElement('link');
    link.rel = 'stylesheet';
    link.href = url;
    link.setAttribute('data-quib', 'bring-font');
    env.document.head.appendChild(link);
    return 1;
  }
  // end part
  // part: route_go
  function routeGo(route) {
    var w = env.window;
    if (w && w.location && quibRouteOf(w.location.hash) !== route) {
      // hashchange fires the route's handlers.
      w.location.hash = route;
      return 1;
    }
    ctx.routeNow = route;
    fire('route', route);
    return 1;
  }
  // end part
  // part: fetch_start
  function jobFinish(name, status, body) {
    var j = ctx.jobs[name];
    j.status = status;
    j.body = body;
    j.ready = 1;
    fire('fetch', name);
  }
  function fetchStart(name, method, url, body) {
    var job = { status: 0, body: '', ready: 0 };
    ctx.jobs[name] = job;
    var init = { method: method };
    if (method !== 'GET' && method !== 'HEAD') init.body = body;
    Promise.resolve()
      .then(function () {
        return env.fetch(url, init);
      })
      .then(function (res) {
        return res.text().then(function (t) {
          if (ctx.jobs[name] === job) jobFinish(name, res.status, t);
        });
      })
      .catch(function () {
        // A network failure: status 0 and an empty body, as for a job that
        // never answered; the page counts it as a fetch failure.
        if (ctx.jobs[name] === job) jobFinish(name, 0, '');
      });
    return 1;
  }
  // end part
  // part: subscribe_start
  function subscribeStart(feed, url) {
    var old = ctx.feeds[feed];
    if (old && old.source) old.source.close();
    var f = { body: '', source: null };
    ctx.feeds[feed] = f;
    if (!env.EventSource) return;
    f.source = new env.EventSource(url);
    f.source.onmessage = function (ev) {
      if (ctx.feeds[feed] !== f) return;
      f.body = String(ev.data);
      fire('subscribe', feed);
    };
  }
  // end part
  // part: timeline_start
  // A timeline steps its cell once a frame for `ms` milliseconds; each runs
  // on its own handle, so two at once keep their own progress.
  var timelines = {};
  function timelineStart(handle, id, ms) {
    var step = ctx.instance.exports.quib_timeline_step;
    var run = { start: env.now(), done: false };
    timelines[handle] = run;
    function frame() {
      if (timelines[handle] !== run) return;
      var t = ms > 0 ? (env.now() - run.start) / ms : 1;
      if (t > 1) t = 1;
      if (step) step(handle, t);
      if (t < 1) {
        env.frame(frame);
        return;
      }
      delete timelines[handle];
      fire('timeline', id);
    }
    env.frame(frame);
  }
  // end part
  // part: set_list
  // A bound list (BIND LIST): item k is an element of its own, named prefix
  // + k, showing the item as text, never as markup. The items stand in the
  // list's element: the page's element of that name (a <ul> or <ol> gets
  // <li> items, anything else <div> items), or a <ul> added at the end of
  // the page's root while the page has none. In an element of the screen
  // the items are its lines, 20 px each, as natively. A list is shown
  // again when its element is made anew (FILL, a relayout).
  var lists = {};
  function paintList(id) {
    var l = lists[id];
    var doc = env.document;
    if (!l || !doc) return;
    var box = element(id);
    if (!box) {
      if (!l.made || !l.made.isConnected) {
        l.made = doc.createElement('ul');
        l.made.setAttribute('data-quib-list', id);
        (element('root') || doc.body).appendChild(l.made);
      }
      box = l.made;
    } else if (l.made && l.made !== box) {
      l.made.remove();
      l.made = null;
    }
    var mine = [];
    for (var c = box.firstElementChild; c; c = c.nextElementSibling)
      if (c.getAttribute('data-quib-item') === id) mine.push(c);
    var want = l.items.map(function (s, k) {
      return l.prefix + k;
    });
    var inOrder = mine.length === want.length && mine.every(function (c, k) {
      return c.id === want[k];
    });
    var byId = {};
    mine.forEach(function (c) {
      if (want.indexOf(c.id) < 0) c.remove();
      else byId[c.id] = c;
    });
    var screen = box.hasAttribute('data-quib-kind');
    var tag = box.tagName === 'UL' || box.tagName === 'OL' ? 'li' : 'div';
    want.forEach(function (itemId, k) {
      var el = byId[itemId];
      if (!el) {
        el = doc.createElement(tag);
        el.id = itemId;
        el.setAttribute('data-quib-item', id);
      }
      if (el.textContent !== l.items[k]) el.textContent = l.items[k];
      if (screen) {
        el.setAttribute('data-quib-kind', 'text');
        var st = el.style;
        st.position = 'absolute';
        st.boxSizing = 'border-box';
        st.margin = '0';
        st.left = '0';
        st.top = 20 * k + 'px';
        st.width = '100%';
        st.height = '20px';
      }
      if (!inOrder || el.parentNode !== box) box.appendChild(el);
    });
  }
  ctx.relist = function (id) {
    if (id == null) Object.keys(lists).forEach(paintList);
    else if (lists[id]) paintList(id);
  };
  // end part
  var quib = {
    // part: add_style
    add_style: function (p, n) {
      return addStyle(text(p, n));
    },
    // end part
    // part: load_font
    load_font: function (p, n) {
      return loadFont(text(p, n));
    },
    // end part
    set_title: function (p, n) {
      // The page already carries the program's title: setting it again
      // would only cost time before the first paint.
      var t = text(p, n);
      if (env.document && env.document.title !== t) env.document.title = t;
      return 1;
    },
    set_html: function (ip, ill, p, n) {
      var el = element(text(ip, ill));
      if (!el) return 0;
      el.innerHTML = text(p, n);
      if (ctx.relist) ctx.relist();
      return 1;
    },
    set_text: function (ip, ill, p, n) {
      var el = element(text(ip, ill));
      if (!el) return 0;
      el.textContent = text(p, n);
      return 1;
    },
    // part: set_list
    set_list: function (ip, ill, pp, pn, items, n) {
      var id = text(ip, ill);
      var dv = view();
      var l = lists[id] || (lists[id] = { prefix: '', items: [], made: null });
      l.prefix = text(pp, pn);
      l.items = [];
      for (var k = 0; k < n; k++)
        l.items.push(text(dv.getUint32(items + 8 * k, true), dv.getUint32(items + 8 * k + 4, true)));
      paintList(id);
    },
    // end part
    // part: set_opacity
    set_opacity: function (ip, ill, v) {
      var el = element(text(ip, ill));
      if (el) el.style.opacity = String(v);
    },
    // end part
    // part: route_go
    route_go: function (p, n) {
      return routeGo(text(p, n));
    },
    // end part
    // part: on_click
    on_click: function (ip, ill, p, n) {
      ctx.whens.push({ id: text(ip, ill), export: text(p, n), event: 'click' });
      return 1;
    },
    // end part
    // part: get_value
    get_value: function (ip, ill) {
      var el = element(text(ip, ill));
      return announce(el && 'value' in el ? el.value : '');
    },
    // end part
    // part: fetch_start
    fetch_start: function (jp, jn, mp, mn, up, un, bp, bn) {
      return fetchStart(text(jp, jn), text(mp, mn), text(up, un), text(bp, bn));
    },
    // end part
    // part: fetch_body
    fetch_body: function (p, n) {
      var j = ctx.jobs[text(p, n)];
      return announce(j ? j.body : '');
    },
    // end part
    // part: fetch_status
    fetch_status: function (p, n) {
      var j = ctx.jobs[text(p, n)];
      return j ? j.status : 0;
    },
    // end part
    // part: fetch_ready
    fetch_ready: function (p, n) {
      var j = ctx.jobs[text(p, n)];
      return j ? j.ready : 0;
    },
    // end part
    // part: fetch_text
    // A blocking fetch cannot wait in a page: the answer is empty.
    fetch_text: function () {
      return announce('');
    },
    // end part
    // part: subscribe_start
    subscribe_start: function (fp, fn, up, un) {
      subscribeStart(text(fp, fn), text(up, un));
    },
    // end part
    // part: subscribe_body
    subscribe_body: function (p, n) {
      var f = ctx.feeds[text(p, n)];
      return announce(f ? f.body : '');
    },
    // end part
    // part: timeline_start
    timeline_start: function (handle, ip, ill, ms) {
      timelineStart(handle, text(ip, ill), ms);
    },
    // end part
    // part: write
    // Standard output (1) and error (2) of a browser module, a line a call.
    write: function (fd, p, n) {
      writeOut(fd === 2 ? 2 : 1, text(p, n));
    },
    // end part
    take: function (dst) {
      if (ctx.pending) bytes().set(ctx.pending, dst >>> 0);
      ctx.pending = null;
    },
    // part: unwind
    unwind: function () {
      throw new QuibUnwind();
    },
    // end part
  };

  // The import object for a compiled module: WASI, the bridge and the paint
  // imports when present.
  ctx.imports = function () {
    var given = { wasi_snapshot_preview1: wasi, quib: quib };
    var paint = typeof globalThis.quibPaintImports === 'function' ? globalThis.quibPaintImports(ctx) : null;
    if (paint) {
      Object.keys(paint).forEach(function (mod) {
        given[mod] = Object.assign({}, given[mod] || {}, paint[mod]);
      });
    }
    return given;
  };
  // For anything else the module names, a stub that reports "not
  // supported", so that a newer module still loads. Made only after a link
  // has failed: reading a module's import list costs time before the first
  // paint, and a module built with this script needs no stub.
  function addStubs(module, given) {
    WebAssembly.Module.imports(module).forEach(function (imp) {
      if (imp.kind !== 'function') return;
      var mod = (given[imp.module] = given[imp.module] || {});
      if (!(imp.name in mod)) {
        mod[imp.name] = function () {
          return imp.module === 'wasi_snapshot_preview1' ? QUIB_WASI_ENOSYS : 0;
        };
      }
    });
    return given;
  }

  // Runs main. Its arena stays alive (quib_page_arena) for the handlers.
  function run(instance, whens) {
    ctx.instance = instance;
    ctx.memory = instance.exports.memory;
    ctx.whens = (whens || []).slice();
    try {
      if (instance.exports._start) instance.exports._start();
      else if (instance.exports.main) instance.exports.main(0, 0);
    } catch (e) {
      if (!(e instanceof QuibExit)) throw e;
    }
    return ctx;
  }
  ctx.start = function (module, whens) {
    var given = ctx.imports();
    return WebAssembly.instantiate(module, given).catch(function (e) {
      if (!(e instanceof WebAssembly.LinkError)) throw e;
      return WebAssembly.instantiate(module, addStubs(module, given));
    }).then(function (instance) {
      return run(instance, whens);
    });
  };
  // The same at once, for a module already compiled.
  ctx.startNow = function (module, whens) {
    var given = ctx.imports();
    var instance;
    try {
      instance = new WebAssembly.Instance(module, given);
    } catch (e) {
      if (!(e instanceof WebAssembly.LinkError)) throw e;
      instance = new WebAssembly.Instance(module, addStubs(module, given));
    }
    return run(instance, whens);
  };
  return ctx;
}

// The bytes of a module the page carries as base64.
function quibModuleBytes(base64) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(base64);
  var s = atob(base64);
  var b = new Uint8Array(s.length);
  for (var i = 0; i < s.length; i++) b[i] = s.charCodeAt(i);
  return b;
}

// part: events
// Viewport conditions: "below:N" / "above:N" (viewport events) and "min:N",
// "max:N", "min:lo:max:hi" (breakpoints), against the window's width.
function quibViewportMatches(cond, width) {
  var m = /^(below|above|min|max):(\d+(?:\.\d+)?)(?::max:(\d+(?:\.\d+)?))?$/.exec(cond || '');
  if (!m) return cond === '';
  var n = Number(m[2]);
  if (m[1] === 'below') return width < n;
  if (m[1] === 'above') return width > n;
  if (m[1] === 'max') return width <= n;
  if (m[3] !== undefined) return width >= n && width <= Number(m[3]);
  return width >= n;
}

// end part
// part: events route_go
// The route an address's fragment names ("#about" -> "about").
function quibRouteOf(hash) {
  return decodeURIComponent(String(hash || '').replace(/^#/, ''));
}

// end part
// part: events
// Connects the page's events to the handlers of the event table.
function quibWireEvents(ctx, doc, win) {
  ['click', 'change', 'submit', 'input'].forEach(function (type) {
    doc.addEventListener(type, function (ev) {
      ctx.whens.forEach(function (w) {
        if ((w.event || 'click') !== type || !w.id) return;
        var el = ev.target && ev.target.closest ? ev.target.closest('#' + CSS.escape(w.id)) : null;
        if (!el) return;
        if (type === 'submit') ev.preventDefault();
        ctx.call(w.export);
      });
    });
  });
  win.addEventListener('hashchange', function () {
    var route = quibRouteOf(win.location.hash);
    ctx.routeNow = route;
    ctx.fire('route', route);
  });
  // Viewport handlers run when their condition becomes true (and once at
  // start when it already holds), a bare "viewport changes" handler on every
  // resize; the layout follows every resize.
  // The width is read only for a condition: reading it lays the page out,
  // and at start that would come before the first frame.
  var held = {};
  function viewport(ev) {
    var width = null;
    ctx.whens.forEach(function (w) {
      if (w.event !== 'viewport' && w.event !== 'breakpoint') return;
      if (w.id === '') {
        if (ev) ctx.call(w.export);
        return;
      }
      if (width === null) width = win.innerWidth;
      var now = quibViewportMatches(w.id, width);
      if (now && !held[w.export]) ctx.call(w.export);
      held[w.export] = now;
    });
    ctx.call('quib_viewport_relayout');
  }
  win.addEventListener('resize', viewport);
  viewport();
  // The address is read at start only for route handlers: the first look
  // at it costs time before the first paint.
  var routes = ctx.whens.some(function (w) {
    return w.event === 'route';
  });
  var first = routes ? quibRouteOf(win.location.hash) : '';
  if (first) {
    ctx.routeNow = first;
    ctx.fire('route', first);
  }
}

// end part

// What a page opened as a file shows: it cannot fetch its module, and the
// one command that serves it.
function quibFilePageText(url, pagePath) {
  var page = decodeURIComponent(String(pagePath || '').split('/').pop() || 'index.html');
  var module = String(url).replace(/^\.\//, '');
  return 'This page has to be served over http: opened as a file, it cannot load its module ' + module +
    '. In its folder run: python3 -m http.server 8000 — then open http://localhost:8000/' + page;
}

// Loads the module at `url`, runs main, and wires the page's events to the
// handlers listed in options.whens. Resolves to the page runtime (to null
// for a page opened as a file, which says why it cannot run). A page that
// carries its module (options.module, base64) starts it at once, while the
// page is parsed: the program's first output is then in the first paint.
function browserBootstrap(url, options) {
  var doc = document;
  // The document's address as text: the first look at window.location
  // costs time before the first paint.
  if (String(doc.URL).slice(0, 5) === 'file:') {
    var root = doc.getElementById('root') || doc.body;
    root.textContent = quibFilePageText(url, window.location.pathname);
    return Promise.resolve(null);
  }
  var outEl = doc.getElementById('quib-out');
  var ctx = quibCreateRuntime({
    document: doc,
    window: window,
    fetch: function (u, init) {
      return fetch(u, init);
    },
    // Looked up when a subscription starts: the first lookup of the
    // interface costs time before the first paint.
    get EventSource() {
      return typeof EventSource === 'undefined' ? null : EventSource;
    },
    now: function () {
      return performance.now();
    },
    frame: function (fn) {
      requestAnimationFrame(fn);
    },
    write: function (fd, s) {
      if (fd === 1 && outEl) outEl.textContent += s;
      else if (s.trim()) console.warn(s.replace(/\n$/, ''));
    },
  });
  window.quib = ctx;
  var whens = (options && options.whens) || [];
  function ready() {
    // part: events
    quibWireEvents(ctx, doc, window);
    // end part
    doc.documentElement.setAttribute('data-quib-ready', '1');
    return ctx;
  }
  if (options && options.module) {
    var bytes = quibModuleBytes(options.module);
    var compiled = null;
    try {
      compiled = new WebAssembly.Module(bytes);
    } catch (e) {
      // Too big to compile here and now: compiled below, off the page's way.
    }
    if (!compiled) {
      return WebAssembly.compile(bytes).then(function (module) {
        return ctx.start(module, whens);
      }).then(ready);
    }
    try {
      ctx.startNow(compiled, whens);
      return Promise.resolve(ready());
    } catch (e) {
      return Promise.reject(e);
    }
  }
  var load = WebAssembly.compileStreaming
    ? WebAssembly.compileStreaming(fetch(url)).catch(function () {
        return fetch(url).then(function (r) {
          return r.arrayBuffer();
        }).then(WebAssembly.compile);
      })
    : fetch(url).then(function (r) {
        return r.arrayBuffer();
      }).then(WebAssembly.compile);
  return load.then(function (module) {
    return ctx.start(module, whens);
  }).then(ready);
}

var isNode = typeof module === 'object' && module && typeof module.exports === 'object';
if (isNode) {
  module.exports = { quibCreateRuntime: quibCreateRuntime, quibViewportMatches: quibViewportMatches, QuibExit: QuibExit,
    quibFilePageText: quibFilePageText };
}

/* quib_paint.js — the page side of drawing, placement and box layout.
 *
 * The module computes every position itself (ruvel.h, tolvo.h) and hands the
 * page one call for each element: this file turns those calls into DOM
 * elements, absolutely positioned inside their parent box, all within one
 * screen container (#quib-screen, made on first use inside #root). The page
 * writer inlines it before the boot script, whose runtime calls
 * `quibPaintImports(ctx)` and merges the answer ({ module: { name: fn } })
 * into the module's imports. From ctx this file uses ctx.text(ptr, len) (a
 * text of the module, passed as pointer and byte length) and ctx.env's
 * document, window and now() when given. */
globalThis.quibPaintImports = (ctx) => {
  const env = (ctx && ctx.env) || {};
  const document = env.document || globalThis.document;
  const window = env.window || globalThis.window;
  const str = (ptr, len) => ctx.text(ptr, len);

  // Element kinds, in the order of ruvel.h's QUIB_EL_* codes.
  const KINDS = ['text', 'button', 'image', 'box', 'input', 'select', 'table', 'modal',
    'column', 'row', 'stack', 'grid'];
  const TAGS = ['div', 'button', 'img', 'div', 'input', 'select', 'table', 'div',
    'div', 'div', 'div', 'div'];
  const INPUT_TYPES = ['text', 'password', 'email', 'checkbox', 'radio'];
  const MODAL = 7;

  let screenEl = null;
  const screen = () => {
    if (screenEl && screenEl.isConnected) return screenEl;
    screenEl = document.getElementById('quib-screen');
    if (!screenEl) {
      screenEl = document.createElement('div');
      screenEl.id = 'quib-screen';
      screenEl.style.position = 'relative';
      (document.getElementById('root') || document.body).appendChild(screenEl);
    }
    return screenEl;
  };
  // The screen container takes the room its elements need in the page flow.
  const grow = (x, y, w, h) => {
    const s = screen();
    const bottom = Math.ceil(y + h), right = Math.ceil(x + w);
    if (bottom > (parseFloat(s.style.minHeight) || 0)) s.style.minHeight = bottom + 'px';
    if (right > (parseFloat(s.style.minWidth) || 0)) s.style.minWidth = right + 'px';
  };
  const byId = (id) => (id ? document.getElementById(id) : null);
  const placed = (ptr, len) => byId(str(ptr, len));

  const fill = (el, kind, content, type) => {
    switch (KINDS[kind]) {
      case 'text': case 'button': el.textContent = content; break;
      case 'modal':
        el.textContent = content;
        el.setAttribute('role', 'dialog');
        el.setAttribute('aria-modal', 'true');
        if (!el.hasAttribute('data-open')) el.hidden = true;
        break;
      case 'image': el.src = content; el.alt = ''; break;
      case 'input':
        el.type = INPUT_TYPES[type] || 'text';
        if (el.type === 'checkbox' || el.type === 'radio') el.setAttribute('aria-label', content);
        else el.placeholder = content;
        break;
      case 'select': {
        el.textContent = '';
        for (const label of content.split(',')) {
          if (!label.trim()) continue;
          const o = document.createElement('option');
          o.textContent = label.trim();
          el.appendChild(o);
        }
        break;
      }
      case 'table': {
        // Rows end at a newline or ';', cells at ','.
        el.textContent = '';
        for (const row of content.split(/[\n;]/)) {
          if (!row.trim()) continue;
          const tr = el.insertRow();
          for (const cell of row.split(',')) tr.insertCell().textContent = cell.trim();
        }
        break;
      }
      default: break;
    }
  };

  // Focus trapping: focus moves into the trapping element (its first
  // focusable element, or the element itself when it holds none), and Tab
  // and Shift+Tab cycle inside it. Releasing the trap, or closing the modal
  // that holds it, gives focus back to where it was.
  let trap = null;
  const focusables = (root) => Array.from(root.querySelectorAll(
    'button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])'))
    .filter((e) => !e.disabled && e.getClientRects().length > 0);
  const enter = (el) => {
    if (el.hidden || el.contains(document.activeElement)) return;
    const list = focusables(el);
    if (list.length) { list[0].focus(); return; }
    if (!el.hasAttribute('tabindex')) el.setAttribute('tabindex', '-1');
    el.focus();
  };
  const onKey = (ev) => {
    if (!trap || ev.key !== 'Tab') return;
    const list = focusables(trap.el);
    if (!list.length) { ev.preventDefault(); enter(trap.el); return; }
    const first = list[0], last = list[list.length - 1];
    if (ev.shiftKey && document.activeElement === first) { ev.preventDefault(); last.focus(); }
    else if (!ev.shiftKey && document.activeElement === last) { ev.preventDefault(); first.focus(); }
    else if (!list.includes(document.activeElement)) { ev.preventDefault(); first.focus(); }
  };
  const release = () => {
    if (!trap) return;
    const before = trap.before;
    trap = null;
    document.removeEventListener('keydown', onKey, true);
    if (before && before.focus && before.isConnected) before.focus();
  };

  // AUTO sizes: a hidden element of the kind and class, inside the screen
  // so that the page's CSS reaches it, tells the font and the padding and
  // border; a hidden span in that font measures the text. A select is
  // measured whole: its arrow belongs to it.
  const probes = {};
  const hide = (el) => {
    el.setAttribute('aria-hidden', 'true');
    Object.assign(el.style, {
      position: 'absolute', visibility: 'hidden', left: '0', top: '0', width: 'auto', height: 'auto',
      margin: '0', whiteSpace: 'pre', boxSizing: 'border-box', pointerEvents: 'none',
    });
    screen().appendChild(el);
    return el;
  };
  const probe = (kind) => {
    const key = TAGS[kind] ? kind : 0;
    if (!probes[key] || !probes[key].isConnected) {
      const el = document.createElement(TAGS[key]);
      if (el.tagName === 'BUTTON') el.type = 'button';
      el.tabIndex = -1;
      probes[key] = hide(el);
    }
    return probes[key];
  };
  const FONT = ['fontFamily', 'fontSize', 'fontWeight', 'fontStyle', 'fontStretch', 'fontVariant',
    'letterSpacing', 'wordSpacing', 'textTransform'];
  const px = (v) => parseFloat(v) || 0;
  const measure = (kind, text, cls) => {
    const el = probe(kind);
    el.className = cls;
    if (KINDS[kind] === 'select') {
      fill(el, kind, text, 0);
      return Math.ceil(el.getBoundingClientRect().width);
    }
    const cs = getComputedStyle(el);
    const span = probes.span && probes.span.isConnected ? probes.span : (probes.span = hide(document.createElement('span')));
    for (const k of FONT) span.style[k] = cs[k];
    span.textContent = text;
    const chrome = px(cs.paddingLeft) + px(cs.paddingRight) + px(cs.borderLeftWidth) + px(cs.borderRightWidth);
    return Math.ceil(span.getBoundingClientRect().width + chrome);
  };

  return { env: {
    ruvel_place(kind, idp, idn, pp, pn, x, y, w, h, cp, cn, type) {
      const id = str(idp, idn);
      const tag = TAGS[kind] || 'div';
      let el = byId(id);
      if (el && el.tagName.toLowerCase() !== tag) { el.remove(); el = null; }
      if (!el) {
        el = document.createElement(tag);
        el.id = id;
        if (tag === 'button') el.type = 'button';
      }
      const parent = placed(pp, pn) || screen();
      if (el.parentNode !== parent) parent.appendChild(el);
      el.dataset.quibKind = KINDS[kind] || 'box';
      Object.assign(el.style, {
        position: 'absolute', boxSizing: 'border-box', margin: '0',
        left: x + 'px', top: y + 'px', width: w + 'px', height: h + 'px',
      });
      fill(el, kind, str(cp, cn), type);
      if (ctx.relist) ctx.relist(id); // a list it shows goes back in
      if (parent === screen()) grow(x, y, w, h);
      else {
        const r = parent.getBoundingClientRect(), s = screen().getBoundingClientRect();
        grow(r.left - s.left + x, r.top - s.top + y, w, h);
      }
    },
    ruvel_set_class(idp, idn, cp, cn) {
      const el = placed(idp, idn);
      if (el) el.className = str(cp, cn);
    },
    ruvel_set_live(idp, idn, level) {
      const el = placed(idp, idn);
      if (el) el.setAttribute('aria-live', level === 2 ? 'assertive' : level === 1 ? 'polite' : 'off');
    },
    ruvel_set_scroll(idp, idn, on) {
      const el = placed(idp, idn);
      if (el) el.style.overflow = on ? 'auto' : '';
    },
    ruvel_opacity(idp, idn, v) {
      const el = placed(idp, idn);
      if (!el) return;
      el.style.transition = '';
      el.style.opacity = String(v);
    },
    ruvel_fade(idp, idn, from, to, ms) {
      const el = placed(idp, idn);
      if (!el) return;
      if (from >= 0) {
        el.style.transition = 'none';
        el.style.opacity = String(from);
        void el.offsetWidth; // start the transition from `from`
      }
      el.style.transition = `opacity ${ms}ms linear`;
      el.style.opacity = String(to);
    },
    ruvel_modal(idp, idn, open) {
      const el = placed(idp, idn);
      if (!el) return;
      el.hidden = !open;
      if (open) el.setAttribute('data-open', '');
      else el.removeAttribute('data-open');
      if (trap && el.contains(trap.el)) {
        if (open) enter(trap.el);
        else release();
      }
    },
    ruvel_focus_trap(idp, idn) {
      const el = placed(idp, idn);
      if (!el) return;
      if (!trap) document.addEventListener('keydown', onKey, true);
      trap = { el, before: trap ? trap.before : document.activeElement };
      enter(el);
    },
    ruvel_focus_restore() {
      release();
    },
    ruvel_announce(p, n) {
      let live = byId('quib-announce');
      if (!live) {
        live = document.createElement('div');
        live.id = 'quib-announce';
        live.setAttribute('aria-live', 'polite');
        live.setAttribute('role', 'status');
        Object.assign(live.style, {
          position: 'absolute', width: '1px', height: '1px', overflow: 'hidden', clipPath: 'inset(50%)',
        });
        document.body.appendChild(live);
      }
      // Emptied first, so the same text twice is announced twice.
      const text = str(p, n);
      live.textContent = '';
      setTimeout(() => { live.textContent = text; }, 0);
    },
    ruvel_clear() {
      const s = screen();
      s.textContent = '';
      s.style.minHeight = s.style.minWidth = '';
    },
    ruvel_viewport(height) {
      return height ? window.innerHeight : window.innerWidth;
    },
    ruvel_measure(kind, p, n, cp, cn) {
      return measure(kind, str(p, n), str(cp, cn));
    },
    ruvel_now() {
      return Date.now(); // THE CLOCK counts from the epoch, as natively
    },
  } };
};

'use strict';

// The page's building blocks: DOM writes that skip unchanged values, keyed row lists, the context
// menu and modal dialogs, and the keys they answer.

// ---- Small DOM helpers: write only what changed, so a push leaves everything else alone --------

const $ = (id) => document.getElementById(id);

// A lone text node is changed in place: replacing it would style and lay out a new node.
function setText(el, text) {
  if (el._text === text) return;
  el._text = text;
  const node = el.firstChild;
  if (text !== '' && node && node.nodeType === Node.TEXT_NODE && !node.nextSibling) node.data = text;
  else el.textContent = text;
}

function setHidden(el, hidden) {
  if (el.hidden !== hidden) el.hidden = hidden;
}

function setStyle(el, property, value) {
  const cacheKey = '_style_' + property;
  if (el[cacheKey] !== value) {
    el[cacheKey] = value;
    el.style.setProperty(property, value);
  }
}

function setAttr(el, name, value) {
  const cacheKey = '_attr_' + name;
  if (el[cacheKey] !== value) {
    el[cacheKey] = value;
    el.setAttribute(name, value);
  }
}

// Even a class toggle that changes nothing restyles an animated element, so only real changes go through.
function setClass(el, className, on) {
  const cacheKey = '_class_' + className;
  if (el[cacheKey] !== on) {
    el[cacheKey] = on;
    el.classList.toggle(className, on);
  }
}

function setTemperatureClass(el, celsius) {
  const cls = temperatureClass(celsius);
  if (el._tempClass !== cls) {
    if (el._tempClass) el.classList.remove(el._tempClass);
    el.classList.add(cls);
    el._tempClass = cls;
  }
}

function element(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

function icon(symbol, className) {
  const svgNS = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(svgNS, 'svg');
  const use = document.createElementNS(svgNS, 'use');
  use.setAttribute('href', '#' + symbol);
  svg.appendChild(use);
  if (className) svg.setAttribute('class', className);
  svg.setAttribute('aria-hidden', 'true');
  return svg;
}

function iconButton(symbol, label) {
  const button = element('button', 'icon-button');
  button.type = 'button';
  button.setAttribute('aria-label', label);
  button.title = label;
  button.appendChild(icon(symbol));
  return button;
}

// A button that opens a menu below it: its tip is the page's own, beside it (see .tip-beside), and
// the desktop gets no tooltip to draw over the menu.
function menuButton(symbol, label) {
    const button = iconButton(symbol, label);
    button.removeAttribute('title');
    button.classList.add('tip-beside');
    button.dataset.tip = label;
    button.setAttribute('aria-haspopup', 'menu');
    button.setAttribute('aria-expanded', 'false');
    return button;
}

// Keeps a keyed list of rows in the order given, creating and dropping rows as keys come and go.
// A row is rendered again only when its item or the context changed: the context names whatever
// else the row shows (the unit, the chosen sensors), and every member of the item takes part.
class KeyedRows {
  constructor(container, create) {
    this.container = container;
    this.create = create;
    this.rows = new Map();
  }

  update(items, keyOf, render, context = '') {
    const seen = new Set();
    let position = 0;
    for (const item of items) {
      const key = keyOf(item);
      if (seen.has(key)) continue;
      seen.add(key);
      let row = this.rows.get(key);
      if (!row) {
        row = this.create(item);
        this.rows.set(key, row);
      }
      const expected = this.container.children[position];
      if (expected !== row.el) this.container.insertBefore(row.el, expected || null);
      const signature = context + '\u0000' + JSON.stringify(item);
      if (row._signature !== signature) {
        row._signature = signature;
        render(row, item);
      }
      position++;
    }
    for (const [key, row] of this.rows) {
      if (!seen.has(key)) {
        row.el.remove();
        this.rows.delete(key);
      }
    }
  }
}

// ---- Keys: one press acts once ---------------------------------------------------------------------

// Opening or closing a menu or dialog moves the focus, and the rest of the press that did it (its
// keypress, the repeats of a held key, its keyup) would go to whatever has the focus now: the Enter
// that saved a dialog would go on to press the button the focus went back to. So such a press is
// spent, and the rest of it is swallowed until the key comes up.
function consume(event) {
  event.preventDefault();
  event.stopPropagation();
}

const presses = {
  held: new Set(),
  spent: new Set(),

  // The codes tell keys apart whatever the modifiers make of them.
  of: (event) => event.code || event.key,

  // Whatever key is down as a menu or dialog opens or closes is the one that did it.
  spend() {
    for (const key of this.held) this.spent.add(key);
  },
};

// Capturing on the window comes before every handler in the page.
window.addEventListener(
  'keydown',
  (event) => {
    const key = presses.of(event);
    // No keyup since the press was spent: a repeat of it.
    if (presses.spent.has(key)) consume(event);
    presses.held.add(key);
  },
  true,
);
window.addEventListener(
  'keypress',
  (event) => {
    if (presses.spent.has(presses.of(event))) consume(event);
  },
  true,
);
window.addEventListener(
  'keyup',
  (event) => {
    const key = presses.of(event);
    presses.held.delete(key);
    if (presses.spent.delete(key)) consume(event);
  },
  true,
);
// A key that comes up while another window has the keyboard is never seen here.
window.addEventListener('blur', () => {
  presses.held.clear();
  presses.spent.clear();
});

const plainKey = (event) => !event.altKey && !event.ctrlKey && !event.metaKey && !event.isComposing;

// ---- Menus and dialogs ------------------------------------------------------------------------------

const contextMenu = {
  el: $('contextMenu'),
  opener: null,
  openerTitle: null, // the opener's tooltip, taken while its menu is open

  // items: [{label, checked, action}] or null for a separator; the heading names what they act on.
  open(items, x, y, opener, heading) {
    const menu = this.el;
    menu.replaceChildren();
    if (heading) menu.appendChild(element('div', 'menu-heading', heading));
    for (const item of items) {
      if (!item) {
        menu.appendChild(element('div', 'menu-separator'));
        continue;
      }
      const button = element('button', 'menu-item');
      button.type = 'button';
      button.setAttribute('role', item.checked === undefined ? 'menuitem' : 'menuitemcheckbox');
      if (item.checked !== undefined) button.setAttribute('aria-checked', String(!!item.checked));
      button.appendChild(element('span', 'menu-check', item.checked ? '✓' : ''));
      button.appendChild(element('span', '', item.label));
      button.addEventListener('click', () => {
        this.close();
        item.action();
      });
      menu.appendChild(button);
    }
    this.giveBackTitle();
    if (this.opener)
        this.opener.setAttribute('aria-expanded', 'false');
    this.opener = opener || null;
    if (this.opener && this.opener.hasAttribute('aria-expanded'))
        this.opener.setAttribute('aria-expanded', 'true');
    // The desktop shows a button's tooltip just below the pointer, where the menu's heading is: the
    // opener has none while its menu is open.
    if (this.opener && this.opener.hasAttribute('title')) {
      this.openerTitle = this.opener.getAttribute('title');
      this.opener.removeAttribute('title');
    }
    presses.spend();
    menu.hidden = false;
    const width = menu.offsetWidth;
    const height = menu.offsetHeight;
    menu.style.left = Math.max(4, Math.min(x, window.innerWidth - width - 4)) + 'px';
    menu.style.top = Math.max(4, Math.min(y, window.innerHeight - height - 4)) + 'px';
    const first = menu.querySelector('button');
    if (first) first.focus();
  },

  openBelow(button, items, heading) {
    const box = button.getBoundingClientRect();
    this.open(items, box.left, box.bottom + 4, button, heading);
  },

  close() {
    if (this.el.hidden) return;
    presses.spend();
    this.el.hidden = true;
    this.giveBackTitle();
    if (this.opener && this.opener.hasAttribute('aria-expanded'))
        this.opener.setAttribute('aria-expanded', 'false');
    if (this.opener && document.contains(this.opener)) this.opener.focus();
    this.opener = null;
  },

  giveBackTitle() {
    if (this.opener && this.openerTitle !== null) this.opener.setAttribute('title', this.openerTitle);
    this.openerTitle = null;
  },

  // The keys an open menu answers; each is consumed, so none reaches the page behind it.
  handleKey(event) {
    const items = [...this.el.querySelectorAll('button')];
    const at = items.indexOf(document.activeElement);
    let next = null;
    if (event.key === 'ArrowDown') next = items[(at + 1) % items.length];
    else if (event.key === 'ArrowUp') next = items[(at - 1 + items.length) % items.length];
    else if (event.key === 'Home') next = items[0];
    else if (event.key === 'End') next = items[items.length - 1];
    if (next) {
      consume(event);
      next.focus();
    } else if (event.key === 'Escape' || event.key === 'Tab') {
      consume(event);
      this.close();
    } else if ((event.key === 'Enter' || event.key === ' ') && plainKey(event)) {
      // Pressed here rather than by the button's own keypress or keyup, which would come after the
      // menu closed and the focus went back.
      consume(event);
      if (at >= 0) items[at].click();
    }
  },
};

document.addEventListener('mousedown', (event) => {
  if (!contextMenu.el.hidden && !contextMenu.el.contains(event.target)) contextMenu.close();
});

// One modal dialog at a time. A dialog keeps its fields from the moment it opens: pushes never
// touch them, so what the user types stays until Apply or Cancel.
class Dialog {
  constructor(id, { onCancel } = {}) {
    this.el = $(id);
    this.onCancel = onCancel;
    this.primary = this.el.querySelector('.dialog-actions .primary');
    this.actions = this.el.querySelector('.dialog-actions');
    for (const button of this.el.querySelectorAll('[data-close]')) button.addEventListener('click', () => this.cancel());
    this.el.addEventListener('focusin', (event) => this.reveal(event.target));
  }

  // A field scrolled into view by its focus can still sit under the actions, which stay at the
  // dialog's foot over its body: the dialog scrolls on until the field is wholly above them.
  reveal(field) {
    if (!this.actions || this.actions.contains(field)) return;
    const below = field.getBoundingClientRect().bottom - (this.actions.getBoundingClientRect().top - 8);
    if (below > 0) this.el.scrollTop += below;
  }

  get isOpen() {
    return !this.el.hidden;
  }

  show(focus) {
    if (Dialog.current && Dialog.current !== this) Dialog.current.cancel();
    contextMenu.close();
    presses.spend();
    this.returnFocus = document.activeElement;
    Dialog.current = this;
    $('scrim').hidden = false;
    this.el.hidden = false;
    // Opened at its top, its title and first fields in view, whatever it was scrolled to last time.
    this.el.scrollTop = 0;
    (focus || this.el.querySelector('input, select, button')).focus({ preventScroll: true });
  }

  close() {
    presses.spend();
    this.el.hidden = true;
    $('scrim').hidden = true;
    Dialog.current = null;
    if (this.returnFocus && document.contains(this.returnFocus)) this.returnFocus.focus();
  }

  cancel() {
    if (this.onCancel) this.onCancel();
    this.close();
  }

  // Escape cancels; Enter presses the focused button, or the primary one from a field, as a form
  // would. Each is consumed, and a key aimed past the dialog at the page behind it goes nowhere.
  handleKey(event) {
    const target = event.target;
    if (event.key === 'Escape') {
      consume(event);
      this.cancel();
    } else if (!this.el.contains(target)) {
      if (event.key === 'Enter' || event.key === ' ') consume(event);
    } else if (event.key === 'Enter' && plainKey(event)) {
      if (target.tagName === 'BUTTON') {
        consume(event);
        target.click();
      } else if (target.tagName === 'INPUT' && target.type !== 'checkbox' && target.type !== 'radio' && this.primary) {
        consume(event);
        this.primary.click();
      }
    }
  }
}
Dialog.current = null;

document.addEventListener('keydown', (event) => {
  if (!contextMenu.el.hidden) contextMenu.handleKey(event);
  else if (Dialog.current) Dialog.current.handleKey(event);
});

function fillSelect(select, options, selected) {
  select.replaceChildren();
  for (const [value, label] of options) {
    const option = element('option', '', label);
    option.value = String(value);
    select.appendChild(option);
  }
  select.value = String(selected);
  if (select.selectedIndex < 0 && select.options.length) select.selectedIndex = 0;
}

// Sensors by name, as the dashboard lists them; the key only tells apart two of the same name,
// so the choice fits its field.
// The keys the dashboard's list leaves out.
function hiddenSensorKeys() { return (state && state.hidden_sensors) || []; }

// Every sensor; with `keeping` (the key chosen now, kept whatever), only those not hidden.
function sensorOptions(keeping = null) {
    const hidden = new Set(keeping === null ? [] : hiddenSensorKeys());
    const sensors = (state ? state.sensors : []).filter((s) => !hidden.has(s.key) || s.key === keeping);
    const named = new Map();
    for (const s of sensors)
        named.set(s.name, (named.get(s.name) || 0) + 1);
    return sensors.map((s) => [s.key, named.get(s.name) > 1 ? `${s.name} (${s.key})` : s.name]);
}

'use strict';

// The page's building blocks: DOM writes that skip unchanged values, keyed row lists, the context
// menu and modal dialogs.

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

// ---- Menus and dialogs ------------------------------------------------------------------------------

const contextMenu = {
  el: $('contextMenu'),
  opener: null,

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
    this.opener = opener || null;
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
    this.el.hidden = true;
    if (this.opener && document.contains(this.opener)) this.opener.focus();
    this.opener = null;
  },
};

document.addEventListener('mousedown', (event) => {
  if (!contextMenu.el.hidden && !contextMenu.el.contains(event.target)) contextMenu.close();
});

contextMenu.el.addEventListener('keydown', (event) => {
  const items = [...contextMenu.el.querySelectorAll('button')];
  const at = items.indexOf(document.activeElement);
  if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    event.preventDefault();
    const step = event.key === 'ArrowDown' ? 1 : -1;
    items[(at + step + items.length) % items.length].focus();
  } else if (event.key === 'Escape' || event.key === 'Tab') {
    event.preventDefault();
    contextMenu.close();
  }
});

// One modal dialog at a time. A dialog keeps its fields from the moment it opens: pushes never
// touch them, so what the user types stays until Apply or Cancel.
class Dialog {
  constructor(id, { onCancel } = {}) {
    this.el = $(id);
    this.onCancel = onCancel;
    for (const button of this.el.querySelectorAll('[data-close]')) button.addEventListener('click', () => this.cancel());
  }

  get isOpen() {
    return !this.el.hidden;
  }

  show(focus) {
    if (Dialog.current && Dialog.current !== this) Dialog.current.cancel();
    contextMenu.close();
    this.returnFocus = document.activeElement;
    Dialog.current = this;
    $('scrim').hidden = false;
    this.el.hidden = false;
    (focus || this.el.querySelector('input, select, button')).focus();
  }

  close() {
    this.el.hidden = true;
    $('scrim').hidden = true;
    Dialog.current = null;
    if (this.returnFocus && document.contains(this.returnFocus)) this.returnFocus.focus();
  }

  cancel() {
    if (this.onCancel) this.onCancel();
    this.close();
  }
}
Dialog.current = null;

document.addEventListener('keydown', (event) => {
  if (event.key !== 'Escape') return;
  if (!contextMenu.el.hidden) contextMenu.close();
  else if (Dialog.current) Dialog.current.cancel();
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

function sensorOptions() {
  return (state ? state.sensors : []).map((s) => [s.key, `${s.name} (${s.key})`]);
}

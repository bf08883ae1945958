'use strict';

// The dashboard: renders each pushed state in place and sends commands to the application.
// The application pushes a complete state roughly every 1.5 s and after every command, so the
// page keeps no state of its own beyond what the user is editing right now.

const THEMES = [
  ['graphite', 'Graphite Slate'],
  ['midnight', 'Midnight OLED'],
  ['nordic', 'Nordic Frost'],
  ['emerald', 'Emerald Carbon'],
  ['light', 'Light'],
];
// Each built-in preset by its stored name, which the application takes, and what it does.
const BUILTIN_PRESETS = [
  ['Automatic', 'The system drives every fan'],
  ['Full Blast', 'Every fan at its maximum'],
  ['CPU Cooling (Sensor)', 'A curve on the CPU sensor'],
];

// A span of temperatures as the menus write it: "(60°C - 85°C)", in the unit the user reads.
function temperatureSpan(startC, endC) {
    const shown = (celsius) => Math.round(toDisplayUnit(celsius)) + unitText();
    return `(${shown(startC)} - ${shown(endC)})`;
}

// A preset under the title the menus give it: the built-ins' say what they do; a custom preset's is its name.
function presetTitle(name) {
    if (name === 'Automatic')
        return 'Automatic (System Controlled)';
    if (name === 'Full Blast')
        return 'Full Blast (Maximum RPM)';
    if (name === 'CPU Cooling (Sensor)')
        return 'CPU Cooling Curve ' + temperatureSpan(DEFAULT_CURVE_START_C, DEFAULT_CURVE_END_C);
    return name;
}

// A fan's mode in the same words: a curve's "Auto Curve (60-85°C)" reads "Curve (60°C - 85°C)".
function fanModeText(mode) {
    const curve = /^Auto Curve \((-?\d+)-(-?\d+)(°[CF])\)$/.exec(mode);
    return curve ? `Curve (${curve[1]}${curve[3]} - ${curve[2]}${curve[3]})` : mode;
}

let state = null;

// An unknown theme is shown as the first.
function shownTheme(s) {
  return THEMES.some(([value]) => value === s.theme) ? s.theme : THEMES[0][0];
}

const MAX_PRESET_NAME_LENGTH = 200;

// Why the application would refuse a name for a custom preset, or null when it takes it. A built-in's
// name is the one the application stores, which is the one to avoid.
function presetNameFault(name) {
    if (name === '')
        return 'Enter a name for the preset.';
    if (BUILTIN_PRESETS.some(([ builtIn ]) => builtIn === name))
        return `“${name}” is the name of a built-in preset (${presetTitle(name)}): choose another name.`;
    if (name.includes('\0'))
        return 'A preset name cannot contain a NUL character (U+0000).';
    const length = [...name ].length;
    if (length > MAX_PRESET_NAME_LENGTH)
        return `A preset name can have at most ${MAX_PRESET_NAME_LENGTH} characters; this one has ${length}.`;
    return null;
}

// Shows a name's fault under its field, or clears it; true when the name is taken.
function checkPresetName(name, errorLine) {
    const fault = presetNameFault(name);
    errorLine.textContent = fault || '';
    errorLine.hidden = !fault;
    return !fault;
}

// ---- Commands ----------------------------------------------------------------------------------

function send(action, payload = {}) {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ventrix;
  if (handler) handler.postMessage({ action, payload });
}

// ---- Header, status and telemetry -----------------------------------------------------------------

const header = {
  init() {
    $('statusPill').addEventListener('click', () => {
      if (state && !state.is_root && !state.fan_writes_refused && engineInstallable()) send('authorizeSMC');
    });
    $('openSettings').addEventListener('click', () => settingsDialog.open());
    $('openHelp').addEventListener('click', () => send('openHelp'));
  },

  render(s) {
    const theme = shownTheme(s);
    if (document.body.dataset.theme !== theme) document.body.dataset.theme = theme;

    setText($('hwModel'), s.hw_model ? s.hw_model : 'Unknown Mac');

    const pill = $('statusPill');
    let kind;
    let text;
    let tip;
    if (!s.smc_connected) {
      kind = 'offline';
      text = 'SMC unavailable';
      tip = `The engine could not read the SMC (status ${s.smc_status_code}).`;
    } else if (s.fan_writes_refused) {
      // No installation helps here: the Mac's driver itself takes no fan writes.
      kind = 'readonly';
      text = 'Read-only · needs fan_control=1';
      tip = sentence(s.fan_writes_refused);
    } else if (!s.is_root && !engineInstallable()) {
      kind = 'readonly';
      text = 'Read-only';
      tip = 'Fan control needs the privileged engine, which this installation of Ventrix does not install.';
    } else if (!s.is_root) {
      kind = 'readonly';
      text = 'Read-only · Authorize';
      tip = 'Fan control needs the privileged engine. Click to install it.';
    } else if (s.failsafe_engaged) {
      kind = 'failsafe';
      text = 'Failsafe engaged';
      tip = 'The thermal failsafe is holding every fan at maximum.';
    } else if (simulatedMachine()) {
      kind = 'ok';
      text = `Simulated · ${simulatedMachine()}`;
      tip = `A simulated Mac (${simulatedMachine()}): fan writes go to its machine file, not to any hardware.`;
    } else {
      kind = 'ok';
      text = 'Full control';
      tip = 'The privileged engine is installed; fan writes are allowed.';
    }
    setAttr(pill, 'data-kind', kind);
    setText($('statusText'), text);
    setAttr(pill, 'title', tip);
    setAttr(pill, 'aria-disabled', String(s.is_root || !!s.fan_writes_refused || !engineInstallable()));

    setHidden($('failsafeBanner'), !s.failsafe_engaged);
    setClass(document.body, 'failsafe', !!s.failsafe_engaged);
    // A save that failed names the folder and the reason, until a save works again.
    setHidden($('saveErrorBanner'), !s.save_error);
    setText($('saveErrorText'), s.save_error ? s.save_error + '.' : '');
  },
};

// The history lines are drawn on canvases. As SVG polylines in tiles stretched past their own height,
// WebKit repainted a changed line only in part when its tile's reading changed in the same frame (it
// placed the line's repaint area as if the tile were not stretched), leaving pieces of earlier lines
// until the next resize. A canvas needs no layout to change, and clearing it repaints all of it.
// Each line's scale spans at least a floor that fits its quantity, so a steady reading draws a
// steady line instead of blowing its ripple up to the tile's height.
function sparkPoints(values, width, height, floor, bottom) {
  if (values.length < 2 || !(width > 0) || !(height > 4)) return [];
  let low = Math.min(...values);
  let high = Math.max(...values);
  const least = Math.max(floor, 1);
  if (high - low < least) {
    low = Math.max((low + high - least) / 2, bottom);
    high = low + least;
  }
  // 2 px clear of the top and bottom, for the stroke.
  const step = width / (values.length - 1);
  const rise = (height - 4) / (high - low);
  return values.map((v, i) => [i * step, height - 2 - (v - low) * rise]);
}

// Each history line follows every poll while its newest value moves; once it settles, the line is
// redrawn only every few samples, which the eye does not miss and which spares its tile a repaint
// per poll. The two lines settle apart: the speed's often holds while the temperature's moves.
const SPARK_SETTLED_SAMPLES = 4;
const SPARK_MOVED_C = 0.5;
const SPARK_MOVED_RPM_SHARE = 0.01;
const SPARK_FLOOR_C = 3;
const SPARK_FLOOR_FAN_SPAN_SHARE = 0.1;
const SPARK_STROKE = 1.6;

// floorOf gives the least range the line's scale spans for a state; bottom, the lowest value it shows.
function sparkline(selector, value, moved, floorOf, bottom, blankWhenFanless) {
  return {
    canvas: document.querySelector(selector),
    width: 0, // the canvas's size in CSS pixels, kept by sparkSizes
    height: 0,
    points: [], // as drawn, in CSS pixels from the top left
    drawn: null, // the newest sample drawn and what else the drawing depends on

    due(history, look) {
      const drawn = this.drawn;
      const newest = history[history.length - 1];
      if (!drawn || !newest || drawn.length !== history.length || drawn.look !== look) return true;
      if (!(newest.ts > drawn.sample.ts)) return newest.ts !== drawn.sample.ts || value(newest) !== value(drawn.sample);
      if (moved(value(newest), value(drawn.sample))) return true;
      let newer = 0;
      for (let i = history.length - 1; i >= 0 && history[i].ts > drawn.sample.ts; i--) newer++;
      return newer >= SPARK_SETTLED_SAMPLES;
    },

    render(s) {
      const history = s.history;
      const blank = blankWhenFanless && !!s.is_fanless;
      const floor = floorOf(s);
      // The theme gives the colour; a new pixel ratio (another screen) a sharper or coarser canvas.
      const look = [blank, floor, this.width, this.height, window.devicePixelRatio, document.body.dataset.theme].join(' ');
      if (!this.due(history, look)) return;
      this.drawn = { sample: history[history.length - 1], length: history.length, look };
      this.points = blank ? [] : sparkPoints(history.map(value), this.width, this.height, floor, bottom);
      this.paint();
    },

    paint() {
      const canvas = this.canvas;
      const ratio = window.devicePixelRatio || 1;
      const width = Math.round(this.width * ratio);
      const height = Math.round(this.height * ratio);
      // A new size clears the canvas; otherwise it is cleared whole below.
      if (canvas.width !== width) canvas.width = width;
      if (canvas.height !== height) canvas.height = height;
      const g = canvas.getContext('2d');
      g.setTransform(1, 0, 0, 1, 0, 0);
      g.clearRect(0, 0, width, height);
      if (this.points.length < 2) return;
      g.setTransform(width / this.width, 0, 0, height / this.height, 0, 0);
      const theme = document.body.dataset.theme;
      if (this.colourOf !== theme) {
        this.colourOf = theme;
        this.colour = getComputedStyle(canvas).color;
      }
      g.strokeStyle = this.colour;
      g.lineWidth = SPARK_STROKE;
      g.lineJoin = 'round';
      g.beginPath();
      for (const [x, y] of this.points) g.lineTo(x, y);
      g.stroke();
    },
  };
}

const sparklines = [
  sparkline('#tempSpark', (h) => h.temp_c, (now, was) => Math.abs(now - was) >= SPARK_MOVED_C, () => SPARK_FLOOR_C, -Infinity, false),
  sparkline(
    '#rpmSpark',
    (h) => h.rpm,
    (now, was) => Math.abs(now - was) > Math.abs(was) * SPARK_MOVED_RPM_SHARE,
    (s) => {
      const fan = statusFan(s);
      return fan ? Math.max(fan.max_rpm - fan.min_rpm, 0) * SPARK_FLOOR_FAN_SPAN_SHARE : 0;
    },
    0,
    true,
  ),
];

// A line is drawn again when its canvas changes size, in the frame that laid the canvas out.
const sparkSizes = new ResizeObserver((entries) => {
  for (const entry of entries) {
    const line = sparklines.find((l) => l.canvas === entry.target);
    line.width = entry.contentRect.width;
    line.height = entry.contentRect.height;
    if (state) line.render(state);
  }
});
for (const line of sparklines) sparkSizes.observe(line.canvas);

const telemetry = {

  render(s) {
    const sensor = bestSensor(s.sensors, s.topbar_sensor);
    const tempValue = $('primaryTemp');
    setText($('primarySensorName'), sensor ? sensor.name : 'Temperature');
    setText(tempValue, sensor ? formatTemperature(sensor.celsius) : '–');
    if (sensor) setTemperatureClass(tempValue, sensor.celsius);

    const fan = statusFan(s);
    setText($('primaryFanName'), fan ? fan.name : 'Fan speed');
    setText($('primaryRpm'), fan ? formatRpm(fan.actual_rpm) : s.is_fanless ? 'Fanless' : '–');

    for (const line of sparklines) line.render(s);

    setText($('activePreset'), presetTitle(s.active_preset));
    let hottest = null;
    for (const candidate of s.sensors) if (!hottest || candidate.celsius > hottest.celsius) hottest = candidate;
    setText($('hottestNote'), hottest ? `Hottest: ${hottest.name} ${formatTemperature(hottest.celsius)}` : '');

    const write = s.last_hw_write;
    const tile = $('writeTile');
    let note;
    if (!write) {
      setAttr(tile, 'data-outcome', 'none');
      setText($('lastWrite'), s.fan_writes_refused ? 'Needs fan_control=1' : 'None yet');
      note = s.fan_writes_refused ? sentence(s.fan_writes_refused) : 'Nothing has been written since launch.';
    } else {
      const ok = write.ok === true;
      setAttr(tile, 'data-outcome', ok ? 'ok' : 'failed');
      setText($('lastWrite'), ok ? 'Accepted' : 'Failed');
      note = writeNote(write, s.fan_writes_refused);
    }
    // Two lines of the note show; all of it is its tooltip.
    setText($('lastWriteNote'), note);
    setAttr($('lastWriteNote'), 'title', note);
  },
};

// An engine's reason, which starts as a clause, as a sentence of the page.
function sentence(text) {
  return text.charAt(0).toUpperCase() + text.slice(1) + (text.endsWith('.') ? '' : '.');
}

// Whether the application offers to install the privileged engine: not where a system package
// brings it, nor on a simulated Mac. The application says so as the page loads.
function engineInstallable() {
  return window.ventrixEngineInstallable !== false;
}

// The simulated Mac's profile, which the application names as the page loads; empty on real hardware.
function simulatedMachine() {
  return typeof window.ventrixSimulatedMachine === 'string' ? window.ventrixSimulatedMachine : '';
}

// The engine's replies keep its own texts, which are its contract; the tile says what happened in
// the page's words, read from the reply's members: a speed carries "target_rpm", a release of every
// fan "fan_count", a release of one fan a mode's status with no target's, and a refusal the engine's
// effective user. A reply that tells none of these (no SMC, no answer) names no kind of write. While the
// Mac's driver takes no fan writes (the snapshot's "fan_writes_refused"), a failure is said in its words
// alone: the engine turned the write down before it touched anything, whichever write it was.
function writeNote(write, refusedBecause) {
  if (write.ok !== true && refusedBecause) return sentence(refusedBecause);
  const speed = Number.isInteger(write.target_rpm);
  const release = !speed && (Number.isInteger(write.fan_count) || (Number.isInteger(write.mode_status) && write.target_status === undefined));
  const what = speed ? formatRpm(write.target_rpm) : release ? 'System control' : 'Fan write';
  let outcome;
  if (write.ok === true) outcome = speed ? 'Target speed set.' : Number.isInteger(write.fan_count) ? 'All fans handed back.' : 'Fan handed back.';
  else if (typeof write.error === 'string') outcome = 'The engine could not write it.';
  else if (!Number.isInteger(write.euid)) outcome = 'The engine did not answer.';
  else if (write.euid !== 0) outcome = 'Fan writes need the privileged engine.';
  else outcome = 'The SMC refused it.';
  // The application records which fan a write of one fan was for.
  const fan =
      state && Number.isInteger(write.fan_index) ? state.fans.find((f) => f.index === write.fan_index) : null;
  return fan ? `${fan.name}: ${what} · ${outcome}` : `${what} · ${outcome}`;
}

// ---- Fans ----------------------------------------------------------------------------------------------

function fanControlItems(fan) {
  return [
    { label: '50 % speed', action: () => send('setFan', { mode: 'Constant', index: fan.index, rpm: rpmForPercent(50, fan.min_rpm, fan.max_rpm) }) },
    { label: `Maximum (${formatRpm(fan.max_rpm)})`, action: () => send('setFan', { mode: 'Constant', index: fan.index, rpm: fan.max_rpm }) },
    {
      label: 'Sensor curve',
      // Without a control sensor yet, the application picks the CPU sensor itself.
      action: () =>
        send('setFan', {
          mode: 'Sensor',
          index: fan.index,
          ...(state.control_sensor ? { sensor_key: state.control_sensor } : {}),
          min_temp: DEFAULT_CURVE_START_C,
          max_temp: DEFAULT_CURVE_END_C,
        }),
    },
    null,
    { label: 'Custom speed…', action: () => fanDialog.open({ index: fan.index, tab: 'constant' }) },
    { label: 'Edit curve…', action: () => fanDialog.open({ index: fan.index, tab: 'curve' }) },
  ];
}

function fanRowItems(fan) {
  return [{ label: 'Use in top bar', checked: state.topbar_fan === fan.index, action: () => send('updateSettings', { topbar_fan: fan.index }) }];
}

function createFanRow(fan) {
  const row = { index: fan.index };
  const el = element('article', 'fan-row');
  const iconWrap = element('div', 'fan-icon');
  row.glyph = iconWrap.appendChild(icon('i-fan', 'fan-glyph'));
  const titles = element('div', 'fan-titles');
  const nameLine = element('div', 'fan-name-line');
  row.name = element('h3', 'fan-name');
  row.mode = element('span', 'badge');
  nameLine.append(row.name, row.mode);
  row.detail = element('div', 'fan-detail');
  titles.append(nameLine, row.detail);
  const actions = element('div', 'fan-actions');
  row.auto = element('button', 'chip speed-control', 'Auto');
  row.auto.type = 'button';
  row.auto.addEventListener('click', () => send('setFan', { mode: 'Auto', index: row.index }));
  row.control = element('button', 'chip accent speed-control', 'Control ▾');
  row.control.type = 'button';
  row.control.setAttribute('aria-haspopup', 'menu');
  row.control.addEventListener('click', () => contextMenu.openBelow(row.control, fanControlItems(row.fan), row.fan.name));
  row.more = menuButton('i-more', 'More actions');
  row.more.addEventListener('click', () => contextMenu.openBelow(row.more, fanRowItems(row.fan), row.fan.name));
  actions.append(row.auto, row.control, row.more);

  row.rpm = element('div', 'fan-rpm');
  row.meter = element('div', 'meter');
  row.fill = element('div', 'meter-fill');
  row.tick = element('div', 'meter-tick');
  row.meter.append(row.fill, row.tick);
  row.target = element('div', 'fan-target');
  const body = element('div', 'fan-body');
  body.append(row.rpm, row.meter, row.target);
  row.health = element('div', 'fan-health');
  row.health.setAttribute('role', 'status');
  row.healthText = element('span', 'fan-health-text');
  row.reclaim = element('button', 'chip', 'Take Back');
  row.reclaim.type = 'button';
  row.reclaim.title = 'Apply the active preset again';
  row.reclaim.addEventListener('click', () => send('reclaimFans', {}));
  row.health.append(row.healthText, row.reclaim);
  el.append(iconWrap, titles, actions, body, row.health);
  el.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    contextMenu.open(fanRowItems(row.fan), event.clientX, event.clientY, null, row.fan.name);
  });
  row.el = el;
  return row;
}

function renderFanRow(row, fan) {
  row.fan = fan;
  row.index = fan.index;
  setAttr(row.el, 'aria-label', fan.name);
  setText(row.name, fan.name);
  const mode = fanModeText(fan.mode);
  setText(row.mode, mode);
  setAttr(row.mode, 'title', mode);
  // "System (limits unknown)": a rule that cannot bound the fan leaves it to the system.
  const systemDriven = fan.mode === 'Auto' || fan.mode.startsWith('System');
  setAttr(row.mode, 'data-mode', fan.mode.startsWith('Auto Curve') ? 'curve' : systemDriven ? 'auto' : fan.mode.startsWith('Safety') ? 'failsafe' : 'fixed');
  setAttr(row.auto, 'aria-pressed', String(fan.mode === 'Auto'));
  setAttr(row.auto, 'aria-label', `${fan.name}: automatic`);
  setAttr(row.control, 'aria-label', `${fan.name}: control`);
  setText(row.detail, fan.control_detail);
  setText(row.rpm, formatRpm(fan.actual_rpm));
  const span = Math.max(fan.max_rpm - fan.min_rpm, 1);
  const share = (rpm) => Math.max(0, Math.min(1, (rpm - fan.min_rpm) / span)).toFixed(3);
  setStyle(row.fill, 'transform', `scaleX(${share(fan.actual_rpm)})`);
  setStyle(row.tick, 'transform', `translateX(${(share(fan.computed_target_rpm) * 100).toFixed(1)}%)`);
  setAttr(row.meter, 'title', `Range ${groupThousands(fan.min_rpm)}–${formatRpm(fan.max_rpm)}; the mark is the target`);
  if (systemDriven) {
    // The system sets this target and moves it as it likes: a gap to it is no fault of ours.
    setText(row.target, `System target ${formatRpm(fan.computed_target_rpm)}`);
    setAttr(row.target, 'title', 'The system controls this fan and sets its target.');
  } else {
    const gap = fan.actual_rpm - fan.computed_target_rpm;
    const gapText = gap === 0 ? 'on target' : `${gap > 0 ? '+' : '−'}${formatRpm(Math.abs(gap))}`;
    setText(row.target, `Target ${formatRpm(fan.computed_target_rpm)} · ${gapText}`);
    setAttr(row.target, 'title', gap === 0 ? 'The fan runs at its target.' : `The fan runs ${formatRpm(Math.abs(gap))} ${gap > 0 ? 'above' : 'below'} its target.`);
  }
  renderFanHealth(row, fan);
}

// A fan that stopped, or one another program drives. Snapshots without the key mean a healthy fan.
function renderFanHealth(row, fan) {
  const health = fan.health === 'stalled' || fan.health === 'foreign' ? fan.health : 'ok';
  setAttr(row.el, 'data-health', health);
  setHidden(row.health, health === 'ok');
  setHidden(row.reclaim, health !== 'foreign');
  if (health === 'stalled') {
    // Our rules show their own mode names; "Auto" and a bare "Constant" are the system's or another program's.
    const held = fan.mode !== 'Auto' && fan.mode !== 'Constant';
    const expected = held ? `${formatRpm(fan.computed_target_rpm)} target` : `${formatRpm(fan.min_rpm)} minimum`;
    setText(row.healthText, `Not spinning — reads ${formatRpm(fan.actual_rpm)} of ${expected}`);
  } else if (health === 'foreign') {
    setText(row.healthText, 'Controlled by another program');
  }
}

const fans = {
  rows: new KeyedRows($('fanList'), createFanRow),

  init() {
    for (const button of $('allFans').querySelectorAll('[data-all]')) {
      button.classList.add('speed-control');
      button.addEventListener('click', () => {
        const which = button.dataset.all;
        if (which === 'auto') send('setFan', { mode: 'Auto', index: -1 });
        else send('setFan', { mode: 'Constant', index: -1, pct: Number(which) });
      });
    }
  },

  render(s) {
    setClass(document.body, 'fanless', !!s.is_fanless);
    setHidden($('fanlessNote'), !s.is_fanless);
    setHidden($('allFans'), s.is_fanless || s.fans.length < 2);
    this.rows.update(s.is_fanless ? [] : s.fans, (f) => f.index, renderFanRow);
  },
};

// ---- Sensors -------------------------------------------------------------------------------------------

const GROUP_GLYPHS = { CPU: 'CPU', GPU: 'GPU', Memory: 'RAM', Storage: 'SSD', Battery: 'BAT', Wireless: 'NET', System: 'SYS' };

// What each tag beside a sensor's name means, for its tooltip.
const SENSOR_TAG_MEANINGS = {
    TOP : 'TOP: the top bar shows this sensor’s reading',
    CTRL : 'CTRL: the control sensor, which a curve follows when it names none of its own',
};

function sensorItems(sensor) {
  const items = [
    { label: 'Use in top bar', checked: state.topbar_sensor === sensor.key, action: () => send('updateSettings', { topbar_sensor: sensor.key }) },
    { label: 'Use as control sensor', checked: state.control_sensor === sensor.key, action: () => send('updateSettings', { control_sensor: sensor.key }) },
  ];
  if (!state.is_fanless)
    items.push({ label: 'New curve from this sensor…', action: () => fanDialog.open({ index: state.fans[0] ? state.fans[0].index : 0, tab: 'curve', sensorKey: sensor.key }) });
  items.push(null, {
      label : 'Hide from list',
      action : () => send('updateSettings', {hidden_sensors : [...hiddenSensorKeys(), sensor.key ]})
  });
  return items;
}

// The list's own menu: each hidden sensor to show again, by name while it is reported.
function sensorListItems() {
    const hidden = hiddenSensorKeys();
    const named = new Map((state.sensors || []).map((s) => [s.key, s.name]));
    const items = hidden.map(
        (key) => ({
            label : `Show ${named.get(key) || key}`,
            action : () => send('updateSettings', {hidden_sensors : hidden.filter((k) => k !== key)}),
        }));
    if (hidden.length > 1)
        items.push(null, {
            label : 'Show all hidden sensors',
            action : () => send('updateSettings', {hidden_sensors : []})
        });
    return items;
}

function sensorHeading(sensor) {
  return `${sensor.name} (${sensor.key}) · ${formatTemperature(sensor.celsius)}`;
}

function createSensorRow(sensor) {
  const row = {};
  const el = element('div', 'sensor-row');
  el.setAttribute('role', 'listitem');
  el.dataset.key = sensor.key;
  row.glyph = element('span', 'sensor-glyph');
  const names = element('div', 'sensor-names');
  row.name = element('span', 'sensor-name');
  row.tags = element('span', 'sensor-tags');
  names.append(row.name, row.tags);
  const meter = element('div', 'sensor-meter');
  row.fill = element('div', 'sensor-fill');
  meter.appendChild(row.fill);
  row.value = element('span', 'sensor-value');
  row.more = menuButton('i-more', 'Sensor actions');
  row.more.addEventListener('click', () => contextMenu.openBelow(row.more, sensorItems(row.sensor), sensorHeading(row.sensor)));
  el.append(row.glyph, names, meter, row.value, row.more);
  el.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    contextMenu.open(sensorItems(row.sensor), event.clientX, event.clientY, null, sensorHeading(row.sensor));
  });
  row.el = el;
  return row;
}

function renderSensorRow(row, sensor) {
  row.sensor = sensor;
  setText(row.glyph, GROUP_GLYPHS[sensor.group] || sensor.group.slice(0, 3).toUpperCase());
  setAttr(row.glyph, 'data-group', sensor.group);
  setText(row.name, sensor.name);
  setAttr(row.name, 'title', `${sensor.name} (${sensor.key})`);
  const tags = [];
  if (state.topbar_sensor === sensor.key) tags.push('TOP');
  if (state.control_sensor === sensor.key && !state.is_fanless) tags.push('CTRL');
  const tagText = tags.join(' ');
  if (row.tags._text !== tagText) {
    row.tags._text = tagText;
    row.tags.replaceChildren(
        ...tags.map((tag) => {
            const badge = element('span', 'sensor-tag', tag);
            badge.title = SENSOR_TAG_MEANINGS[tag];
            return badge;
        }),
    );
  }
  setText(row.value, formatTemperature(sensor.celsius));
  setTemperatureClass(row.value, sensor.celsius);
  setTemperatureClass(row.fill, sensor.celsius);
  setStyle(row.fill, 'transform', `scaleX(${Math.max(0.02, Math.min(1, sensor.celsius / 110)).toFixed(3)})`);
  setAttr(row.more, 'aria-label', `${sensor.name}: actions`);
}

const sensors = {
    rows : new KeyedRows($('sensorList'), createSensorRow),

    init() {
        const menu = $('sensorListMenu');
        menu.addEventListener('click',
                              () => contextMenu.openBelow(menu, sensorListItems(), 'Hidden sensors'));
    },

    render(s) {
        const hidden = new Set(s.hidden_sensors || []);
        const listed = s.sensors.filter((sensor) => !hidden.has(sensor.key));
        const hiddenCount = s.sensors.length - listed.length;
        setText($('sensorCount'),
                `${listed.length} readings` + (hiddenCount ? `, ${hiddenCount} hidden` : ''));
        setHidden($('sensorListMenu'), hidden.size === 0);
        const context =
            JSON.stringify([ s.topbar_sensor, s.control_sensor, !!s.is_fanless, usesFahrenheit() ]);
        this.rows.update(listed, (sensor) => sensor.key, renderSensorRow, context);
    },
};

// ---- Presets -------------------------------------------------------------------------------------------

function createPresetRow() {
  const row = {};
  const el = element('li', 'preset-row');
  const text = element('div', 'preset-text');
  row.name = element('span', 'preset-name');
  row.summary = element('span', 'preset-summary');
  text.append(row.name, row.summary);
  row.activate = element('button', 'chip', 'Activate');
  row.activate.type = 'button';
  row.activate.addEventListener('click', () => send('activatePreset', { preset: row.presetName }));
  row.remove = element('button', 'chip danger', 'Delete');
  row.remove.type = 'button';
  row.remove.addEventListener('click', () => askToDelete(row.presetName));
  el.append(text, row.activate, row.remove);
  row.el = el;
  return row;
}

function renderPresetRow(row, preset) {
  row.presetName = preset.name;
  setText(row.name, preset.name);
  setText(row.summary, preset.summary);
  const active = state.active_preset === preset.name;
  setClass(row.el, 'active', active);
  setText(row.activate, active ? 'Active' : 'Activate');
  setAttr(row.activate, 'aria-pressed', String(active));
  setAttr(row.activate, 'aria-label', `Activate ${preset.name}`);
  setAttr(row.remove, 'aria-label', `Delete ${preset.name}`);
}

const presets = {
    rows : new KeyedRows($('customPresets'), createPresetRow),
    builtins : [],

    init() {
        for (const [name, description] of BUILTIN_PRESETS) {
            const button = element('button', 'builtin');
            button.type = 'button';
            button.title = description;
            button.append(element('span', 'builtin-name', presetTitle(name)));
            button.addEventListener('click', () => send('activatePreset', {preset : name}));
            button.dataset.preset = name;
            $('builtinPresets').appendChild(button);
            this.builtins.push(button);
        }
        $('newPreset').addEventListener('click', () => presetDialog.open());
        $('exportPresets').addEventListener('click', () => send('exportPresets'));
        $('importPresets').addEventListener('click', () => send('importPresets'));
    },

    render(s) {
        for (const button of this.builtins) {
            setAttr(button, 'aria-pressed', String(s.active_preset === button.dataset.preset));
            setText(button.firstChild, presetTitle(button.dataset.preset));
        }
        this.rows.update(s.custom_presets, (p) => p.name, renderPresetRow, JSON.stringify(s.active_preset));
        setHidden($('noPresets'), s.custom_presets.length > 0);
    },
};

// Deleting the active preset hands the fans back to the system as well: the question says so.
function askToDelete(name) {
    const active = state && state.active_preset === name;
    confirmDialog.ask({
        title : `Delete “${name}”?`,
        text :
            active
                ? `“${name}” is the active preset. Deleting it hands every fan back to automatic control by the system. This cannot be undone.`
                : `The preset “${name}” is removed from Ventrix. This cannot be undone.`,
        act : active ? 'Delete and Hand Fans Back' : 'Delete Preset',
        onConfirm : () => send('deletePreset', {name}),
    });
}

// A question of the page's own, in its theme: its button is named after the act, and the focus starts
// on Cancel, so a stray Enter does nothing that cannot be undone.
const confirmDialog = {
    dialog : new Dialog('confirmDialog'),
    onConfirm : null,

    init() {
        $('confirmAct').addEventListener('click', () => {
            const act = this.onConfirm;
            this.onConfirm = null;
            this.dialog.close();
            if (act)
                act();
        });
    },

    ask({title, text, act, onConfirm}) {
        $('confirmTitle').textContent = title;
        $('confirmText').textContent = text;
        $('confirmAct').textContent = act;
        this.onConfirm = onConfirm;
        this.dialog.show(this.dialog.el.querySelector('[data-close]'));
    },
};

const presetDialog = {
  dialog: new Dialog('presetDialog'),

  init() {
    $('savePreset').addEventListener('click', () => this.save());
  },

  open() {
    $('presetName').value = '';
    $('presetNameError').hidden = true;
    const rules = state && state.fans.length
                      ? state.fans.map((f) => `${f.name}: ${fanModeText(f.mode)}`).join(' | ')
                      : 'Every fan under system control.';
    $('presetDialogSummary').textContent = 'Saves the rules now in force: ' + rules;
    this.dialog.show($('presetName'));
  },

  save() {
    const name = $('presetName').value.trim();
    if (!checkPresetName(name, $('presetNameError'))) {
        $('presetName').focus();
        return;
    }
    if (state && state.custom_presets.some((p) => p.name === name) && !confirm(`Replace the preset “${name}” with the rules now in force?`)) return;
    send('savePreset', { name });
    this.dialog.close();
  },
};

// ---- Fan editor: constant speed and sensor curve ----------------------------------------------------

const CHART = { width: 560, height: 170, left: 40, right: 12, top: 22, bottom: 22 };

const fanDialog = {
  dialog: new Dialog('fanDialog'),
  tab: 'constant',

  init() {
    for (const tab of this.dialog.el.querySelectorAll('[role=tab]')) tab.addEventListener('click', () => this.showTab(tab.dataset.tab));
    $('fanTarget').addEventListener('change', () => this.targetChanged());
    $('speedSlider').addEventListener('input', () => this.fromSlider());
    $('speedRpm').addEventListener('input', () => this.fromRpm(false));
    $('speedRpm').addEventListener('change', () => this.fromRpm(true));
    $('speedPct').addEventListener('input', () => this.fromPercent());
    for (const id of ['curveCombine', 'curveStart', 'curveEnd']) $(id).addEventListener('input', () => this.drawCurve());
    $('curveSensors').addEventListener('change', (event) => {
      const key = event.target.value;
      this.picked = this.picked.filter((k) => k !== key);
      if (event.target.checked) this.picked.push(key);
      $('curveCombine').disabled = this.picked.length < 2;
      this.drawCurve();
    });
    $('applyFan').addEventListener('click', () => this.apply());
  },

  // The fan being edited; the first fan stands for "All fans".
  fan() {
    const index = Number($('fanTarget').value);
    return state.fans.find((f) => f.index === index) || state.fans[0];
  },

  allFans() {
    return Number($('fanTarget').value) < 0;
  },

  open({ index, tab, sensorKey }) {
    if (!state || !state.fans.length) return;
    const options = state.fans.map((f) => [f.index, f.name]);
    if (state.fans.length > 1) options.push([-1, 'All fans']);
    fillSelect($('fanTarget'), options, index);
    $('fanPresetName').value = '';
    $('fanPresetNameError').hidden = true;
    this.loadCurve(this.fan(), sensorKey);
    this.targetChanged();
    this.showTab(tab);
    this.dialog.show(tab === 'curve' ? $('curveSensors').querySelector('input:checked') || $('curveStart') : $('speedSlider'));
  },

  // The curve in force, as the snapshot tells it; else the default curve on the given sensor or the
  // control sensor.
  loadCurve(fan, sensorKey) {
    const curve = fan.curve;
    this.picked = sensorKey ? [sensorKey] : curve ? [...curve.sensor_keys] : [state.control_sensor];
    $('curveCombine').value = curve && !sensorKey ? curve.combine : 'max';
    this.listSensors();
    $('curveStart').value = Math.round(toDisplayUnit(curve ? curve.min_temp : DEFAULT_CURVE_START_C));
    $('curveEnd').value = Math.round(toDisplayUnit(curve ? curve.max_temp : DEFAULT_CURVE_END_C));
    $('curveStartCaption').textContent = `Start (${unitText()})`;
    $('curveEndCaption').textContent = `Maximum (${unitText()})`;
  },

  showTab(tab) {
    this.tab = tab;
    for (const button of this.dialog.el.querySelectorAll('[role=tab]')) button.setAttribute('aria-selected', String(button.dataset.tab === tab));
    $('constantBody').hidden = tab !== 'constant';
    $('curveBody').hidden = tab !== 'curve';
    if (tab === 'curve') this.drawCurve();
  },

  targetChanged() {
    const fan = this.fan();
    const slider = $('speedSlider');
    const all = this.allFans();
    $('rpmField').hidden = all;
    if (all) {
      slider.min = 0;
      slider.max = 100;
      slider.value = 50;
      $('speedPct').value = 50;
      $('speedRange').textContent = 'Each fan runs at this share of its own range.';
    } else {
      slider.min = fan.min_rpm;
      slider.max = fan.max_rpm;
      const current = clampToFan(fan.computed_target_rpm, fan.min_rpm, fan.max_rpm);
      slider.value = current;
      $('speedRpm').min = fan.min_rpm;
      $('speedRpm').max = fan.max_rpm;
      $('speedRpm').value = current;
      $('speedPct').value = speedPercent(current, fan.min_rpm, fan.max_rpm);
      $('speedRange').textContent = `Range ${groupThousands(fan.min_rpm)}–${formatRpm(fan.max_rpm)}`;
    }
    this.drawCurve();
  },

  fromSlider() {
    const value = Number($('speedSlider').value);
    if (this.allFans()) {
      $('speedPct').value = value;
      return;
    }
    const fan = this.fan();
    $('speedRpm').value = value;
    $('speedPct').value = speedPercent(value, fan.min_rpm, fan.max_rpm);
  },

  // While typing, follow only values inside the range; on commit, hold the field to the range.
  fromRpm(commit) {
    const fan = this.fan();
    const typed = Number($('speedRpm').value);
    if ($('speedRpm').value === '' || !Number.isFinite(typed)) return;
    const rpm = clampToFan(Math.round(typed), fan.min_rpm, fan.max_rpm);
    if (commit) $('speedRpm').value = rpm;
    else if (rpm !== typed) return;
    $('speedSlider').value = rpm;
    $('speedPct').value = speedPercent(rpm, fan.min_rpm, fan.max_rpm);
  },

  fromPercent() {
    const typed = Number($('speedPct').value);
    if ($('speedPct').value === '' || !Number.isFinite(typed)) return;
    const pct = Math.max(0, Math.min(100, typed));
    if (this.allFans()) {
      $('speedSlider').value = pct;
      return;
    }
    const fan = this.fan();
    const rpm = rpmForPercent(pct, fan.min_rpm, fan.max_rpm);
    $('speedSlider').value = rpm;
    $('speedRpm').value = rpm;
  },

  // One row a sensor, ticked when the curve reads it, with its reading beside it.
  listSensors() {
    const list = $('curveSensors');
    list.replaceChildren();
    const shown = new Set(state.sensors.map((s) => s.key));
    const missing = this.picked.filter((key) => !shown.has(key)).map((key) => ({ key, name: key, celsius: null }));
    for (const sensor of [...state.sensors, ...missing]) {
      const row = element('label', 'sensor-pick');
      const box = element('input');
      box.type = 'checkbox';
      box.value = sensor.key;
      box.checked = this.picked.includes(sensor.key);
      row.append(box, element('span', 'name', sensor.name), element('span', 'reading', ''));
      row.title = `${sensor.name} (${sensor.key})`;
      list.appendChild(row);
    }
    this.showReadings();
  },

  showReadings() {
    const celsius = new Map(state.sensors.map((s) => [s.key, s.celsius]));
    for (const row of $('curveSensors').children) {
      const value = celsius.get(row.firstChild.value);
      setText(row.lastChild, value === undefined ? 'not reporting' : formatTemperature(value));
    }
    $('curveCombine').disabled = this.picked.length < 2;
  },

  curveInputs() {
    const start = Number($('curveStart').value);
    const end = Number($('curveEnd').value);
    if (!this.picked.length || $('curveStart').value === '' || $('curveEnd').value === '' || !Number.isFinite(start) || !Number.isFinite(end)) return null;
    const toC = (v) => Math.round(fromDisplayUnit(v) * 100) / 100;
    return { sensorKeys: [...this.picked], combine: $('curveCombine').value, startC: toC(start), endC: toC(end) };
  },

  // What the curve reads now from the sensors given: the hottest or the mean of those reporting, or
  // nothing when none is, with the words for it.
  combinedReading(curve, sensors) {
    const reporting = curve.sensorKeys.map((key) => sensors.find((s) => s.key === key)).filter(Boolean);
    if (!reporting.length) return null;
    if (reporting.length === 1) return { celsius: reporting[0].celsius, name: reporting[0].name };
    const temps = reporting.map((s) => s.celsius);
    return curve.combine === 'average'
      ? { celsius: temps.reduce((a, b) => a + b, 0) / temps.length, name: `The average of ${reporting.length} sensors` }
      : { celsius: Math.max(...temps), name: `The hottest of ${reporting.length} sensors` };
  },

  apply() {
    const index = Number($('fanTarget').value);
    let payload;
    if (this.tab === 'constant') {
      if (this.allFans()) {
        const pct = Number($('speedPct').value);
        if (!Number.isFinite(pct) || $('speedPct').value === '') return alert('Enter a speed from 0 to 100 %.');
        payload = { mode: 'Constant', index, pct: Math.max(0, Math.min(100, pct)) };
      } else {
        this.fromRpm(true);
        payload = { mode: 'Constant', index, rpm: Number($('speedSlider').value) };
      }
    } else {
      const curve = this.curveInputs();
      if (!curve) return alert(this.picked.length ? 'Enter a start and a maximum temperature for the curve.' : 'Tick a sensor for the curve.');
      payload = { mode: 'Sensor', index, sensor_key: curve.sensorKeys[0], min_temp: curve.startC, max_temp: curve.endC };
      // One sensor keeps the rule every reader knows; several say how they combine.
      if (curve.sensorKeys.length > 1) Object.assign(payload, { sensor_keys: curve.sensorKeys, combine: curve.combine });
    }
    const presetName = $('fanPresetName').value.trim();
    if (presetName && !checkPresetName(presetName, $('fanPresetNameError')))
        return $('fanPresetName').focus();
    if (presetName) payload.preset_name = presetName;
    send('setFan', payload);
    this.dialog.close();
  },

  // Pushes refresh the live parts only: the readings, the marker, the readout and the recorded points.
  render() {
    if (!this.dialog.isOpen || this.tab !== 'curve') return;
    this.showReadings();
    this.drawCurve();
  },

  drawCurve() {
    if (this.tab !== 'curve') return;
    const svg = $('curvePreview');
    const fan = this.fan();
    const curve = this.curveInputs();
    if (!fan || !curve) return;
    const end = Math.max(curve.endC, curve.startC + MINIMUM_CURVE_SPAN_C);
    // What the chosen sensors read at each poll recorded, against what this fan ran at then.
    const history = readingLog
      .map((entry) => ({ reading: this.combinedReading(curve, entry.sensors), rpm: entry.rpm.get(fan.index) }))
      .filter((h) => h.reading && h.rpm !== undefined)
      .map((h) => ({ temp_c: h.reading.celsius, rpm: h.rpm }));
    const temps = history.map((h) => h.temp_c);
    const sensor = this.combinedReading(curve, state.sensors);
    if (sensor) temps.push(sensor.celsius);
    const stepC = Math.max(end + 10, ...temps) - Math.min(curve.startC - 10, ...temps) > 60 ? 10 : 5;
    const low = Math.floor(Math.min(curve.startC - 10, ...temps) / stepC) * stepC;
    const high = Math.ceil(Math.max(end + 10, ...temps) / stepC) * stepC;
    const plotW = CHART.width - CHART.left - CHART.right;
    const plotH = CHART.height - CHART.top - CHART.bottom;
    const x = (c) => CHART.left + ((c - low) / (high - low)) * plotW;
    const y = (rpm) => CHART.top + plotH - (rpm / Math.max(fan.max_rpm, 1)) * plotH;
    const target = (c) => curveTarget(c, fan.min_rpm, fan.max_rpm, curve.startC, curve.endC);

    const svgNS = 'http://www.w3.org/2000/svg';
    const make = (tag, attrs, text) => {
      const node = document.createElementNS(svgNS, tag);
      for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, value);
      if (text !== undefined) node.textContent = text;
      return node;
    };

    const grid = svg.querySelector('.grid');
    const labels = svg.querySelector('.axis-labels');
    grid.replaceChildren();
    labels.replaceChildren();
    for (let c = low; c <= high; c += stepC) {
      grid.appendChild(make('line', { x1: x(c), x2: x(c), y1: CHART.top, y2: CHART.top + plotH }));
      labels.appendChild(make('text', { x: x(c), y: CHART.height - 6, 'text-anchor': 'middle' }, Math.round(toDisplayUnit(c)) + '°'));
    }
    for (let i = 0; i <= 4; i++) {
      const rpm = (fan.max_rpm * i) / 4;
      grid.appendChild(make('line', { x1: CHART.left, x2: CHART.width - CHART.right, y1: y(rpm), y2: y(rpm) }));
      labels.appendChild(make('text', { x: CHART.left - 6, y: y(rpm) + 4, 'text-anchor': 'end' }, rpm === 0 ? '0' : Math.round(rpm / 100) / 10 + 'k'));
    }
    labels.appendChild(make('circle', { class: 'was', cx: CHART.left + 8, cy: 11, r: 3 }));
    labels.appendChild(make('text', { x: CHART.left + 16, y: 15 }, 'recorded'));
    labels.appendChild(make('circle', { class: 'would', cx: CHART.left + 82, cy: 11, r: 3 }));
    labels.appendChild(make('text', { x: CHART.left + 90, y: 15 }, 'this curve at the same temperatures'));

    // Every point of the line is the control loop's own answer at that temperature.
    let points = '';
    const samples = 140;
    for (let i = 0; i <= samples; i++) {
      const c = low + ((high - low) * i) / samples;
      points += x(c).toFixed(1) + ',' + y(target(c)).toFixed(1) + ' ';
    }
    svg.querySelector('.curve-line').setAttribute('points', points);

    const recorded = svg.querySelector('.history');
    recorded.replaceChildren();
    for (const h of history) {
      recorded.appendChild(make('circle', { class: 'was', cx: x(h.temp_c), cy: y(h.rpm), r: 3 }));
      recorded.appendChild(make('circle', { class: 'would', cx: x(h.temp_c), cy: y(target(h.temp_c)), r: 2.5 }));
    }

    const marker = svg.querySelector('.marker-line');
    const dot = svg.querySelector('.marker-dot');
    const readout = $('curveReadout');
    if (sensor) {
      const now = target(sensor.celsius);
      marker.setAttribute('x1', x(sensor.celsius));
      marker.setAttribute('x2', x(sensor.celsius));
      marker.setAttribute('y1', CHART.top);
      marker.setAttribute('y2', CHART.top + plotH);
      dot.setAttribute('cx', x(sensor.celsius));
      dot.setAttribute('cy', y(now));
      marker.removeAttribute('visibility');
      dot.removeAttribute('visibility');
      let text = `${sensor.name} now ${formatTemperature(sensor.celsius)} → ${formatRpm(now)} on ${fan.name}.`;
      if (history.length) {
        const would = history.map((h) => target(h.temp_c));
        const was = history.map((h) => h.rpm);
        text += ` Recorded: ${formatRpm(Math.min(...was))}–${formatRpm(Math.max(...was))}; this curve: ${formatRpm(Math.min(...would))}–${formatRpm(Math.max(...would))}.`;
      }
      readout.textContent = text;
    } else {
      marker.setAttribute('visibility', 'hidden');
      dot.setAttribute('visibility', 'hidden');
      readout.textContent = curve.sensorKeys.length > 1 ? 'None of the sensors is reporting.' : 'The sensor is not reporting.';
    }
  },
};

// ---- Settings dialog ---------------------------------------------------------------------------------

// "Do nothing" and every preset; a chosen name whose preset is gone stays, marked missing.
function powerPresetOptions(s, chosen) {
    const names =
        [...BUILTIN_PRESETS.map(([ name ]) => name), ...(s.custom_presets || []).map((p) => p.name) ];
    const options = [ [ '', 'Do nothing' ], ...names.map((name) => [name, presetTitle(name)]) ];
    if (chosen && !names.includes(chosen))
        options.push([ chosen, `${chosen} (missing)` ]);
    return options;
}

const settingsDialog = {
  dialog: new Dialog('settingsDialog', { onCancel: () => settingsDialog.undoLive() }),
  fields: [...document.querySelectorAll('#settingsDialog [data-setting]')],
  baseline: {},
  shown: {},

  init() {
    for (const [value, name] of THEMES) {
      const choice = element('label', 'theme-choice');
      const radio = element('input');
      radio.type = 'radio';
      radio.name = 'theme';
      radio.value = value;
      choice.append(radio, element('span', 'swatch swatch-' + value), element('span', '', name));
      $('themeChoices').appendChild(choice);
    }
    for (const field of this.fields) {
      if (!field.hasAttribute('aria-labelledby')) field.setAttribute('aria-label', field.closest('label').textContent.trim());
      const changeEvent = field.type === 'checkbox' || field.tagName === 'SELECT' || field.hasAttribute('data-theme-choices');
      field.addEventListener(changeEvent ? 'change' : 'input', () => {
        this.drawPreview();
        if (field.hasAttribute('data-live')) send('updateSettings', { [field.dataset.setting]: this.valueOf(field) });
      });
    }
    $('saveSettings').addEventListener('click', () => this.save());
    $('resetDefaults').addEventListener('click', () => {
      if (!confirm('Restore every setting to its default and return all fans to automatic control? Custom presets are kept.')) return;
      send('resetDefaults');
      this.dialog.close();
    });
    $('openAbout').addEventListener('click', () => send('openAbout'));
  },

  // Temperatures are stored in °C and edited in the display unit.
  shownValue(field, value) {
    if (field.hasAttribute('data-temperature')) return String(Math.round(toDisplayUnit(value) * 10) / 10);
    if (field.hasAttribute('data-temperature-delta')) return String(Math.round((usesFahrenheit() ? value * 1.8 : value) * 10) / 10);
    return String(value);
  },

  valueOf(field) {
    if (field.type === 'checkbox') return field.checked;
    if (field.hasAttribute('data-theme-choices')) return this.textOf(field);
    if (field.hasAttribute('data-fan-select')) return Number(field.value);
    if (field.tagName === 'SELECT') return field.value;
    const typed = Number(field.value);
    if (field.value === '' || !Number.isFinite(typed)) return null;
    let value = typed;
    if (field.hasAttribute('data-temperature')) value = fromDisplayUnit(typed);
    if (field.hasAttribute('data-temperature-delta') && usesFahrenheit()) value = typed / 1.8;
    value = Math.round(value * 100) / 100;
    return Math.max(Number(field.dataset.min), Math.min(Number(field.dataset.max), value));
  },

  // What a field shows, as text: the chosen theme for the theme choices.
  textOf(field) {
    if (!field.hasAttribute('data-theme-choices')) return field.value;
    const chosen = field.querySelector('input:checked');
    return chosen ? chosen.value : '';
  },

  changed(field) {
    return field.type === 'checkbox' ? field.checked !== this.baseline[field.dataset.setting] : this.textOf(field) !== this.shown[field.dataset.setting];
  },

  // Without a first state there are no settings to show; the menu can simply be used again.
  open() {
    if (!state) return;
    const s = state;
    for (const el of this.dialog.el.querySelectorAll('.unit')) el.textContent = unitText();
    for (const el of this.dialog.el.querySelectorAll('.unit-delta')) el.textContent = usesFahrenheit() ? '°F' : '°C';
    const fanOptions = (s.fans || []).map((f) => [f.index, f.name]);
    for (const field of this.fields) {
      const key = field.dataset.setting;
      const value = s[key];
      this.baseline[key] = value;
      if (field.hasAttribute('data-sensor-select'))
          fillSelect(field, sensorOptions(field.hasAttribute('data-without-hidden') ? value : null), value);
      if (field.hasAttribute('data-fan-select')) fillSelect(field, fanOptions, value);
      if (field.hasAttribute('data-power-preset-select')) fillSelect(field, powerPresetOptions(s, value), value);
      if (field.type === 'checkbox') field.checked = !!value;
      else if (field.hasAttribute('data-theme-choices')) field.querySelector(`input[value="${shownTheme(s)}"]`).checked = true;
      else if (value !== undefined) field.value = this.shownValue(field, value);
      this.shown[key] = this.textOf(field);
    }
    $('topbarFanField').hidden = !fanOptions.length;
    this.drawPreview();
    this.dialog.show();
  },

  save() {
    const patch = {};
    for (const field of this.fields) {
      if (!this.changed(field)) continue;
      const value = this.valueOf(field);
      if (value === null) {
        alert(`Enter a number for “${field.getAttribute('aria-label')}”.`);
        field.focus();
        return;
      }
      patch[field.dataset.setting] = value;
    }
    if (Object.keys(patch).length) send('updateSettings', patch);
    this.dialog.close();
  },

  // The top-bar choices were shown live on the real status item; Cancel puts them back.
  undoLive() {
    const patch = {};
    for (const field of this.fields)
      if (field.hasAttribute('data-live') && this.changed(field)) patch[field.dataset.setting] = this.baseline[field.dataset.setting];
    if (Object.keys(patch).length) send('updateSettings', patch);
  },

  // What the panels get from the top-bar item: the square glyph, in its own colours, and a label of the
  // chosen parts on one line in the panel's font, whatever "Two lines" says. Without the glyph the label
  // says at least "Ventrix", so the item stays there to click.
  drawPreview() {
    const value = (key) => {
      const field = this.fields.find((f) => f.dataset.setting === key);
      return field.type === 'checkbox' ? field.checked : this.valueOf(field);
    };
    const preview = $('topbarPreview');
    const s = state || { sensors: [], fans: [] };
    const sensor = bestSensor(s.sensors || [], value('topbar_sensor'));
    const fan = (s.fans || []).find((f) => f.index === value('topbar_fan')) || (s.fans || [])[0];
    const celsius = sensor ? sensor.celsius : 0;
    const parts = [];
    if (value('topbar_show_rpm') && fan && !s.is_fanless) parts.push(formatRpm(fan.actual_rpm));
    if (value('topbar_show_temp')) parts.push(Math.round(toDisplayUnit(celsius)) + unitText());
    const showIcon = value('topbar_show_icon');
    const label = parts.length ? parts.join('  ') : showIcon ? '' : 'Ventrix';
    preview.classList.toggle('off', !value('show_menubar'));
    preview.classList.toggle('spin', value('topbar_hover_spin'));
    preview.dataset.tint = value('topbar_monochrome') ? 'mono' : temperatureClass(celsius);
    preview.querySelector('.tp-glyph').style.display = showIcon ? '' : 'none';
    preview.querySelector('.tp-label').textContent = label;
  },
};

// ---- The page's contract with the application --------------------------------------------------------

// Draws a state all at once: the first one, which builds the rows.
function render(s) {
  header.render(s);
  telemetry.render(s);
  fans.render(s);
  sensors.render(s);
  presets.render(s);
  fanDialog.render();
}

// A poll moves readings in every panel, and WebKit repaints a frame's changes as one area once they
// are many and far apart: most of the window. So later states are drawn over three frames, the header
// and the strip first, then the fans, then the sensors and the rest, each part from the latest state;
// a state that comes in meanwhile starts over.
const stagedRender = {
  frame: 0,

  render(s) {
    cancelAnimationFrame(this.frame);
    header.render(s);
    telemetry.render(s);
    // Callbacks asked for now still run before this frame is drawn; each part waits for the next.
    this.next(() =>
      this.next(() => {
        fans.render(state);
        this.next(() => {
          this.frame = 0;
          sensors.render(state);
          presets.render(state);
          fanDialog.render();
        });
      }),
    );
  },

  next(step) {
    this.frame = requestAnimationFrame(step);
  },
};

let drawnOnce = false;

// Every sensor's reading and every fan's speed at each of the last polls, so the curve editor can
// show any choice of sensors against a fan's recorded speeds.
const readingLog = [];
const READING_LOG_LENGTH = 60;

function logReadings(s) {
  readingLog.push({ sensors: s.sensors, rpm: new Map(s.fans.map((f) => [f.index, f.actual_rpm])) });
  if (readingLog.length > READING_LOG_LENGTH) readingLog.shift();
}

window.ventrixReceiveState = function (next) {
  if (!next || typeof next !== 'object') return;
  state = {
    ...next,
    fans: Array.isArray(next.fans) ? next.fans : [],
    sensors: Array.isArray(next.sensors) ? next.sensors : [],
    history: Array.isArray(next.history) ? next.history : [],
    custom_presets: Array.isArray(next.custom_presets) ? next.custom_presets : [],
  };
  logReadings(state);
  if (drawnOnce) {
    stagedRender.render(state);
  } else {
    drawnOnce = true;
    render(state);
  }
};

// While its window is hidden a long time, the application lets the page go and loads it again when
// the window shows. What the user would miss comes back: where each list was scrolled. An open
// dialog holds what the user is editing, so the page says so and is kept.
const SCROLLED_LISTS = ['.layout', '.left', '#fanList', '#customPresets', '#sensorList'];

window.ventrixViewState = () => ({
  editing: Dialog.current !== null,
  scroll: Object.fromEntries(SCROLLED_LISTS.map((selector) => [selector, document.querySelector(selector).scrollTop])),
});

window.ventrixRestoreViewState = (view) => {
  const scroll = (view && view.scroll) || {};
  for (const selector of SCROLLED_LISTS) if (Number.isFinite(scroll[selector])) document.querySelector(selector).scrollTop = scroll[selector];
};

window.openSettingsModal = () => settingsDialog.open();
window.openCreatePresetFromMenu = () => presetDialog.open();

header.init();
fans.init();
sensors.init();
presets.init();
presetDialog.init();
confirmDialog.init();
fanDialog.init();
settingsDialog.init();

// A page loaded again after a rest draws its first frame from the state and view it is given.
if (window.ventrixInitialState) window.ventrixReceiveState(window.ventrixInitialState);
if (window.ventrixInitialView) window.ventrixRestoreViewState(window.ventrixInitialView);

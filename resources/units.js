'use strict';

// Numbers and units of the dashboard: temperature bands, unit conversion, speed shares and the
// control loop's curve, computed the way the application computes them.

const WARM_C = 65;
const HOT_C = 80;
const DEFAULT_CURVE_START_C = 60;
const DEFAULT_CURVE_END_C = 85;
const MINIMUM_CURVE_SPAN_C = 5;
const PREFERRED_CPU_SENSORS = ['TC_AVG', 'TC0F', 'TC0P', 'TC0D', 'Tp01', 'Tp09', 'Te05', 'Tf04'];

// ---- Numbers and units ----------------------------------------------------------------------------

function roundHalfAway(value) {
  return value < 0 ? -Math.round(-value) : Math.round(value);
}

function clampToFan(rpm, minRpm, maxRpm) {
  return Math.max(Math.min(rpm, maxRpm), minRpm);
}

// The speed a curve asks of a fan at a temperature, as the control loop computes it.
function curveTarget(tempC, minRpm, maxRpm, startC, endC) {
  const start = startC ?? DEFAULT_CURVE_START_C;
  const end = Math.max(endC ?? DEFAULT_CURVE_END_C, start + MINIMUM_CURVE_SPAN_C);
  let value;
  if (tempC <= start) value = minRpm;
  else if (tempC >= end) value = maxRpm;
  else value = minRpm + roundHalfAway(((tempC - start) / (end - start)) * (maxRpm - minRpm));
  return clampToFan(value, minRpm, maxRpm);
}

// Temperatures are judged in Celsius whatever the display unit.
function temperatureClass(celsius) {
  if (celsius >= HOT_C) return 'hot';
  if (celsius >= WARM_C) return 'warm';
  return 'cool';
}

function usesFahrenheit() {
  return !!(state && state.use_fahrenheit);
}

function unitText() {
  return usesFahrenheit() ? '°F' : '°C';
}

function toDisplayUnit(celsius) {
  return usesFahrenheit() ? (celsius * 9) / 5 + 32 : celsius;
}

function fromDisplayUnit(value) {
  return usesFahrenheit() ? ((value - 32) * 5) / 9 : value;
}

function formatTemperature(celsius, decimals = 1) {
  return toDisplayUnit(celsius).toFixed(decimals) + ' ' + unitText();
}

// Thousands separated by commas; the locale machinery is far too slow to run every push.
function groupThousands(value) {
  const digits = String(Math.abs(Math.round(value)));
  let grouped = '';
  for (let end = digits.length; end > 0; end -= 3) grouped = digits.slice(Math.max(0, end - 3), end) + (grouped ? ',' + grouped : '');
  return (value < 0 && grouped !== '0' ? '-' : '') + grouped;
}

function formatRpm(rpm) {
  return groupThousands(rpm) + ' RPM';
}

function speedPercent(rpm, minRpm, maxRpm) {
  if (maxRpm <= minRpm) return rpm >= maxRpm ? 100 : 0;
  return Math.max(0, Math.min(100, Math.round(((rpm - minRpm) / (maxRpm - minRpm)) * 100)));
}

function rpmForPercent(pct, minRpm, maxRpm) {
  const p = Math.max(0, Math.min(100, pct));
  return clampToFan(minRpm + roundHalfAway(((maxRpm - minRpm) * p) / 100), minRpm, maxRpm);
}

// The sensor that stands for the CPU: the preferred key, else the usual CPU keys, else any CPU sensor.
function bestSensor(sensors, preferredKey) {
  if (!sensors.length) return null;
  if (preferredKey) {
    const preferred = sensors.find((s) => s.key === preferredKey);
    if (preferred) return preferred;
  }
  for (const key of PREFERRED_CPU_SENSORS) {
    const found = sensors.find((s) => s.key === key);
    if (found) return found;
  }
  return sensors.find((s) => s.group === 'CPU') || sensors[0];
}

function statusFan(s) {
  return s.fans.find((f) => f.index === s.topbar_fan) || s.fans[0] || null;
}

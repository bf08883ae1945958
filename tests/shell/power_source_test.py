#!/usr/bin/python3
"""Presets that follow the power source, end to end: the real ventrix and fanwarden on a
simulated Mac, UPower played by python3-dbusmock's upower template on a private system bus.

Usage: power_source_test.py VENTRIX [unittest options]. The desktop case needs an X display
and a session bus (run it under xvfb-run and dbus-run-session)."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import dbus
import dbusmock

VENTRIX = sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin/ventrix"
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SHIPPED_MACHINE = os.path.join(SOURCE_DIR, "resources/simulator/intel-macbook-pro.smc")
HOLD = 3.0  # seconds a source has to hold before its preset applies
FOLLOW_LIMIT = HOLD + 3.0  # seconds from the change of source to the fans


def key_data(machine_text, key):
    for line in machine_text.splitlines():
        if line.startswith("key " + key + " "):
            return line[14:]
    return ""


class Ventrix:
    """The program with its output collected as it comes."""

    def __init__(self, arguments, environment):
        self.process = subprocess.Popen([VENTRIX] + arguments, env=environment, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.out, self.err = [], []
        self.readers = [threading.Thread(target=self._collect, args=(self.process.stdout, self.out), daemon=True),
                        threading.Thread(target=self._collect, args=(self.process.stderr, self.err), daemon=True)]
        for reader in self.readers:
            reader.start()

    @staticmethod
    def _collect(stream, lines):
        for line in stream:
            lines.append(line)

    def wait_for_output(self, predicate, limit):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if predicate("".join(self.out)):
                return True
            time.sleep(0.05)
        return False

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        for reader in self.readers:
            reader.join(5)
        self.process.stdout.close()
        self.process.stderr.close()
        return status


class PowerSourceCase(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        cls.start_system_bus()
        cls.dbus_con = cls.get_dbus(system_bus=True)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="ventrix-power-")
        self.addCleanup(shutil.rmtree, self.home, True)
        config = os.path.join(self.home, "config", "Ventrix")
        os.makedirs(config)
        with open(os.path.join(config, "settings.json"), "w") as settings:
            settings.write('{"preset_on_battery": "Full Blast", "preset_on_ac": "Automatic"}')
        self.machine = os.path.join(self.home, "machine.smc")
        shutil.copy(SHIPPED_MACHINE, self.machine)
        self.environment = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                                XDG_STATE_HOME=os.path.join(self.home, "state"),
                                XDG_DATA_HOME=os.path.join(self.home, "data"),
                                XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                                FANWARDEN_SIMULATOR=self.machine, WEBKIT_DISABLE_COMPOSITING_MODE="1")
        self.environment.pop("VENTRIX_METRICS_FILE", None)

    def start_upower(self, on_battery):
        server, obj = self.spawn_server_template("upower", {"OnBattery": on_battery}, stdout=subprocess.DEVNULL)
        self.addCleanup(lambda: (server.terminate(), server.wait()))
        return obj

    def flip(self, upower, on_battery):
        upower.UpdateProperties("org.freedesktop.UPower", {"OnBattery": dbus.Boolean(on_battery)},
                                dbus_interface=dbusmock.MOCK_IFACE)

    def fans_show(self, keys, limit):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            with open(self.machine) as machine:
                text = machine.read()
            if all(key_data(text, key) == value for key, value in keys.items()):
                return True
            time.sleep(0.05)
        return False

    # Full Blast holds both fans of the MacBook Pro at their maximum (5616 and 5186 RPM).
    FULL_BLAST = {"F0Md": "01", "F1Md": "01", "F0Tg": "57c0", "F1Tg": "5108"}
    SYSTEM_CONTROL = {"F0Md": "00", "F1Md": "00"}

    def follow_the_source(self, arguments):
        upower = self.start_upower(False)
        ventrix = Ventrix(arguments + ["--verbose"], self.environment)
        self.addCleanup(ventrix.stop)
        self.assertTrue(ventrix.wait_for_output(lambda out: out.count("\n") >= 2, 60), "".join(ventrix.err))
        self.assertTrue(self.fans_show(self.SYSTEM_CONTROL, 1))

        self.flip(upower, True)
        self.assertTrue(self.fans_show(self.FULL_BLAST, FOLLOW_LIMIT), "unplugged: the battery preset")
        self.flip(upower, False)
        self.assertTrue(self.fans_show(self.SYSTEM_CONTROL, FOLLOW_LIMIT), "plugged in: the charger preset")

        # A preset picked by hand stays while the source does.
        with open(os.path.join(self.home, "config", "Ventrix", "settings.json")) as settings:
            self.assertIn('"preset_on_battery": "Full Blast"', settings.read())
        self.assertEqual(ventrix.stop(), 0, "".join(ventrix.err))
        self.assertTrue(self.fans_show(self.SYSTEM_CONTROL, 1))

    def test_headless_fans_follow_the_power_source(self):
        self.follow_the_source(["--headless"])

    @unittest.skipUnless(os.environ.get("DISPLAY"), "the desktop application needs a display")
    def test_desktop_fans_follow_the_power_source(self):
        self.follow_the_source([])

    def test_launched_on_battery_the_battery_preset_follows_the_saved_one(self):
        self.start_upower(True)
        ventrix = Ventrix(["--headless"], self.environment)
        self.addCleanup(ventrix.stop)
        self.assertTrue(self.fans_show(self.FULL_BLAST, 20))
        self.assertEqual(ventrix.stop(), 0, "".join(ventrix.err))

    def test_a_flapping_source_never_lifts_the_failsafe(self):
        # Held at 87 °C, with the failsafe at 80 °C over a fixed-speed preset: both fans at maximum.
        with open(self.machine) as machine:
            text = machine.read()
        for core in range(8):
            prefix = "key TC%dC sp78 " % core
            text = "\n".join(prefix + "5700" if line.startswith(prefix) else line for line in text.split("\n"))
        with open(self.machine, "w") as machine:
            machine.write(text)
        config = os.path.join(self.home, "config", "Ventrix")
        with open(os.path.join(config, "settings.json"), "w") as settings:
            settings.write('{"active_preset": "Quiet", "failsafe_temp_c": 80, "preset_alerts_enabled": true,'
                           ' "preset_on_battery": "Quiet", "preset_on_ac": "Automatic"}')
        with open(os.path.join(config, "presets.json"), "w") as presets:
            presets.write('{"Quiet": {"0": {"mode": "Constant", "rpm": 2500}, "1": {"mode": "Constant", "rpm": 2500}}}')
        upower = self.start_upower(True)
        ventrix = Ventrix(["--headless", "--verbose"], self.environment)
        self.addCleanup(ventrix.stop)
        self.assertTrue(self.fans_show(self.FULL_BLAST, 20), "".join(ventrix.err))

        # 10 flips a second for 5 s, then on the charger for good: no moment below maximum.
        below = []
        on_battery = True
        for flip in range(51):
            on_battery = not on_battery
            self.flip(upower, on_battery)
            with open(self.machine) as machine:
                text = machine.read()
            if any(key_data(text, key) != value for key, value in self.FULL_BLAST.items()):
                below.append(flip)
            time.sleep(0.1)
        self.assertFalse(on_battery)
        self.assertFalse(self.fans_show(self.SYSTEM_CONTROL, HOLD + 3), "the failsafe stays engaged")
        self.assertEqual(below, [])
        self.assertEqual(ventrix.stop(), 0, "".join(ventrix.err))
        self.assertNotIn("Ventrix Preset Active", "".join(ventrix.out))

    def test_without_upower_nothing_happens_and_verbose_says_so_once(self):
        for verbose in (False, True):
            ventrix = Ventrix(["--headless"] + (["--verbose"] if verbose else []), self.environment)
            self.addCleanup(ventrix.stop)
            time.sleep(4)
            self.assertEqual(ventrix.stop(), 0)
            notes = [line for line in ventrix.err if "power source" in line]
            self.assertEqual(len(notes), 1 if verbose else 0, ventrix.err)
            self.assertEqual(notes[:1], ["ventrix: presets do not follow the power source: UPower is not running\n"]
                             [:len(notes)])
            self.assertTrue(self.fans_show(self.SYSTEM_CONTROL, 1))


if __name__ == "__main__":
    unittest.main(verbosity=2)

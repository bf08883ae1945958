#!/usr/bin/python3
"""The metrics file end to end: ventrix --headless --simulate writes it, python3-prometheus-client's
parser reads it, and a real prometheus-node-exporter serves it through its textfile collector.

Usage: metrics_test.py VENTRIX [unittest options]"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

VENTRIX = sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin/ventrix"
NODE_EXPORTER = shutil.which("prometheus-node-exporter") or "/usr/bin/prometheus-node-exporter"

FAN_FAMILIES = ["ventrix_fan_speed_rpm", "ventrix_fan_target_rpm", "ventrix_fan_min_rpm", "ventrix_fan_max_rpm",
                "ventrix_fan_manual", "ventrix_fan_health"]
GAUGES = FAN_FAMILIES + ["ventrix_temperature_celsius", "ventrix_failsafe_engaged", "ventrix_smc_connected",
                         "ventrix_fan_writes_permitted", "ventrix_preset_info", "ventrix_last_poll_timestamp_seconds"]
# The parser names a counter family without its _total suffix.
COUNTERS = ["ventrix_polls", "ventrix_engine_failures", "ventrix_fan_writes"]


def eventually(condition, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return False


def read(path):
    try:
        with open(path) as file:
            return file.read()
    except FileNotFoundError:
        return ""


def free_loopback_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class MetricsFile(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="ventrix-metrics-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.textfiles = os.path.join(self.home, "textfile")
        os.makedirs(self.textfiles)
        self.environment = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                                XDG_STATE_HOME=os.path.join(self.home, "state"))
        self.environment.pop("VENTRIX_METRICS_FILE", None)
        self.environment.pop("FANWARDEN_SIMULATOR", None)
        os.makedirs(os.path.join(self.home, "config", "Ventrix"))
        # A preset name that needs escaping in a label.
        with open(os.path.join(self.home, "config", "Ventrix", "presets.json"), "w") as presets:
            presets.write('{"Quiet \\"Lab\\" \\\\ 2": {"0": {"mode": "Constant", "rpm": 3000}}}')
        with open(os.path.join(self.home, "config", "Ventrix", "settings.json"), "w") as settings:
            settings.write('{"active_preset": "Quiet \\"Lab\\" \\\\ 2"}')

    def start_ventrix(self, arguments, environment=None):
        ventrix = subprocess.Popen([VENTRIX, "--headless", "--simulate"] + arguments,
                                   env=environment or self.environment, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)

        def stop():
            if ventrix.poll() is None:
                ventrix.send_signal(signal.SIGTERM)
            return ventrix.wait(60)
        self.addCleanup(stop)
        return stop

    def families_after_polls(self, path, polls):
        found = {}

        def parsed():
            found.clear()
            if os.path.islink(path):  # not ours yet
                return False
            for family in text_string_to_metric_families(read(path)):
                found[family.name] = family
            polls_done = found.get("ventrix_polls")
            return polls_done is not None and polls_done.samples[0].value >= polls
        self.assertTrue(eventually(parsed, 30), read(path))
        return found

    def as_another_user(self, command):
        """Runs a command as nobody when we may, as a user sharing the folder would."""
        prefix = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] if os.geteuid() == 0 else []
        subprocess.run(prefix + command, check=True)

    def test_the_file_parses_and_node_exporter_serves_it(self):
        path = os.path.join(self.textfiles, "ventrix.prom")
        # A folder others may write to, where one of them left a FIFO at the temporary name an
        # earlier version used and a link at the file's own name.
        os.chmod(self.home, 0o755)
        os.chmod(self.textfiles, 0o1777)
        victim = os.path.join(self.home, "victim")
        with open(victim, "w") as file:
            file.write("not yours")
        self.as_another_user(["mkfifo", path + ".tmp"])
        self.as_another_user(["ln", "-s", victim, path])
        stop = self.start_ventrix(["--metrics-file", path])
        families = self.families_after_polls(path, 2)

        for name in GAUGES:
            self.assertEqual(families[name].type, "gauge", name)
        for name in COUNTERS:
            self.assertEqual(families[name].type, "counter", name)
        self.assertTrue(all(families[name].documentation for name in families))

        speeds = {sample.labels["fan"]: sample for sample in families["ventrix_fan_speed_rpm"].samples}
        self.assertEqual(sorted(speeds), ["0", "1"])
        self.assertEqual(speeds["0"].labels["name"], "Left Side")
        targets = {s.labels["fan"]: s.value for s in families["ventrix_fan_target_rpm"].samples}
        self.assertEqual(targets["0"], 3000)
        manual = {s.labels["fan"]: s.value for s in families["ventrix_fan_manual"].samples}
        self.assertEqual(manual, {"0": 1, "1": 0})
        health = families["ventrix_fan_health"].samples
        for fan in ("0", "1"):
            states = {s.labels["state"]: s.value for s in health if s.labels["fan"] == fan}
            self.assertEqual(sorted(states), ["foreign", "ok", "stalled"])
            self.assertEqual(sum(states.values()), 1, states)
        temperatures = families["ventrix_temperature_celsius"].samples
        cpu = [s for s in temperatures if s.labels["key"] == "TC_AVG"]
        self.assertEqual(cpu[0].labels["group"], "CPU")
        self.assertTrue(20 < cpu[0].value < 110)
        self.assertEqual(families["ventrix_preset_info"].samples[0].labels["preset"], 'Quiet "Lab" \\ 2')
        self.assertEqual(families["ventrix_smc_connected"].samples[0].value, 1)
        self.assertLess(abs(families["ventrix_last_poll_timestamp_seconds"].samples[0].value - time.time()), 30)
        writes = {s.labels.get("result"): s.value for s in families["ventrix_fan_writes"].samples
                  if s.name == "ventrix_fan_writes_total"}
        self.assertGreaterEqual(writes["ok"], 1)
        self.assertEqual(writes["failed"], 0)
        self.assertEqual(sorted(os.listdir(self.textfiles)), ["ventrix.prom", "ventrix.prom.tmp"],
                         "no temporary file of ours left to scrape")
        self.assertFalse(os.path.islink(path))
        with open(victim) as file:
            self.assertEqual(file.read(), "not yours")

        port = free_loopback_port()
        exporter = subprocess.Popen([NODE_EXPORTER, "--web.listen-address=127.0.0.1:%d" % port,
                                     "--collector.disable-defaults", "--collector.textfile",
                                     "--collector.textfile.directory=" + self.textfiles],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (exporter.terminate(), exporter.wait()))
        scraped = {}

        def scrape():
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % port, timeout=5) as response:
                    scraped["text"] = response.read().decode()
                return True
            except OSError:
                return False
        self.assertTrue(eventually(scrape, 20))
        text = scraped["text"]
        self.assertIn("\nnode_textfile_scrape_error 0\n", text)
        served = {family.name for family in text_string_to_metric_families(text)}
        self.assertTrue(set(GAUGES + COUNTERS) <= served, set(GAUGES + COUNTERS) - served)
        self.assertIn('ventrix_fan_speed_rpm{fan="0",name="Left Side"}', text)

        # A clean quit takes the file away: node_exporter serves no figures of a stopped program.
        self.assertEqual(stop(), 0)
        self.assertFalse(os.path.exists(path))
        self.assertTrue(scrape())
        self.assertNotIn("ventrix_", scraped["text"])
        self.assertIn("\nnode_textfile_scrape_error 0\n", scraped["text"])

    def test_the_environment_names_the_file_and_the_option_wins(self):
        from_environment = os.path.join(self.textfiles, "from-environment.prom")
        environment = dict(self.environment, VENTRIX_METRICS_FILE=from_environment)
        stop = self.start_ventrix([], environment)
        self.families_after_polls(from_environment, 1)
        self.assertEqual(stop(), 0)

        from_option = os.path.join(self.textfiles, "from-option.prom")
        stop = self.start_ventrix(["--metrics-file", from_option], environment)
        self.families_after_polls(from_option, 1)
        self.assertEqual(stop(), 0)

    def test_a_folder_that_does_not_exist_is_refused(self):
        for arguments, environment in (
                (["--metrics-file", os.path.join(self.home, "missing", "ventrix.prom")], self.environment),
                ([], dict(self.environment, VENTRIX_METRICS_FILE=os.path.join(self.home, "missing", "v.prom"))),
                (["--metrics-file", self.textfiles], self.environment)):
            run = subprocess.run([VENTRIX, "--headless", "--simulate"] + arguments, env=environment,
                                 capture_output=True, text=True, timeout=30)
            self.assertEqual(run.returncode, 2)
            self.assertEqual(run.stdout, "")
            self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
            self.assertTrue(run.stderr.startswith("ventrix: cannot write metrics to "), run.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.home, "state")), "nothing prepared before refusing")


if __name__ == "__main__":
    unittest.main(verbosity=2)

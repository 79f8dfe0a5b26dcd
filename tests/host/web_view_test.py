#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The live web view of `zocalorix-host run --web`, as a person and a script see it.

Starts zocalorix-sim with one fever camera and one calm camera, and the host
with `--web 127.0.0.1:0`, then drives Debian's headless Chromium through
chromedriver, and reads /api/state and /events directly.

    web_view_test.py --host H --sim S --library L --output-dir DIR

The screenshot of the page goes to DIR/web_view.png.
"""

import argparse
import csv
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

ARGS = None
SECRET = "S3cret-never-on-the-page"
# Generous: ctest runs tests in parallel on a machine that may have 2 cores.
PATIENCE = 90

FEVER_CAMERA = {"number": 1, "id": "cam1", "ip": "10.0.0.1",
                "profile": "fever:period_ms=8000,base=36.4,peak=38.6"}
CALM_CAMERA = {"number": 2, "id": "cam2", "ip": "10.0.0.2",
               "profile": "walk:seed=7,low=35.8,high=36.8,step=0.2"}
CHANNELS = {1: "10.0.0.1", 2: "10.0.0.2"}


def host_environment(**extra):
    """The host's environment; under ThreadSanitizer it also skips the system's
    uninstrumented HTTP library (see httplib_tsan.supp)."""
    environment = dict(os.environ, **extra)
    suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "httplib_tsan.supp")
    environment["TSAN_OPTIONS"] = (environment.get("TSAN_OPTIONS", "") +
                                   ":suppressions=" + suppressions).lstrip(":")
    return environment


def no_proxy_opener():
    return urllib.request.build_opener(urllib.request.ProxyHandler({}))


def get(url):
    with no_proxy_opener().open(url, timeout=PATIENCE) as response:
        return response.status, response.read().decode("utf-8")


class LineReader:
    """Collects a child's output lines on a thread and lets a test wait for one."""

    def __init__(self, stream):
        self.lines = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._run, args=(stream,), daemon=True)
        self.thread.start()

    def _run(self, stream):
        for raw in stream:
            with self.cond:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self.cond.notify_all()

    def wait_for(self, pattern, timeout=PATIENCE):
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines:
                    match = regex.fullmatch(line)
                    if match:
                        return match
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no line matching %r in %r" % (pattern, self.lines))
                self.cond.wait(left)

    def text(self):
        with self.cond:
            return "\n".join(self.lines)


class Run:
    """One simulator and one host with the live view, stopped on exit."""

    def __init__(self, extra_host_args=()):
        self.dir = tempfile.mkdtemp(prefix="zocalorix-web-")
        self.config = os.path.join(self.dir, "sim.json")
        password_file = os.path.join(self.dir, "password")
        with open(password_file, "w") as f:
            f.write(SECRET + "\n")
        with open(self.config, "w") as f:
            json.dump({"cameras": [FEVER_CAMERA, CALM_CAMERA]}, f)
        self.sim = subprocess.Popen(
            [ARGS.sim, "--port", "0", "--config", self.config, "--user", "admin",
             "--password-file", password_file],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.sim_out = LineReader(self.sim.stdout)
        sim_port = self.sim_out.wait_for(r"port (\d+)").group(1)
        command = [ARGS.host, "run", "--library", ARGS.library, "--server", "127.0.0.1",
                   "--port", sim_port, "--user", "admin", "--password-env", "WEB_TEST_PASSWORD",
                   "--web", "127.0.0.1:0"]
        for channel, camera in CHANNELS.items():
            command += ["--channel", "%d,%s" % (channel, camera)]
        command += list(extra_host_args)
        self.host = subprocess.Popen(command, env=host_environment(WEB_TEST_PASSWORD=SECRET),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.host_out = LineReader(self.host.stdout)
        self.host_err = LineReader(self.host.stderr)
        address = self.host_out.wait_for(r"http://127\.0\.0\.1:(\d+)/")
        self.url = address.group(0)
        self.port = int(address.group(1))

    def stop_simulator(self):
        if self.sim.poll() is None:
            self.sim.send_signal(signal.SIGTERM)
            self.sim.wait(PATIENCE)

    def stop_host(self):
        """SIGTERM, as Ctrl-C would; returns the exit code."""
        if self.host.poll() is None:
            self.host.send_signal(signal.SIGTERM)
        return self.host.wait(PATIENCE)

    def close(self):
        for child in (self.host, self.sim):
            if child.poll() is None:
                child.kill()
                child.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def start_browser(profile_dir):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", "--no-proxy-server",
                     "--window-size=1300,1150", "--user-data-dir=" + profile_dir):
        options.add_argument(argument)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class BrowserTest(unittest.TestCase):
    """The page in a real browser, from the first readings to a lost server."""

    def setUp(self):
        self.run_ = Run()
        self.addCleanup(self.run_.close)
        self.profile = tempfile.mkdtemp(prefix="zocalorix-chromium-")
        self.addCleanup(shutil.rmtree, self.profile, True)
        self.driver = start_browser(self.profile)
        self.addCleanup(self.driver.quit)
        self.driver.set_page_load_timeout(PATIENCE)

    def wait(self, what, condition):
        from selenium.webdriver.support.ui import WebDriverWait
        try:
            return WebDriverWait(self.driver, PATIENCE, poll_frequency=0.2).until(
                lambda driver: condition())
        except Exception as error:
            self.fail("%s: %s\nhost stderr:\n%s" % (what, error, self.run_.host_err.text()[-3000:]))

    def cell(self, channel, name):
        return self.driver.execute_script(
            "const row = document.getElementById('channel-' + arguments[0]);"
            "return row ? row.querySelector('td.' + arguments[1]).textContent : null;",
            channel, name)

    def badge_shown(self, channel):
        return self.driver.execute_script(
            "const row = document.getElementById('channel-' + arguments[0]);"
            "const badge = row && row.querySelector('.alarm-badge');"
            "return Boolean(badge && badge.offsetParent !== null);", channel)

    def test_rows_alarms_chart_and_lost_server(self):
        self.driver.get(self.run_.url)

        # Every channel gets a row with its camera and a reading, and the
        # readings move on.
        first = {}
        for channel, camera in CHANNELS.items():
            self.wait("a reading on channel %d" % channel,
                      lambda: (self.cell(channel, "reading") or "") != "")
            self.assertEqual(self.cell(channel, "camera"), camera, "channel %d" % channel)
            self.assertEqual(self.cell(channel, "limit"), "37.5", "channel %d" % channel)
            first[channel] = self.cell(channel, "reading")
        for channel in CHANNELS:
            self.wait("the reading of channel %d changes from %s" % (channel, first[channel]),
                      lambda: self.cell(channel, "reading") not in ("", first[channel]))
        self.assertIn("ago", self.cell(1, "age"))

        # The fever channel's badge comes while its reading is at or above the
        # limit and goes when it falls below; the calm channel never alarms.
        def reading(channel):
            text = self.cell(channel, "reading")
            return float(text) if text else None

        self.wait("the alarm badge on channel 1", lambda: self.badge_shown(1))
        self.assertGreaterEqual(reading(1), 37.5)
        self.wait("the alarm badge on channel 1 goes", lambda: not self.badge_shown(1))
        self.assertLess(reading(1), 37.5)
        self.assertFalse(self.badge_shown(2))

        # Both charts hold the readings they were sent.
        for channel in CHANNELS:
            self.wait("points in the chart of channel %d" % channel,
                      lambda: self.driver.execute_script(
                          "return window.zocalorixView.chartRows(arguments[0])", channel) >= 3)
            self.assertTrue(self.driver.execute_script(
                "return document.querySelector('#chart-' + arguments[0] + ' canvas') !== null",
                channel))

        self.assertNotIn(SECRET, self.driver.page_source)
        status, body = get(self.run_.url + "api/state")
        self.assertEqual(status, 200)
        self.assertNotIn(SECRET, body)

        # A server that goes away shows as 3600.
        self.wait("3601 on the page", lambda: self.driver.execute_script(
            "return document.querySelector('#status-events li[data-code=\"3601\"]') !== null"))
        self.run_.stop_simulator()
        self.wait("3600 on the page", lambda: self.driver.execute_script(
            "return document.querySelector('#status-events li[data-code=\"3600\"]') !== null"))
        self.assertIn("3600", self.driver.find_element("id", "connection").text)

        path = os.path.join(ARGS.output_dir, "web_view.png")
        self.assertTrue(self.driver.save_screenshot(path), path)
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        print("screenshot:", path)
        self.assertEqual(self.run_.stop_host(), 0)


class EventStream:
    """A raw client of /events that reads what it is sent."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=PATIENCE)
        self.sock.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          b"Accept: text/event-stream\r\n\r\n")
        self.received = b""

    def read_until(self, needle, timeout=PATIENCE):
        deadline = time.monotonic() + timeout
        while needle not in self.received:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("%r not received: %r" % (needle, self.received[-500:]))
            ready, _, _ = select.select([self.sock], [], [], left)
            if ready:
                data = self.sock.recv(65536)
                if not data:
                    raise AssertionError("closed before %r: %r" % (needle, self.received[-500:]))
                self.received += data
        return self.received

    def close(self):
        self.sock.close()


class StreamAndCsvTest(unittest.TestCase):
    """Many event streams at once, clients that go away, and --csv."""

    def test_stream_limit_disconnects_and_csv(self):
        csv_dir = tempfile.mkdtemp(prefix="zocalorix-csv-")
        self.addCleanup(shutil.rmtree, csv_dir, True)
        csv_path = os.path.join(csv_dir, "readings.csv")
        run = Run(["--csv", csv_path])
        self.addCleanup(run.close)

        streams = []
        self.addCleanup(lambda: [s.close() for s in streams])
        for number in range(32):
            stream = EventStream(run.port)
            streams.append(stream)
            stream.read_until(b"event: snapshot")
            self.assertTrue(stream.received.startswith(b"HTTP/1.1 200"), number)

        # The 33rd is refused, and requests are still answered while 32 stream.
        extra = EventStream(run.port)
        self.assertTrue(extra.read_until(b"\r\n\r\n").startswith(b"HTTP/1.1 503"),
                        extra.received)
        extra.close()
        status, body = get(run.url + "api/state")
        self.assertEqual(status, 200)
        state = json.loads(body)
        self.assertEqual([c["id"] for c in state["channels"]], list(CHANNELS))
        status, _ = get(run.url + "lib/dygraph.min.js")
        self.assertEqual(status, 200)

        # Every open stream gets the updates.
        for stream in (streams[0], streams[-1]):
            stream.received = b""
            stream.read_until(b'"type":"transaction"')

        # Clients that leave mid-stream give their places back.
        for stream in streams[:4]:
            stream.close()
        del streams[:4]
        deadline = time.monotonic() + PATIENCE
        while True:
            stream = EventStream(run.port)
            head = stream.read_until(b"\r\n\r\n")
            if head.startswith(b"HTTP/1.1 200"):
                streams.append(stream)
                break
            stream.close()
            self.assertLess(time.monotonic(), deadline, "no place came free")
            time.sleep(0.5)

        # Stopping with streams open ends the run cleanly.
        run.host_out.wait_for(r".*channel 1 .*ALARM.*")
        run.host_out.wait_for(r".*channel 1 .*max=3[0-6]\.\d .*")
        self.assertEqual(run.stop_host(), 0, run.host_err.text()[-3000:])

        with open(csv_path, newline="") as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows[0], ["time_utc", "channel", "camera", "reading", "limit", "alarm",
                                   "unit", "connection"])
        self.assertEqual(rows[1][1:], ["", "", "", "", "", "", "3601 connected"], rows[1])
        self.assertEqual(rows[-1][1:], ["", "", "", "", "", "", "3600 disconnected"], rows[-1])
        by_channel = {}
        for row in rows[2:-1]:
            self.assertRegex(row[0], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$")
            self.assertEqual(row[6], "celsius", row)
            self.assertEqual(row[7], "", row)
            self.assertEqual(row[2], CHANNELS[int(row[1])], row)
            self.assertEqual(row[4], "37.5", row)
            self.assertEqual(row[5], "1" if float(row[3]) >= 37.5 else "0", row)
            by_channel.setdefault(int(row[1]), []).append(row)
        self.assertEqual(sorted(by_channel), sorted(CHANNELS))
        self.assertIn("1", [row[5] for row in by_channel[1]])
        self.assertNotIn("1", [row[5] for row in by_channel[2]])


class BadFlagsTest(unittest.TestCase):
    """Malformed --web values and an unwritable --csv are refused before the run starts."""

    def test_refusals(self):
        cases = [
            (["--web", "127.0.0.1:65536"], 2, "--web"),
            (["--web", "127.0.0.1:"], 2, "--web"),
            (["--web", "localhost:http"], 2, "--web"),
            (["--web", "::1:8080"], 2, "brackets"),
            (["--web", "[::1:8080"], 2, "--web"),
            (["--csv", "/nonexistent-dir/readings.csv"], 1, "CSV"),
        ]
        for extra, code, message in cases:
            with self.subTest(extra=extra):
                result = subprocess.run(
                    [ARGS.host, "run", "--library", ARGS.library, "--server", "127.0.0.1",
                     "--port", "8080", "--user", "admin", "--channel", "1,10.0.0.1"] + extra,
                    capture_output=True, timeout=PATIENCE, env=host_environment())
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(message, result.stderr.decode())
                self.assertNotIn(b"http://", result.stdout)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--output-dir", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

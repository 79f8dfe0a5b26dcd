#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The live web view of `zocalorix-host run --web`, as a person and a script see it.

Starts zocalorix-sim with one fever camera and one calm camera, and the host
with `--web 127.0.0.1:0`, then drives Debian's headless Chromium through
chromedriver, and reads /api/state and /events directly.

    web_view_test.py --host H --sim S --library L --output-dir DIR [--docs-images DOCS]

The screenshots of the page go to DIR (web_view.png and others). Those that
the documents show (DOCS_IMAGES) are also written to DOCS when it is given:
`--docs-images docs/images` refreshes the documents' images.
"""

import argparse
import csv
import datetime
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

import view_flood

ARGS = None
# The screenshots that the documents show (docs/*.md, images/NAME).
DOCS_IMAGES = ("web_view.png", "web_view_quiet.png")
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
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

    def wait_for(self, pattern, timeout=PATIENCE, after=0):
        """The first line from number `after` on that matches."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines[after:]:
                    match = regex.fullmatch(line)
                    if match:
                        return match
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no line matching %r in %r" % (pattern, self.lines))
                self.cond.wait(left)

    def count(self):
        with self.cond:
            return len(self.lines)

    def text(self):
        with self.cond:
            return "\n".join(self.lines)


class Run:
    """One simulator and one host with the live view, stopped on exit."""

    def __init__(self, extra_host_args=(), cameras=(FEVER_CAMERA, CALM_CAMERA), channels=None):
        self.dir = tempfile.mkdtemp(prefix="zocalorix-web-")
        self.config = os.path.join(self.dir, "sim.json")
        password_file = os.path.join(self.dir, "password")
        with open(password_file, "w") as f:
            f.write(SECRET + "\n")
        self.write_config(cameras)
        self.sim = subprocess.Popen(
            [ARGS.sim, "--port", "0", "--config", self.config, "--user", "admin",
             "--password-file", password_file],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.sim_out = LineReader(self.sim.stdout)
        sim_port = self.sim_out.wait_for(r"port (\d+)").group(1)
        command = [ARGS.host, "run", "--library", ARGS.library, "--server", "127.0.0.1",
                   "--port", sim_port, "--user", "admin", "--password-env", "WEB_TEST_PASSWORD",
                   "--web", "127.0.0.1:0"]
        # --channel values: one per camera unless given.
        for channel in channels or ["%d,%s" % (c["number"], c["ip"]) for c in cameras]:
            command += ["--channel", channel]
        command += list(extra_host_args)
        self.host = subprocess.Popen(command, env=host_environment(WEB_TEST_PASSWORD=SECRET),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.host_out = LineReader(self.host.stdout)
        self.host_err = LineReader(self.host.stderr)
        address = self.host_out.wait_for(r"http://127\.0\.0\.1:(\d+)/")
        self.url = address.group(0)
        self.port = int(address.group(1))

    def write_config(self, cameras, fault="none"):
        """The simulator's configuration; a running one re-reads it at once."""
        with open(self.config + ".new", "w") as f:
            json.dump({"cameras": list(cameras), "fault": fault}, f)
        os.replace(self.config + ".new", self.config)
        if getattr(self, "sim", None) is not None and self.sim.poll() is None:
            self.sim.send_signal(signal.SIGHUP)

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


# The browser's time zone in the tests: half-hour offset and no daylight
# saving time, so that its times are known.
BROWSER_ZONE = "Asia/Kolkata"
BROWSER_OFFSET = datetime.timedelta(hours=5, minutes=30)
ZONE_TEXT = "UTC+05:30"
HOT_CAMERA = {"number": 3, "id": "cam3", "ip": "10.0.0.3", "max_temperature": 40.2,
              "profile": "constant"}
CLOCK = r"\d\d:\d\d:\d\d"


def local_clock(epoch_ms):
    """HH:MM:SS of `epoch_ms` in the browser's time zone."""
    moment = datetime.datetime.fromtimestamp(epoch_ms / 1000, datetime.timezone.utc)
    return (moment + BROWSER_OFFSET).strftime("%H:%M:%S")


def start_browser(profile_dir, width, height):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", "--no-proxy-server", "--lang=en-US",
                     "--window-size=%d,%d" % (width, height), "--user-data-dir=" + profile_dir):
        options.add_argument(argument)
    service = Service("/usr/bin/chromedriver", env=dict(os.environ, TZ=BROWSER_ZONE))
    return webdriver.Chrome(service=service, options=options)


class BrowserTest(unittest.TestCase):
    """The page in a real browser: readings, alarms, a channel that goes
    quiet, a lost server and its return, and twelve channels on one screen."""

    def open_page(self, width, height, **run_args):
        self.run_ = Run(**run_args)
        self.addCleanup(self.run_.close)
        self.profile = tempfile.mkdtemp(prefix="zocalorix-chromium-")
        self.addCleanup(shutil.rmtree, self.profile, True)
        self.driver = start_browser(self.profile, width, height)
        self.addCleanup(self.driver.quit)
        self.driver.set_page_load_timeout(PATIENCE)
        self.driver.get(self.run_.url)

    def wait(self, what, condition):
        from selenium.webdriver.support.ui import WebDriverWait
        try:
            return WebDriverWait(self.driver, PATIENCE, poll_frequency=0.2).until(
                lambda driver: condition())
        except Exception as error:
            self.fail("%s: %s\nhost stderr:\n%s" % (what, error, self.run_.host_err.text()[-3000:]))

    def script(self, text, *args):
        return self.driver.execute_script(text, *args)

    def cell(self, channel, name):
        return self.script(
            "const row = document.getElementById('channel-' + arguments[0]);"
            "return row ? row.querySelector('td.' + arguments[1]).textContent : null;",
            channel, name)

    def badge_shown(self, channel, kind="alarm-badge"):
        return self.script(
            "const row = document.getElementById('channel-' + arguments[0]);"
            "const badge = row && row.querySelector('.' + arguments[1]);"
            "return Boolean(badge && badge.offsetParent !== null);", channel, kind)

    def stale(self, channel):
        return self.script("return document.getElementById('channel-' + arguments[0])"
                           ".classList.contains('stale')", channel)

    def reading(self, channel):
        text = self.cell(channel, "reading")
        return float(text.split()[0]) if text else None

    def status_items(self, code):
        return self.script(
            "return Array.from(document.querySelectorAll("
            "'#status-events li[data-code=\"' + arguments[0] + '\"]')).map((li) => li.textContent)",
            code)

    def screenshot(self, name):
        path = os.path.join(ARGS.output_dir, name)
        self.assertTrue(self.driver.save_screenshot(path), path)
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        print("screenshot:", path)
        if ARGS.docs_images and name in DOCS_IMAGES:
            shutil.copyfile(path, os.path.join(ARGS.docs_images, name))
            print("document image:", os.path.join(ARGS.docs_images, name))

    def test_rows_alarms_charts_and_outages(self):
        cameras = (FEVER_CAMERA, CALM_CAMERA, HOT_CAMERA)
        self.open_page(1300, 1150, cameras=cameras)

        # Every channel gets a row with its camera and a reading with its
        # unit, and the readings move on.
        first = {}
        for channel, camera in CHANNELS.items():
            self.wait("a reading on channel %d" % channel,
                      lambda: (self.cell(channel, "reading") or "") != "")
            self.assertEqual(self.cell(channel, "camera"), camera, "channel %d" % channel)
            self.assertEqual(self.cell(channel, "limit"), "37.5 °C", "channel %d" % channel)
            self.assertRegex(self.cell(channel, "reading"), r"^\d+\.\d °C$")
            first[channel] = self.cell(channel, "reading")
        for channel in CHANNELS:
            self.wait("the reading of channel %d changes from %s" % (channel, first[channel]),
                      lambda: self.cell(channel, "reading") not in ("", first[channel]))
        self.assertRegex(self.cell(1, "age"), r"^%s %s \(\d+ s ago\)$" % (CLOCK, re.escape(ZONE_TEXT)))

        # The fever channel's badge comes while its reading is at or above the
        # limit and goes when it falls below; the calm channel never alarms.
        self.wait("the alarm badge on channel 1", lambda: self.badge_shown(1))
        self.assertGreaterEqual(self.reading(1), 37.5)
        self.wait("the alarm badge on channel 1 goes", lambda: not self.badge_shown(1))
        self.assertLess(self.reading(1), 37.5)
        self.assertFalse(self.badge_shown(2))

        # Charts hold the readings they were sent, on one range for one limit
        # (its margins), widened only for a channel whose readings need it.
        for channel in (1, 2, 3):
            self.wait("points in the chart of channel %d" % channel,
                      lambda: self.script(
                          "return window.zocalorixView.chartRows(arguments[0])", channel) >= 3)
            self.assertTrue(self.script(
                "return document.querySelector('#chart-' + arguments[0] + ' canvas') !== null",
                channel))
        ranges = {channel: self.script("return window.zocalorixView.valueRange(arguments[0])",
                                       channel) for channel in (1, 2, 3)}
        for channel, (low, high) in ranges.items():
            self.assertAlmostEqual(low, 34.5, msg="channel %d: %r" % (channel, ranges))
            self.assertAlmostEqual(high, 40.5 if channel == 3 else 39.0,
                                   msg="channel %d: %r" % (channel, ranges))

        # One time format: the events, the rows and the chart axes.
        status, body = get(self.run_.url + "api/state")
        connected = json.loads(body)["status_events"][0]
        self.assertEqual(self.status_items(3601),
                         ["%s %s  3601 connected" % (local_clock(connected["time"]), ZONE_TEXT)])
        axis = self.script("return Array.from(document.querySelectorAll("
                           "'#chart-1 .dygraph-axis-label-x')).map((e) => e.textContent)")
        self.assertTrue(axis)
        for label in axis:
            self.assertRegex(label, "^%s$" % CLOCK)
        self.assertEqual(self.script("return document.querySelector('#chart-1 .dygraph-xlabel')"
                                     ".textContent"), "time (%s)" % ZONE_TEXT)
        self.assertEqual(self.driver.find_element("id", "zone").text, ZONE_TEXT)

        self.assertNotIn(SECRET, self.driver.page_source)
        self.assertEqual(status, 200)
        self.assertNotIn(SECRET, body)

        # A channel whose camera goes quiet turns stale after 15 s (its
        # readings come about a second apart), while the server stays
        # connected: its alarm is no longer shown as current.
        self.assertEqual(self.script("return window.zocalorixView.staleAfter(3)"), 15000)
        self.assertTrue(self.badge_shown(3))
        self.run_.write_config((FEVER_CAMERA, CALM_CAMERA))
        self.wait("channel 3 stale", lambda: self.stale(3))
        self.assertRegex(self.cell(3, "age"), r"^stale since %s %s$" % (CLOCK, re.escape(ZONE_TEXT)))
        self.assertFalse(self.badge_shown(3))
        self.assertTrue(self.badge_shown(3, "alarm-stale"))
        self.assertFalse(self.stale(1))
        self.assertEqual(self.status_items(3600), [])

        # A lost server (3600) makes every row stale at once.
        self.run_.write_config(cameras, fault="refuse")
        self.wait("3600 on the page", lambda: self.status_items(3600))
        self.assertIn("3600", self.driver.find_element("id", "connection").text)
        for channel in (1, 2, 3):
            self.assertTrue(self.stale(channel), channel)
            self.assertFalse(self.badge_shown(channel), channel)
        self.screenshot("web_view_outage.png")

        # Back again, the rows are current, and the chart shows the outage
        # as a gap: no line joins readings further apart than they may be
        # old (15 s) or across the outage, which is shaded.
        self.run_.write_config(cameras)
        self.wait("a second 3601", lambda: len(self.status_items(3601)) == 2)
        self.wait("channel 1 current again", lambda: not self.stale(1))
        self.wait("readings after the outage in the chart of channel 1", lambda: self.script(
            "const rows = window.zocalorixView.chartSeries(1);"
            "return rows.filter((r) => r[1] !== null && r[0] > arguments[0]).length >= 3",
            connected["time"] + 15000))
        rows = self.script("return window.zocalorixView.chartSeries(1)")[1:-1]
        status, body = get(self.run_.url + "api/state")
        lost = [e["time"] for e in json.loads(body)["status_events"] if e["code"] == 3600]
        joined = [(a[0], b[0]) for a, b in zip(rows, rows[1:])
                  if a[1] is not None and b[1] is not None and
                  (b[0] - a[0] > 15000 or any(a[0] <= t <= b[0] for t in lost))]
        self.assertEqual(joined, [], "readings joined across a gap")
        self.assertIn(None, [row[1] for row in rows], "no gap in the chart")
        # The outage is shaded grey, as alarms are red.
        status_events = json.loads(body)["status_events"]
        back = [e["time"] for e in status_events if e["code"] == 3601 and e["time"] > lost[0]]
        grey = self.script("return window.zocalorixView.colourAt(1, arguments[0])",
                           (lost[0] + back[0]) / 2)
        self.assertGreater(grey[3], 0, "the outage is not shaded: %r" % grey)
        self.assertEqual(grey[0], grey[1], grey)
        self.assertEqual(grey[1], grey[2], grey)
        self.screenshot("web_view.png")
        self.driver.find_element("id", "chart-1").screenshot(
            os.path.join(ARGS.output_dir, "web_view_gap.png"))
        self.assertEqual([entry for entry in self.driver.get_log("browser")
                          if entry["level"] == "SEVERE"], [])
        self.assertEqual(self.run_.stop_host(), 0)

    def axis_labels(self):
        """The x-axis labels of every chart, as drawn: [chart, left, right, text]."""
        return self.script(
            "return Array.from(document.querySelectorAll('.chart')).flatMap((chart) =>"
            "  Array.from(chart.querySelectorAll('.dygraph-axis-label-x')).map((label) => {"
            "    const range = document.createRange();"
            "    range.selectNodeContents(label);"
            "    const text = range.getBoundingClientRect();"
            "    return [chart.id, text.left, text.right, label.textContent];"
            "  }))")

    def assert_labels_apart(self, what):
        labels = self.axis_labels()
        self.assertTrue(labels, what)
        by_chart = {}
        for chart, left, right, text in labels:
            self.assertRegex(text, "^%s$" % CLOCK)
            by_chart.setdefault(chart, []).append((left, right, text))
        for chart, row in by_chart.items():
            row.sort()
            for a, b in zip(row, row[1:]):
                self.assertLessEqual(a[1], b[0], "%s: %s, labels over each other: %r" % (
                    what, chart, row))

    def test_quiet_server_unlisted_camera_limits_as_set_and_time_axis(self):
        precise = {"number": 1, "id": "cam1", "ip": "10.0.0.1", "max_temperature": 36.4,
                   "profile": "constant"}
        cameras = (precise, CALM_CAMERA)
        self.open_page(1300, 1000, cameras=cameras,
                       channels=["1,10.0.0.1,36.44", "2,10.0.0.2", "7,10.0.0.77"])

        # The limit as it was set, beside the transactions' one-decimal
        # ulimit: 36.4 beside 36.44 is no alarm, and that is visible.
        self.wait("a reading on channel 1", lambda: (self.cell(1, "reading") or "") != "")
        self.assertEqual(self.cell(1, "reading"), "36.4 °C")
        self.assertEqual(self.cell(1, "limit"), "36.44 °C (ulimit 36.4)")
        self.assertFalse(self.badge_shown(1))
        self.assertEqual(self.cell(2, "limit"), "37.5 °C")

        # A camera that the server does not list is named in its row, from
        # the host's own camera-list request, which `run` prints once.
        note = "camera 10.0.0.77 is not listed by the server"
        self.wait("the note in channel 7's row", lambda: self.cell(7, "age") == note)
        self.assertEqual(self.cell(7, "reading"), "")
        printed = [line for line in self.run_.host_out.text().splitlines()
                   if line.endswith("channel 7: " + note)]
        self.assertEqual(len(printed), 1, self.run_.host_out.text())
        self.assertRegex(printed[0], r"^\d\d:\d\d:\d\d\.\d{3} channel 7: ")

        # With 20 s of data the time axis spans the data, not ten minutes.
        first = json.loads(get(self.run_.url + "api/state")[1])["channels"][0]["history"][0][0]
        self.wait("20 s of data", lambda: self.script("return Date.now()") - first >= 20000)
        low, high = self.script("return window.zocalorixView.timeRange(1)")
        self.assertLessEqual(low, first + 1000)
        self.assertLess(high - low, 40000, (low, high, first))
        self.screenshot("web_view_20s.png")
        for width in (1300, 760, 470):
            self.driver.set_window_size(width, 1000)
            time.sleep(1.5)
            self.assert_labels_apart("20 s of data at width %d" % width)
        self.driver.set_window_size(1300, 1000)

        # The ticks at every width the page supports and every moment: apart
        # by more than a label's width, and none so near the right edge that
        # its label would be pushed over its neighbour's.
        ticks = self.script("""
            const out = [];
            const minute = Math.floor(Date.now() / 120000) * 120000;
            for (const pixels of [300, 380, 420, 600, 900, 1400, 2000]) {
              for (const span of [10000, 20000, 59000, 180000, 600000]) {
                for (const offset of [-1500, 0, 300, 3000, 20000]) {
                  const max = minute + offset;
                  out.push([pixels, span, max, window.zocalorixView.timeTicks(max - span, max, pixels)
                    .map((t) => t.v)]);
                }
              }
            }
            return out;""")
        for pixels, span, high, values in ticks:
            case = (pixels, span, high % 120000, values)
            self.assertTrue(values, case)
            at = [(v - (high - span)) * pixels / span for v in values]
            self.assertTrue(all(b - a >= 72 for a, b in zip(at, at[1:])), case)
            self.assertGreaterEqual(pixels - at[-1], 36, case)

        # A server that lists its cameras but answers for none: still
        # connected, every row stale, and the badge amber, saying since when.
        self.assertEqual(self.script("return window.zocalorixView.staleAfter(1)"), 15000)
        self.run_.write_config([dict(c, fault="refuse") for c in cameras])
        quiet = r"^3601 connected, no readings for (\d+) s$"
        self.wait("the amber badge", lambda: re.match(
            quiet, self.driver.find_element("id", "connection").text))
        connection = self.driver.find_element("id", "connection")
        self.assertGreaterEqual(int(re.match(quiet, connection.text).group(1)), 15)
        self.assertIn("quiet", connection.get_attribute("class"))
        for channel in (1, 2):
            self.assertTrue(self.stale(channel), channel)
        self.assertEqual(self.cell(7, "age"), note)
        self.assertEqual(self.status_items(3600), [])
        self.screenshot("web_view_quiet.png")

        # Readings again: green again; and at a minute boundary the labels
        # still stand apart.
        self.run_.write_config(cameras)
        self.wait("the badge green again", lambda: self.driver.find_element(
            "id", "connection").text == "3601 connected")
        self.wait("the rows current again", lambda: not self.stale(1) and not self.stale(2))
        self.wait("a minute boundary", lambda: self.script(
            "return new Date().getSeconds()") in (1, 2))
        self.assert_labels_apart("at a minute boundary")
        self.screenshot("web_view_minute.png")
        self.assertEqual([entry for entry in self.driver.get_log("browser")
                          if entry["level"] == "SEVERE"], [])

    def test_twelve_channels_fit_on_one_screen(self):
        cameras = [{"number": n, "id": "cam%d" % n, "ip": "10.0.0.%d" % n,
                    "profile": "walk:seed=%d,low=35.8,high=37.9,step=0.3" % n}
                   for n in range(1, 13)]
        self.open_page(1400, 1000, cameras=cameras)
        for camera in cameras:
            self.wait("a reading on channel %d" % camera["number"],
                      lambda: (self.cell(camera["number"], "reading") or "") != "")
        self.wait("3601 on the page", lambda: self.status_items(3601))
        # The newest connection event is on screen without scrolling.
        box = self.script(
            "const item = document.querySelector('#status-events li');"
            "const r = item.getBoundingClientRect();"
            "return {top: r.top, bottom: r.bottom, height: window.innerHeight,"
            "        scroll: document.scrollingElement.scrollTop}")
        self.assertEqual(box["scroll"], 0, box)
        self.assertGreaterEqual(box["top"], 0, box)
        self.assertLessEqual(box["bottom"], box["height"], box)
        self.screenshot("web_view_12_channels.png")


class DocsImagesTest(unittest.TestCase):
    """The documents show only screenshots that this test takes, so that
    `--docs-images docs/images` keeps every one of them current."""

    def test_documents_show_the_screenshots_taken_here(self):
        shown = set()
        docs = os.path.join(SOURCE_DIR, "docs")
        for name in sorted(os.listdir(docs)):
            if name.endswith(".md"):
                with open(os.path.join(docs, name), encoding="utf-8") as f:
                    shown.update(re.findall(r"\(images/([^)]+)\)", f.read()))
        self.assertTrue(shown)
        self.assertEqual(shown - set(DOCS_IMAGES), set(), "images no test takes")
        self.assertEqual(set(os.listdir(os.path.join(docs, "images"))), set(DOCS_IMAGES))


class EventStream:
    """A raw client of /events that reads what it is sent."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=PATIENCE)
        self.sock.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                          b"Accept: text/event-stream\r\n\r\n" % port)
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
        run = Run(["--csv", csv_path, "--web-allow-host", "thermal-pc.local"])
        self.addCleanup(run.close)

        # Only requests that name the view are answered, as the flags say.
        for host, status in (("127.0.0.1:%d" % run.port, b"200"),
                             ("thermal-pc.local:%d" % run.port, b"200"),
                             ("rebound.example:%d" % run.port, b"421"),
                             ("127.0.0.1", b"421")):
            with socket.create_connection(("127.0.0.1", run.port), timeout=PATIENCE) as sock:
                sock.sendall(b"GET /api/state HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n"
                             % host.encode())
                reply = b""
                while b"\r\n" not in reply:
                    data = sock.recv(4096)
                    if not data:
                        break
                    reply += data
                self.assertTrue(reply.startswith(b"HTTP/1.1 " + status), (host, reply))

        # A request head trickled one byte every 1.5 s is cut off long
        # before it is whole (at 5 s), while the view goes on answering.
        trickler = socket.create_connection(("127.0.0.1", run.port), timeout=PATIENCE)
        self.addCleanup(trickler.close)
        head = b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % run.port
        cut = False
        for byte in head:
            try:
                trickler.sendall(bytes([byte]))
            except OSError:
                cut = True
                break
            ready, _, _ = select.select([trickler], [], [], 1.5)
            if ready:
                cut = True
                break
        self.assertTrue(cut, "the whole trickled head was taken")
        self.assertEqual(get(run.url + "api/state")[0], 200)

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
        self.assertEqual(rows[0], ["date_utc", "time_utc", "ms", "event", "code", "channel",
                                   "camera", "reading", "limit", "alarm", "unit", "class",
                                   "reason"])
        for row in rows[1:]:
            self.assertEqual(len(row), 13, row)
            self.assertRegex(row[0], r"^\d{4}-\d\d-\d\d$", row)
            self.assertRegex(row[1], r"^\d\d:\d\d:\d\d$", row)
            self.assertRegex(row[2], r"^\d{3}$", row)
        self.assertEqual(rows[1][3:], ["connected", "3601"] + [""] * 8, rows[1])
        # The host's own stop ends the connection: a stop, not a loss.
        self.assertEqual(rows[-1][3:], ["stopped", "3600"] + [""] * 8, rows[-1])
        by_channel = {}
        for row in rows[2:-1]:
            self.assertEqual(row[3:5], ["reading", ""], row)
            self.assertEqual(row[10], "celsius", row)
            self.assertEqual(row[11:], ["", ""], row)
            self.assertEqual(row[6], CHANNELS[int(row[5])], row)
            self.assertEqual(row[8], "37.5", row)
            self.assertEqual(row[9], "1" if float(row[7]) >= 37.5 else "0", row)
            by_channel.setdefault(int(row[5]), []).append(row)
        self.assertEqual(sorted(by_channel), sorted(CHANNELS))
        self.assertIn("1", [row[9] for row in by_channel[1]])
        self.assertNotIn("1", [row[9] for row in by_channel[2]])


class FloodTest(unittest.TestCase):
    """Clients that flood the view with a body or with header lines, 40 at
    once, one per worker and more: each is cut off, the host's resident
    memory stays within 16 MiB of its idle size, and the view answers on."""

    CONNECTIONS = 40
    BOUND_KIB = 16 * 1024
    # Under a sanitizer most of the host's memory is the sanitizer's: shadow
    # memory, and AddressSanitizer's quarantine of freed blocks (256 MiB),
    # which the cut-off connections' buffers fill (seen: +79 MiB under
    # ThreadSanitizer, +538 MiB under AddressSanitizer). A sanitized host is
    # held only to a bound that stops a flood taken whole (the unbounded host
    # reached 1.5 GiB in 4.5 s), so that its floods run their full time too.
    SANITIZED_BOUND_KIB = 2 * 1024 * 1024
    FLOOD_SECONDS = 3

    def test_floods_are_cut_off_within_the_memory_bound(self):
        run = Run()
        self.addCleanup(run.close)
        pid = run.host.pid
        run.host_out.wait_for(r".*channel 2 .*max=.*")
        # Idle: the page and its state served once, readings arriving.
        for path in ("", "api/state", "view.js", "lib/dygraph.min.js"):
            self.assertEqual(get(run.url + path)[0], 200)
        idle = view_flood.memory_kib(pid, "VmRSS")
        bound = self.SANITIZED_BOUND_KIB if ARGS.sanitized else self.BOUND_KIB
        for kind in view_flood.FLOODS:
            with self.subTest(flood=kind):
                result = view_flood.flood(pid, run.port, kind, self.CONNECTIONS,
                                          self.FLOOD_SECONDS, idle, bound)
                print(result.summary())
                self.assertLessEqual(result.peak - result.idle, bound, result.summary())
                # Every flood was cut off, by an answer or a close, while the
                # flooders went on; none was taken whole.
                self.assertGreaterEqual(len(result.outcomes), self.CONNECTIONS, result.summary())
                self.assertEqual(set(result.outcomes) - {"413", "431", "closed"}, set(),
                                 result.summary())
                self.assertEqual(get(run.url + "api/state")[0], 200)
        self.assertEqual(run.stop_host(), 0, run.host_err.text()[-3000:])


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
            (["--web", "0", "--web-allow-host", "a:b"], 2, "--web-allow-host"),
            (["--web-allow-host", "thermal-pc.local"], 2, "--web"),
        ]
        # A port another program listens on, with or without SO_REUSEPORT.
        for reuse_port in (False, True):
            listener = socket.socket()
            self.addCleanup(listener.close)
            if reuse_port:
                listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
            listener.bind(("127.0.0.1", 0))
            listener.listen()
            cases.append((["--web", "127.0.0.1:%d" % listener.getsockname()[1]], 1,
                          "address in use"))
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
    parser.add_argument("--docs-images", help="also write the documents' screenshots here")
    parser.add_argument("--sanitized", action="store_true",
                        help="the host is built with a sanitizer: its memory is held to a looser bound")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Clients that flood the live view of `zocalorix-host run --web` with a
request body or with header lines, and the host's resident memory meanwhile,
read from /proc (also of a Windows host under Wine, which is a Linux process).

Used by web_view_test.py, and alone by the Windows checks:

    view_flood.py --pid PID --port PORT [--connections N] [--seconds S]

prints one line per kind of flood and exits 0 when every flood was cut off
(413, 431 or a close) and the memory stayed within --bound-kib of its size
before the flood.
"""

import argparse
import socket
import sys
import threading
import time

# What a flooding client sends: the head it begins with, then the same
# bytes again and again until the view cuts it off.
FLOODS = {
    "body": (b"POST /api/state HTTP/1.1\r\nHost: %(host)s\r\n"
             b"Content-Length: 1000000000000\r\n\r\n", b"x" * 65536),
    "header lines": (b"GET /api/state HTTP/1.1\r\nHost: %(host)s\r\n", b"X-Flood: y\r\n" * 4096),
    "one endless header line": (b"GET /api/state HTTP/1.1\r\nHost: %(host)s\r\nX-Flood: ",
                                b"y" * 65536),
}
PATIENCE = 90
# How long a flood goes on past its time for its last clients to be cut off.
CUT_PATIENCE = 60


def memory_kib(pid, field):
    """A figure of /proc/PID/status in KiB: VmRSS (resident now) or VmHWM (its peak)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for process %d" % (field, pid))


class Result:
    def __init__(self, kind, idle, peak, outcomes):
        self.kind = kind
        self.idle = idle
        self.peak = peak
        self.outcomes = outcomes

    def summary(self):
        counts = ", ".join("%s %d" % (o, self.outcomes.count(o)) for o in sorted(set(self.outcomes)))
        return ("flood %r: idle VmRSS %d KiB, peak %d KiB (+%d KiB), %d connections cut (%s)"
                % (self.kind, self.idle, self.peak, self.peak - self.idle, len(self.outcomes),
                   counts))


def flood_connections(port, start, chunk, stop, outcomes):
    """Floods one connection after another until `stop`; how each ended goes
    to `outcomes`: the status the view answered, or "closed"."""
    while not stop.is_set():
        outcome = "closed"
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=PATIENCE) as sock:
                try:
                    sock.sendall(start % {b"host": b"127.0.0.1:%d" % port})
                    while not stop.is_set():
                        sock.sendall(chunk)
                except OSError:
                    pass
                if stop.is_set():
                    return
                try:
                    reply = sock.recv(64)
                    if reply.startswith(b"HTTP/1.1 "):
                        outcome = reply[9:12].decode()
                except OSError:
                    pass
        except OSError:
            pass
        outcomes.append(outcome)


def flood(pid, port, kind, connections, seconds, idle, bound_kib):
    """`connections` clients flood at once for `seconds`, and on until the
    view has cut off as many floods as there are clients; the peak resident
    memory of process `pid` meanwhile. A host that takes more than
    `bound_kib` beyond `idle` is not let go on."""
    # The kernel's high-water mark, reset, where it can be; samples besides.
    try:
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")
        reset = True
    except OSError:
        reset = False
    start, chunk = FLOODS[kind]
    stop = threading.Event()
    outcomes = []
    threads = [threading.Thread(target=flood_connections, daemon=True,
                                args=(port, start, chunk, stop, outcomes))
               for _ in range(connections)]
    for thread in threads:
        thread.start()
    peak = idle
    # A host slowed by a sanitizer on a loaded machine may take longer than
    # `seconds` to reach its last flooders, which is no fault; CUT_PATIENCE
    # bounds the wait.
    least = time.monotonic() + seconds
    most = least + CUT_PATIENCE
    while peak - idle <= bound_kib:
        now = time.monotonic()
        if now >= least and (len(outcomes) >= connections or now >= most):
            break
        peak = max(peak, memory_kib(pid, "VmRSS"))
        time.sleep(0.01)
    stop.set()
    for thread in threads:
        thread.join(PATIENCE)
    if reset:
        peak = max(peak, memory_kib(pid, "VmHWM"))
    return Result(kind, idle, peak, list(outcomes))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--connections", type=int, default=1)
    parser.add_argument("--seconds", type=float, default=3)
    parser.add_argument("--bound-kib", type=int, default=16 * 1024)
    parser.add_argument("--kind", action="append", choices=sorted(FLOODS))
    args = parser.parse_args()
    failed = 0
    for kind in args.kind or ["body", "header lines"]:
        result = flood(args.pid, args.port, kind, args.connections, args.seconds,
                       memory_kib(args.pid, "VmRSS"), args.bound_kib)
        cut = bool(result.outcomes) and set(result.outcomes) <= {"413", "431", "closed"}
        held = result.peak - result.idle <= args.bound_kib
        print(("ok   " if cut and held else "FAIL ") + result.summary())
        failed += not (cut and held)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

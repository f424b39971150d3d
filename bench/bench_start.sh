#!/usr/bin/env bash
# Time to the first answer of ./vorn (start script: package check, no-op
# build, program) and of the program alone, on a new and on an existing data
# folder, and the resident memory of the idle program on the browser road
# (no display). Medians of N runs (5 unless given), one table.
#   bench/bench_start.sh [runs]
# VORN_BENCH_PORT picks the loopback port (8765 unless set).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-5}"
port="${VORN_BENCH_PORT:-8765}"

# Build build/ as the start script does, once ahead, so that the runs below
# measure a start on a built checkout.
"$here/scripts/install-deps" >&2
[ -f "$here/build/build.ninja" ] ||
  cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_TESTS=OFF >/dev/null
cmake --build "$here/build" --target vorn >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# No browser is opened: a stand-in opener that does nothing.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

# One start: prints seconds to the first HTTP answer, then (after an idle
# second) the resident memory in MB and whether the web engine is mapped.
python3 - "$work" "$port" "$runs" "$here" <<'PY'
import os, signal, socket, statistics, subprocess, sys, time

work, port, runs, here = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
env = dict(os.environ)
for k in ("DISPLAY", "WAYLAND_DISPLAY", "VORN_BROWSER"):
    env.pop(k, None)
env["PATH"] = work + "/bin:" + env["PATH"]
env["VORN_PORT"] = str(port)

def answered():
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % port)
            return s.recv(16).startswith(b"HTTP/")
    except OSError:
        return False

def one(cmd, data, measure_rss):
    e = dict(env, VORN_DATA=data)
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, env=e, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while not answered():
            if p.poll() is not None:
                raise SystemExit("%s ended before answering" % cmd[0])
            if time.perf_counter() - t0 > 60:
                raise SystemExit("%s did not answer within 60 s" % cmd[0])
            time.sleep(0.002)
        took = time.perf_counter() - t0
        rss = engine = None
        if measure_rss:
            time.sleep(1.5)
            with open("/proc/%d/status" % p.pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        rss = int(line.split()[1]) / 1024
            with open("/proc/%d/maps" % p.pid) as f:
                engine = "webkit" in f.read()
        return took, rss, engine
    finally:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(timeout=20)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()

rows = []
n = 0
def fresh():
    global n
    n += 1
    return os.path.join(work, "data%d" % n, "Vorn")

existing = fresh()
one([here + "/build/vorn"], existing, False)  # lay the folder down once
for name, cmd in (("./vorn", [here + "/vorn"]), ("program", [here + "/build/vorn"])):
    for kind in ("new", "existing"):
        times, rsses, engines = [], [], []
        for _ in range(runs):
            t, rss, eng = one(cmd, fresh() if kind == "new" else existing, True)
            times.append(t); rsses.append(rss); engines.append(eng)
        rows.append((name, kind, statistics.median(times), statistics.median(rsses), any(engines)))

print("%-9s %-9s %18s %14s %12s" % ("start", "folder", "first answer (s)", "idle RSS (MB)", "web engine"))
for name, kind, t, rss, eng in rows:
    print("%-9s %-9s %18.3f %14.1f %12s" % (name, kind, t, rss, "mapped" if eng else "not mapped"))
print("medians of %d runs; load average %s" % (runs, open("/proc/loadavg").read().split()[0]))
PY

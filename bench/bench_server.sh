#!/usr/bin/env bash
# Cached GET answers per second from the local server on loopback, with many
# connections at once (wrk). Builds an optimised copy in build-bench first.
#   bench/bench_server.sh [seconds] [connections] [threads]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-bench"
secs="${1:-10}"
conns="${2:-100}"
threads="${3:-4}"
command -v wrk >/dev/null || "$here/scripts/install-deps"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_TESTS=ON >/dev/null
fi
cmake --build "$build" --target vorn_tests >/dev/null

work="$(mktemp -d)"
ready="$work/server"
VORN_BENCH_FILE="$ready" "$build/vorn_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='Pipeline.DISABLED_ServeForBenchmark' > "$work/server.log" 2>&1 &
pid=$!
cleanup() {
  rm -f "$ready"
  wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 1 200); do
  [ -s "$ready" ] && break
  sleep 0.05
done
[ -s "$ready" ] || { cat "$work/server.log"; echo "the server did not start"; exit 1; }
read -r port secret < "$ready" || true

echo "cached GET /api/held on 127.0.0.1:$port, $conns connections, $threads threads, ${secs}s"
wrk -t"$threads" -c"$conns" -d"${secs}s" \
  -H "Host: 127.0.0.1:$port" -H "X-Vorn-Key: $secret" \
  "http://127.0.0.1:$port/api/held" | tee "$work/wrk.txt"
grep -q 'Requests/sec' "$work/wrk.txt"

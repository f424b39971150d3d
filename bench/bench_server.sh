#!/usr/bin/env bash
# Cached GET answers per second from the local server next to nginx serving
# a static file of the same bytes, both on loopback in the same run, with wrk
# at 1 and at 50 connections, each request on a fresh connection
# (Connection: close). Builds an optimised copy in build-bench first; nginx
# runs as its own master on a free loopback port with a configuration in a
# temporary folder, never as the system service.
#   bench/bench_server.sh [seconds]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-bench"
secs="${1:-10}"
command -v wrk >/dev/null || "$here/scripts/install-deps"
nginx_bin="$(command -v nginx || true)"
[ -n "$nginx_bin" ] || [ ! -x /usr/sbin/nginx ] || nginx_bin=/usr/sbin/nginx
if [ -z "$nginx_bin" ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nginx >/dev/null
  nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_TESTS=ON >/dev/null
fi
cmake --build "$build" --target vorn_tests >/dev/null

work="$(mktemp -d)"
ready="$work/server"
vorn_pid=""
nginx_pid=""
cleanup() {
  rm -f "$ready"
  [ -z "$nginx_pid" ] || kill "$nginx_pid" 2>/dev/null || true
  [ -z "$vorn_pid" ] || wait "$vorn_pid" 2>/dev/null || true
  [ -z "$nginx_pid" ] || wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

VORN_BENCH_FILE="$ready" "$build/vorn_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='Pipeline.DISABLED_ServeForBenchmark' > "$work/server.log" 2>&1 &
vorn_pid=$!
for _ in $(seq 1 200); do
  [ -s "$ready" ] && break
  sleep 0.05
done
[ -s "$ready" ] || { cat "$work/server.log"; echo "the server did not start"; exit 1; }
read -r port secret < "$ready" || true
vorn_url="http://127.0.0.1:$port/api/held"

# nginx serves the very bytes of the cached answer.
mkdir -p "$work/www" "$work/tmp"
# nginx's workers drop to an unprivileged user, who must reach the file.
chmod 755 "$work" "$work/www"
curl -sf -H "Host: 127.0.0.1:$port" -H "X-Vorn-Key: $secret" "$vorn_url" -o "$work/www/held.json"
chmod 644 "$work/www/held.json"
size=$(stat -c %s "$work/www/held.json")
nport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<EOF
daemon off;
master_process on;
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  default_type application/json;
  server {
    listen 127.0.0.1:$nport;
    root $work/www;
  }
}
EOF
"$nginx_bin" -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 1 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$nport/held.json" && break
  sleep 0.05
done
nginx_url="http://127.0.0.1:$nport/held.json"

# Answers per second; the run fails when wrk saw errors other than none.
rate() {
  local conns=$1 url=$2
  shift 2
  local threads=$((conns < 4 ? conns : 4))
  local out
  out=$(wrk -t"$threads" -c"$conns" -d"${secs}s" -H "Connection: close" "$@" "$url")
  echo "$out" > "$work/wrk-last.txt"
  if echo "$out" | grep -q 'Non-2xx'; then
    echo "$out" >&2
    echo "wrk saw failed answers" >&2
    exit 1
  fi
  echo "$out" | awk '/Requests\/sec/ {print $2}'
}

echo "payload: $size bytes; ${secs}s per run; Connection: close"
declare -A r
for c in 1 50; do
  r[vorn$c]=$(rate "$c" "$vorn_url" -H "Host: 127.0.0.1:$port" -H "X-Vorn-Key: $secret")
  r[nginx$c]=$(rate "$c" "$nginx_url")
done
printf '%-12s %14s %14s %10s\n' connections "vorn ans/s" "nginx ans/s" "vorn/nginx"
for c in 1 50; do
  printf '%-12s %14s %14s %10s\n' "$c" "${r[vorn$c]}" "${r[nginx$c]}" \
    "$(awk -v a="${r[vorn$c]}" -v b="${r[nginx$c]}" 'BEGIN {printf "%.2f", a / b}')"
done
echo "vorn at 50 / vorn at 1: $(awk -v a="${r[vorn50]}" -v b="${r[vorn1]}" 'BEGIN {printf "%.2f", a / b}')"

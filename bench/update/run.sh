#!/usr/bin/env bash
# What an update fetches and how long it takes, from nginx's own access log (bytes sent),
# on the archive benchmark's small payload: release 1, then release 2 with one file
# replaced by 1 MiB of new random bytes, release 3 with nothing changed, release 4 with
# every tenth file rewritten. Then the time of each update, ROUNDS times, side by side
# with curl writing the whole new file beside the installed one (curl -o), the two in
# turns, first one then the other; the medians and their ratio. With BEFORE (another
# build, say of the code before a change), its pklpack's update is timed in the same
# rounds too.
# Usage: bench/update/run.sh [BUILD] [ROUNDS] [BEFORE]   (run by hand; needs nginx-light, curl)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rounds=${2:-7}
before=${3:+$(cd "$3" && pwd)/bin/pklpack}
pklpack=$build/bin/pklpack
work=$(mktemp -d "${TMPDIR:-/tmp}/pkl-update-bench.XXXXXX")
nginx_pid=
cleanup() {
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export SOURCE_DATE_EPOCH=1767225600

echo "making the small payload..."
mkdir -p "$work/v"
"$build/bin/archive_bench" make-small "$work/v/Data"
files=$(find "$work/v/Data" -type f | sort)
echo "$(echo "$files" | wc -l) files, $(du -sb "$work/v/Data" | cut -f1) bytes"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/www" "$work/nginx/temp"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  log_format bytes '\$status \$bytes_sent \$request_uri';
  access_log $work/nginx/access.log bytes;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
/usr/sbin/nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
sleep 0.5
url=http://127.0.0.1:$port/up

"$pklpack" keygen "$work/key" >/dev/null
release() {  # release N: create and publish release N of $work/v/Data
  "$pklpack" create "$work/out/Bench-$1" --one-file --data "$work/v/Data" --id org.example.bench \
    --name Bench --sign "$work/key" --update-url "$url" --release "$1" --force 2>/dev/null
  "$pklpack" publish "$work/out/Bench-$1" "$work/www/up" --sign "$work/key" >/dev/null
}
measure() {  # measure LABEL N: update the installed copy to release N, from the access log
  : >"$work/nginx/access.log"
  "$pklpack" update "$work/installed/Bench" >/dev/null
  cmp "$work/installed/Bench" "$work/www/up/Bench-$2.pkl"
  local sent size
  sent=$(awk '{s += $2} END {print s}' "$work/nginx/access.log")
  size=$(stat -c %s "$work/www/up/Bench-$2.pkl")
  printf '| %s | %d | %d | %.2f %% |\n' "$1" "$size" "$sent" "$(echo "100 * $sent / $size" | bc -l)"
}
seconds() {  # seconds COMMAND...: the wall time of one run, in seconds
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  echo "$EPOCHREALTIME - $start" | bc -l
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }
timing() {  # timing LABEL FROM TO: ROUNDS updates from release FROM to TO beside curl -o
  local updates=() curls=() befores=() round
  for ((round = 0; round < rounds; round++)); do
    if [[ -n $before ]]; then
      cp "$work/out/Bench-$2" "$work/installed/Bench"
      befores+=("$(seconds "$before" update "$work/installed/Bench")")
      cmp "$work/installed/Bench" "$work/www/up/Bench-$3.pkl"
    fi
    rm -f "$work/installed/curl.pkl"
    cp "$work/out/Bench-$2" "$work/installed/Bench"
    if ((round % 2)); then
      curls+=("$(seconds curl -s -o "$work/installed/curl.pkl" "$url/Bench-$3.pkl")")
      updates+=("$(seconds "$pklpack" update "$work/installed/Bench")")
    else
      updates+=("$(seconds "$pklpack" update "$work/installed/Bench")")
      curls+=("$(seconds curl -s -o "$work/installed/curl.pkl" "$url/Bench-$3.pkl")")
    fi
    cmp "$work/installed/Bench" "$work/www/up/Bench-$3.pkl"
    cmp "$work/installed/curl.pkl" "$work/www/up/Bench-$3.pkl"
  done
  local u c b=""
  u=$(printf '%s\n' "${updates[@]}" | median)
  c=$(printf '%s\n' "${curls[@]}" | median)
  if [[ -n $before ]]; then
    b=$(printf '%s\n' "${befores[@]}" | median)
    b=$(printf ' %.3f s | %.2f |' "$b" "$(echo "$b / $c" | bc -l)")
  fi
  printf '| %s | %d | %.3f s | %.3f s | %.2f |%s\n' "$1" "$rounds" "$u" "$c" "$(echo "$u / $c" | bc -l)" "$b"
  rm -f "$work/installed/curl.pkl"
}

mkdir -p "$work/out" "$work/installed"
release 1
cp "$work/out/Bench-1" "$work/installed/Bench"
echo
echo "| release | new bundle bytes | bytes sent (all requests) | share |"
echo "|---|---|---|---|"

# Release 2: one file replaced by 1 MiB of new random bytes.
changed=$(echo "$files" | sed -n 100p)
rm -f "$changed"
head -c 1048576 /dev/urandom >"$changed"
release 2
measure "2: one 1 MiB file changed" 2
echo "   (that file alone under gzip -6: $(gzip -6 -c "$changed" | wc -c) bytes)"
timings=("$(timing "1 to 2: one 1 MiB file changed" 1 2)")

# Release 3: nothing changed.
release 3
cp "$work/out/Bench-2" "$work/installed/Bench"
measure "3: nothing changed" 3
timings+=("$(timing "2 to 3: nothing changed" 2 3)")

# Release 4: every tenth file rewritten: its bytes in reverse order (new bytes, the same
# size and about the same compressibility).
echo "$files" | python3 -c '
import sys
for n, path in enumerate(sys.stdin.read().split(), 1):
    if n % 10 == 0:
        data = open(path, "rb").read()
        open(path + ".new", "wb").write(data[::-1])
        import os
        os.replace(path + ".new", path)
'
release 4
cp "$work/out/Bench-3" "$work/installed/Bench"
measure "4: a tenth of the files changed" 4
timings+=("$(timing "3 to 4: a tenth of the files changed" 3 4)")

echo
if [[ -n $before ]]; then
  echo "| update | rounds | pklpack update (median) | curl -o of the whole file (median) | update / curl | BEFORE's update (median) | BEFORE / curl |"
  echo "|---|---|---|---|---|---|---|"
else
  echo "| update | rounds | pklpack update (median) | curl -o of the whole file (median) | update / curl |"
  echo "|---|---|---|---|---|"
fi
printf '%s\n' "${timings[@]}"

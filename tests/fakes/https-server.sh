#!/usr/bin/env bash
# Starts the stand-in release bucket: an HTTPS server on 127.0.0.1 serving ROOT, with a certificate
# authority of its own made for this run.
#   https-server.sh DIR ROOT    writes DIR/address (https://127.0.0.1:PORT), DIR/ca.pem (the
#                               authority to trust) and DIR/pids (the server)
# The caller ends the server by the id in DIR/pids.
set -euo pipefail
dir=${1:?usage: https-server.sh DIR ROOT}
root=${2:?usage: https-server.sh DIR ROOT}
mkdir -p "$dir" "$root"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${ec[@]}" -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 2 -subj "/CN=Tavelo test authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
openssl req "${ec[@]}" -keyout "$dir/server.key" -out "$dir/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$dir/server.ext"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 2 \
  -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null

python3 "$(dirname "$0")/https_server.py" "$root" "$dir/server.pem" "$dir/server.key" "$dir/port" \
  </dev/null >"$dir/server.log" 2>&1 &
echo $! >"$dir/pids"
for _ in $(seq 100); do [ -s "$dir/port" ] && break; sleep 0.05; done
[ -s "$dir/port" ] || { echo "https-server.sh: the server did not start (see $dir/server.log)" >&2; exit 1; }
echo "https://127.0.0.1:$(cat "$dir/port")" >"$dir/address"

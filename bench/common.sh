# Shared set-up of the benchmarks: a throwaway nginx on loopback that serves the portal's JSON
# answers as static files and the download itself, and a configuration whose profile points at it.
# Sourced by the scripts beside it; BUILD is the build directory holding brelvix.

set -euo pipefail

need() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# start_nginx ROOT: serves ROOT on 127.0.0.1:$PORT; /slow/ is the same tree at 100 MiB/s.
# NGINX_HTTP (directives of the http block) and NGINX_SERVER (of the server block) add to it.
start_nginx() {
  local root=$1
  PORT=$(free_port)
  NGINX_DIR=$(mktemp -d /tmp/brelvix-bench-nginx.XXXXXX)
  mkdir -p "$NGINX_DIR/logs"
  cat > "$NGINX_DIR/nginx.conf" <<CONF
worker_processes ${NGINX_WORKERS:-1};
user root root;
pid $NGINX_DIR/nginx.pid;
error_log $NGINX_DIR/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/json;
  ${NGINX_HTTP:-}
  server {
    listen 127.0.0.1:$PORT;
    root $root;
    ${NGINX_SERVER:-}
    location /slow/ {
      alias $root/;
      limit_rate 100m;
    }
  }
}
CONF
  nginx -p "$NGINX_DIR" -c "$NGINX_DIR/nginx.conf"
  trap stop_nginx EXIT
  BASE="http://127.0.0.1:$PORT"
}

stop_nginx() {
  if [ -n "${NGINX_DIR:-}" ] && [ -f "$NGINX_DIR/nginx.pid" ]; then
    kill "$(cat "$NGINX_DIR/nginx.pid")" 2>/dev/null || true
  fi
  rm -rf "${NGINX_DIR:-/nonexistent}" "${WORK:-/nonexistent}"
}

# big_file SIZE_MIB: a work directory $WORK that nginx's workers can read, with the output
# directory $OUT (OUT_DIR when set) and www/files/big.bin of SIZE_MIB random MiB, its digest in $sha.
big_file() {
  WORK=$(mktemp -d /tmp/brelvix-bench.XXXXXX)
  chmod 755 "$WORK"
  OUT=${OUT_DIR:-$WORK/out}
  mkdir -p "$WORK/www/files" "$WORK/www/api/client/bench" "$OUT"
  head -c $(($1 * 1024 * 1024)) /dev/urandom > "$WORK/www/files/big.bin"
  sha=$(openssl dgst -sha256 -r "$WORK/www/files/big.bin" | cut -d' ' -f1)
}

# write_profile PORTAL: a logged-in profile for the static portal, product "bench".
write_profile() {
  export BRELVIX_CONFIG="$WORK/config.json"
  cat > "$BRELVIX_CONFIG" <<JSON
{
  "currentProfile": "bench",
  "profiles": {
    "bench": {"name": "bench", "portal": "$1", "token": "bench-token", "email": "bench@example.com", "product": "bench"}
  }
}
JSON
}

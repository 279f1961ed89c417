#!/usr/bin/env bash
# Serves a built browser player (scripts/build-web.sh OUTDIR) on
# http://127.0.0.1:PORT/ (default 8000) until interrupted.
# Usage: scripts/serve-web.sh OUTDIR [PORT]
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: scripts/serve-web.sh OUTDIR [PORT]" >&2
  exit 2
fi
port=${2:-8000}
echo "Serving $1 on http://127.0.0.1:$port/"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$1"

#!/usr/bin/env bash
# Everything from a fresh checkout to a running server: installs what building needs,
# builds the component and ondrel-ftpd (without the tests), and serves host/sample on
# port 2121 to anonymous clients, refusing every change, until Ctrl-C.
# Usage: tools/serve.sh [BUILD_DIR]   (default: build-serve)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-serve}
tools/install-deps.sh serve
cmake -S . -B "$dir" -G Ninja -DONDREL_TESTS=OFF > /dev/null
cmake --build "$dir" --target ondrel-ftpd ondrel
echo "serving host/sample read-only to anonymous clients: connect with"
echo "    curl ftp://127.0.0.1:2121/        (or: lftp -p 2121 127.0.0.1)"
echo "Ctrl-C stops it."
exec "$dir/bin/ondrel-ftpd" --root host/sample --anonymous --read-only --port 2121

#!/bin/sh
# Installs the PDF viewers the viewer tests run (pdf.js and PDFium, npm
# packages pinned in tests/viewers/package-lock.json) into
# tests/viewers/node_modules, when it is missing or the lockfile changed
# since it was installed. Needs node and npm (tools/install-deps.sh build);
# the optional canvas package of pdf.js is left out, since the tests take
# the decoded images without drawing them.
set -eu
dir="$(dirname "$0")/../tests/viewers"
stamp="$dir/node_modules/.installed-lock.json"
if [ -f "$stamp" ] && cmp -s "$dir/package-lock.json" "$stamp"; then
  exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "install-viewers: npm is missing (tools/install-deps.sh build installs it)" >&2
  exit 1
fi
echo "Installing the viewer test packages (npm ci in tests/viewers)"
(cd "$dir" && npm ci --omit=optional --no-audit --no-fund --loglevel=error)
cp "$dir/package-lock.json" "$stamp"

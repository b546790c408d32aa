#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs one of the web tests under Node's test runner: run.sh package|browser FILE.
# Exits 77 (skipped) only where a tool it needs is missing: Node, the page's
# build (clang and wasm-ld), and for the browser tests npm and Chromium.
# The browser tests' own packages (playwright-core, from package-lock.json)
# are installed with npm ci into $KPAL_WEB_DEPS when the lock file changes.
set -euo pipefail
kind=$1
file=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# In CI (CI=true) every tool is installed by scripts/setup.sh: a missing one
# fails the test rather than skipping it.
skip() {
  if [ "${CI:-}" = true ]; then
    echo "failed: $* (CI installs it through scripts/setup.sh)" >&2
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}
command -v node >/dev/null || skip "node not found (Debian: nodejs)"
[ -f "$KPAL_SITE/kpal-js/kpal_wasm.js" ] || skip "no WebAssembly build (clang and wasm-ld: Debian clang-14, lld)"
if [ "$kind" = browser ]; then
  command -v npm >/dev/null || skip "npm not found"
  chromium=${KPAL_CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
  [ -n "$chromium" ] || skip "chromium not found (Debian: chromium)"
  export KPAL_CHROMIUM=$chromium
  mkdir -p "$KPAL_WEB_DEPS"
  if ! cmp -s "$here/package-lock.json" "$KPAL_WEB_DEPS/package-lock.json" ||
    [ ! -d "$KPAL_WEB_DEPS/node_modules/playwright-core" ]; then
    cp "$here/package.json" "$here/package-lock.json" "$KPAL_WEB_DEPS/"
    (cd "$KPAL_WEB_DEPS" && timeout 120 npm ci --no-audit --no-fund --loglevel=error)
  fi
  export NODE_PATH=$KPAL_WEB_DEPS/node_modules
fi
mkdir -p "$KPAL_WEB_OUT"
exec node --test --test-reporter=spec "$file"

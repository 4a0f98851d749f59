#!/usr/bin/env bash
# Installs the web UI's npm packages (ui/node_modules) from its lock file, once
# per change of the lock file: every build folder calls this, and all but the
# first find the packages in place. Builds running at once take turns on a
# lock, so no build reads node_modules while another one rewrites it.
# npm's own output goes to ui/node_modules.log and is shown only on failure.
# Usage: ui_deps.sh <ui folder>
set -euo pipefail

ui="${1:?ui folder}"
cd "$ui"
exec 9>node_modules.lock
flock 9

# npm ci writes node_modules/.package-lock.json last: newer than both
# manifests means the packages are the ones the lock file names.
stamp=node_modules/.package-lock.json
if [ -f "$stamp" ] && [ "$stamp" -nt package-lock.json ] && [ "$stamp" -nt package.json ]; then
  exit 0
fi

if ! npm ci --no-audit --no-fund --no-update-notifier --loglevel=error >node_modules.log 2>&1; then
  cat node_modules.log >&2
  echo "ui_deps: npm ci failed in $ui (above)" >&2
  exit 1
fi
touch "$stamp"

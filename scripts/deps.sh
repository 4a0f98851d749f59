#!/usr/bin/env bash
# Installs the Debian packages Velmora needs, named here once.
#   deps.sh run    what building and running the app needs (make run, make install)
#   deps.sh test   that and what the tests need (make test)
# Quiet and quick when everything is present; as root it runs apt-get, otherwise
# it prints the exact apt-get line to run and stops.
set -euo pipefail

# Building the app: the compiler, the libraries it links and their headers,
# the desktop libraries of its window module, and Node.js for the web UI.
# Running it: git (history views), xdg-utils (xdg-open for addresses and
# folders), flock (the UI build), the fonts of the Korean UI and its emoji.
RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libboost1.81-dev nlohmann-json3-dev libssl-dev libsodium-dev
  libcurl4-openssl-dev libsimdjson-dev libzstd-dev libbrotli-dev
  libqrencode-dev libtomlplusplus-dev libgcrypt20-dev
  libnotify-dev libxss-dev libx11-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libkeybinder-3.0-dev
  xdg-utils util-linux fonts-noto-cjk fonts-noto-color-emoji
)

# The tests on top: GoogleTest, clang with libc++ for the lock analysis,
# clang 16 with its runtime for the fuzz harnesses, python3 for the shard list
# and the D-Bus stand-ins, the command-line tools the tests call (curl,
# openssl, minisign, zstd, gh for the board's failure paths, zbarimg to read
# back the pairing QR code), the private desktop (Xvfb, openbox, xterm,
# xdotool, the X utilities, ImageMagick's import and identify, a session bus)
# and Chromium for the browser tests.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev
  clang libc++-dev libc++abi-dev
  clang-16 libclang-rt-16-dev
  python3 python3-dbus python3-gi
  curl openssl minisign zstd gh zbar-tools
  dbus dbus-x11 xvfb openbox xterm xdotool x11-utils imagemagick
  chromium
)

what="${1:-test}"
case "$what" in
  run) PACKAGES=("${RUN_PACKAGES[@]}") ;;
  test) PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "deps: say run or test" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node.js may come from another source than Debian's package; the command counts.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

line="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get update && $line" >&2
  exit 1
fi

echo "deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

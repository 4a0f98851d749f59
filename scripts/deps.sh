#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Velmora needs.
# Quiet and quick when everything is present; as root it runs apt-get, otherwise
# it prints the exact apt-get line to run and stops.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  clang libc++-dev libc++abi-dev
  clang-16 libclang-rt-16-dev
  libboost1.81-dev nlohmann-json3-dev libssl-dev libsodium-dev
  libcurl4-openssl-dev libsimdjson-dev libzstd-dev libbrotli-dev
  libqrencode-dev libtomlplusplus-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  curl python3 openssl minisign zstd
  libnotify-dev libxss-dev libx11-dev dbus dbus-x11 python3-dbus python3-gi
  xvfb openbox xterm xdotool x11-utils imagemagick
  chromium util-linux fonts-noto-cjk fonts-noto-color-emoji
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libkeybinder-3.0-dev
)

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

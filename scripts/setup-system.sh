#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, once.
# Runs apt-get only when something is missing, so repeated builds stay fast.
set -euo pipefail

pkgs=(g++ gcc make cmake patch pkg-config nodejs npm nlohmann-json3-dev libgtest-dev libgmock-dev libssl-dev libuv1-dev valgrind curl wrk
      libwebkit2gtk-4.1-dev libgtk-3-dev xvfb xauth imagemagick x11-apps xdotool xclip fonts-dejavu-core)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node and npm may come from outside Debian (for example a preinstalled Node.js 20): accept working commands.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  keep=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || keep+=("$p"); done
  missing=("${keep[@]+"${keep[@]}"}")
fi
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs, with apt, the Debian packages the build and the tests need that
# are not installed yet. Does nothing when everything is present.
set -euo pipefail

packages=(cmake ninja-build g++ zlib1g-dev libexpat1-dev libgtest-dev libgmock-dev
          libbenchmark-dev openjdk-17-jdk-headless gzip)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

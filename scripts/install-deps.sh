#!/usr/bin/env bash
# Installs what building, running, testing, .ci/run and the package step need, on Debian 12, when it is missing.
set -euo pipefail
packages=(build-essential cmake qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl-dev libbenchmark-dev
          qt6-qpa-plugins fonts-liberation fonts-dejavu-core qtkeychain-qt6-dev clang-format file dpkg-dev xvfb git
          libqt6sql6-psql postgresql openssl libqt6sql6-mysql mariadb-server-core
          mariadb-client-core)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: ${missing[*]}; run this as root or install them." >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

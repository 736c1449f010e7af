#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Quick when all are present.
set -euo pipefail

packages=(
    g++ cmake ninja-build make pkg-config
    libcurl4-openssl-dev zlib1g-dev libidn2-dev libssl-dev
    libjemalloc-dev libunwind-dev libdw-dev libprotozero-dev
    libgtest-dev python3 openssl ca-certificates
    nginx-light tinyproxy microsocks nghttp2-client
    iproute2 curl util-linux
    nlohmann-json3-dev chromium dpkg-dev fakeroot
    file  # CPack's DEB generator runs it on each file it packs
    man-db  # the package test renders the packed man page with man -l
)
packages+=("$@")

# Node.js reads the profiles back in the tests; the machine image may bring its own.
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}" >&2
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The independent pprof decoder the profile tests use.
here=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -d "$here/tests/e2e/pprof/node_modules/pprof-format" ]; then
    (cd "$here/tests/e2e/pprof" && npm install --no-save --no-package-lock --no-audit --no-fund --silent)
fi

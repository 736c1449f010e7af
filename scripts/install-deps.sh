#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Quick when all are present.
set -euo pipefail

packages=(
    g++ cmake ninja-build make pkg-config
    libcurl4-openssl-dev libcurl3-gnutls libgnutls28-dev  # headers; the GnuTLS flavour linked
    libcurl4 libssl-dev  # the other build, on libcurl's OpenSSL flavour (DLRATE_TLS=openssl)
    zlib1g-dev libidn2-dev
    libjemalloc-dev libunwind-dev libdw-dev libprotozero-dev
    libgtest-dev python3 openssl ca-certificates
    nginx-light tinyproxy microsocks nghttp2-client python3-hyperframe python3-hpack
    iproute2 curl util-linux
    nlohmann-json3-dev chromium dpkg-dev fakeroot
    lintian bash-completion  # the package test lints the .deb and loads its completion
    file  # CPack's DEB generator runs it on each file it packs
    man-db  # the package test renders the packed man page with man -l
    prometheus prometheus-node-exporter  # the report's --prom file, scraped for real
    slurmctld slurmd slurm-client munge  # contrib/slurm's array and merge jobs on a one-node cluster
    prometheus-pushgateway  # contrib/prometheus's push recipe, pushed and scraped for real
    mmdebstrap  # the .deb installed by apt on a fresh minimal Debian root
    openssh-server parallel  # contrib/fleet's recipe, run over real ssh by test_fleet
    tcpdump python3-cryptography  # test_phases_wire: the capture, and its TLS 1.3 records decrypted
    tmux  # test_live: the only way to test a status line redrawn in place in a real terminal
    caddy  # the HTTP/3 server of the -http3 tests and benchmarks
)
packages+=("$@")

# Node.js reads the profiles back in the tests (DLRATE_TEST_DEPS=1, which make's test goals set);
# the machine image may bring its own.
if [ -n "${DLRATE_TEST_DEPS:-}" ]; then
    command -v node >/dev/null 2>&1 || packages+=(nodejs npm)
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
here=$(cd "$(dirname "$0")/.." && pwd)

# libcurl 8.14, both flavours (and curl, the peer the benchmarks compare with), from
# bookworm-backports.
update=""
[ -n "$($sudo "$here/scripts/curl-backports.sh")" ] && update=yes
curl_version_ok() {
    local v
    v=$(dpkg-query -W -f='${Version}' "$1" 2>/dev/null) || return 1
    dpkg --compare-versions "$v" ge 8.14
}

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
done
for p in libcurl4-openssl-dev libcurl4 libcurl3-gnutls curl; do
    curl_version_ok "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    update=yes
fi
[ -z "$update" ] || $sudo apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The independent pprof decoder the profile tests use.
if [ -n "${DLRATE_TEST_DEPS:-}" ] && [ ! -d "$here/tests/e2e/pprof/node_modules/pprof-format" ]; then
    (cd "$here/tests/e2e/pprof" && npm install --no-save --no-package-lock --no-audit --no-fund --silent)
fi

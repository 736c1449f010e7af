#!/usr/bin/env bash
# Unpacks Debian bookworm's own curl 7.88 and its libcurl4 into DIR (default build/bench-cache/
# curl-7.88), beside the machine's curl 8.14 from bookworm-backports and without installing
# anything, so that the benches can run both:
#   LD_LIBRARY_PATH=DIR/usr/lib/<multiarch> DIR/usr/bin/curl
# Quiet when DIR already holds a working curl 7.88. When the packages cannot be had, it says why
# and exits 0: the benches then leave that peer out.
set -uo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$here/build/bench-cache/curl-7.88}

works() {
    local lib
    lib=$(dirname "$(ls "$1"/usr/lib/*/libcurl.so.4 2>/dev/null | head -1)")
    LD_LIBRARY_PATH=$lib "$1/usr/bin/curl" --version 2>/dev/null | grep -q '^curl 7\.88\..* libcurl/7\.88\.'
}
skip() {
    echo "curl 7.88 left out of the benches: $*" >&2
    exit 0
}

works "$dir" && exit 0

# The newest 7.88 of bookworm's suites (the release, its point updates or its security fixes);
# bookworm-backports' curl is the other peer.
version() {
    apt-cache madison "$1" | awk -F' *[|] *' '$3 ~ / bookworm(-updates|-security)?\// {print $2}' |
        sort -V | tail -1
}
curl_version=$(version curl)
lib_version=$(version libcurl4)
[ -n "$curl_version" ] || skip "apt knows no bookworm version of curl"
[ "$curl_version" = "$lib_version" ] ||
    skip "bookworm's curl ($curl_version) and libcurl4 (${lib_version:-none}) differ"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # apt's download user writes here
(cd "$work" && apt-get download -qq "curl=$curl_version" "libcurl4=$curl_version") >"$work/log" 2>&1 ||
    skip "apt-get download curl=$curl_version libcurl4=$curl_version failed: $(grep -m1 -E '^(E|W):' "$work/log")"
rm -rf "$dir.new"
mkdir -p "$dir.new"
for deb in "$work"/*.deb; do
    dpkg-deb -x "$deb" "$dir.new" || skip "dpkg-deb -x $deb failed"
done
works "$dir.new" || skip "the unpacked curl does not run as 7.88 with its own libcurl"
rm -rf "$dir"
mv "$dir.new" "$dir"
echo "curl $curl_version unpacked into $dir" >&2

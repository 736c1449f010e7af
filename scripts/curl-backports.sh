#!/usr/bin/env bash
# Adds Debian's bookworm-backports suite, from the archive this machine already uses, with an apt
# pin so that only the curl packages, and the QUIC libraries the GnuTLS flavour of libcurl links,
# come from it: the tool needs libcurl 8.14, which bookworm itself does not have. Prints "added"
# when it changed the apt configuration (a pin written by an older version of this script is
# brought up to date), nothing otherwise.
set -euo pipefail

list=/etc/apt/sources.list.d/dlrate-backports.sources
pin=/etc/apt/preferences.d/dlrate-curl-backports
read -r -d '' pin_text <<'PIN' || true
# Only the curl packages (and the QUIC libraries of libcurl's GnuTLS flavour, which bookworm
# does not have) come from bookworm-backports; everything else stays bookworm's.
Package: curl libcurl4 libcurl4-openssl-dev libcurl3-gnutls libcurl4-gnutls-dev libcurl4-doc libngtcp2-16 libngtcp2-crypto-gnutls8 libnghttp3-9
Pin: release n=bookworm-backports
Pin-Priority: 990

Package: *
Pin: release n=bookworm-backports
Pin-Priority: -1
PIN
if [ -f "$list" ]; then
    [ -f "$pin" ] && [ "$(cat "$pin")" = "$pin_text" ] && exit 0
    printf '%s\n' "$pin_text" >"$pin"
    echo added
    exit 0
fi

# The URI and key of the stanza or line that serves bookworm itself.
uri="" key=""
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    found=$(awk -v RS= '/(^|\n)Suites:([^\n]* )?bookworm( |\n|$)/ {print; exit}' "$f")
    [ -n "$found" ] || continue
    uri=$(printf '%s\n' "$found" | sed -n 's/^URIs: *\([^ ]*\).*/\1/p' | head -1)
    key=$(printf '%s\n' "$found" | sed -n 's/^Signed-By: *//p' | head -1)
    [ -n "$uri" ] && break
done
if [ -z "$uri" ]; then
    uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        awk '$1 == "deb" && $3 == "bookworm" {print $2; exit}' | sed 's/^\[.*\] *//')
fi
if [ -z "$uri" ]; then
    echo "no apt source for Debian bookworm found: add one, then run this again" >&2
    exit 1
fi
key=${key:-/usr/share/keyrings/debian-archive-keyring.gpg}

cat >"$list" <<SOURCES
Types: deb
URIs: $uri
Suites: bookworm-backports
Components: main
Signed-By: $key
SOURCES
printf '%s\n' "$pin_text" >"$pin"
echo added

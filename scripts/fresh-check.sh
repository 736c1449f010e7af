#!/usr/bin/env bash
# Runs the README's two commands, exactly as written, on a Debian 12 machine that has nothing
# yet: a minimal root made with mmdebstrap (plus make, git and ca-certificates, which a newcomer
# needs to fetch the repository at all), holding a clone of HEAD, so only committed files count.
# A package that install-deps.sh forgets shows up here, not on a newcomer's machine.
#
# Needs root (mmdebstrap, chroot, mounts). Prints each command's exit status and wall time on a
# line of its own and exits non-zero when either fails. Whatever happens, including an
# interrupt, it ends every process left inside the root, undoes its mounts and removes the root.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
suite=bookworm
repo_in_root=/root/dlrate

if [ "$(id -u)" -ne 0 ]; then
    echo "fresh-check: needs root (mmdebstrap, chroot and mounts)" >&2
    exit 2
fi
for tool in mmdebstrap chroot mount umount git; do
    command -v "$tool" >/dev/null || { echo "fresh-check: $tool is missing (make fresh-check installs it)" >&2; exit 2; }
done

commit=$(git -C "$here" rev-parse HEAD)
if [ -n "$(git -C "$here" status --porcelain --untracked-files=no)" ]; then
    echo "fresh-check: note: uncommitted changes are not part of the check (it clones $commit)" >&2
fi

started=$EPOCHREALTIME
work=$(mktemp -d /var/tmp/dlrate-fresh.XXXXXX)
root=$work/root

# Mount points at or below the scratch directory, deepest (latest) first.
mounts_below() {
    awk -v w="$work" '$5 == w || index($5, w "/") == 1 { print $5 }' /proc/self/mountinfo | tac
}

# Processes whose root directory or program lives in the scratch root: the commands under test
# and anything they left behind (servers, browsers, namespaced helpers).
procs_inside() {
    local p r e
    for p in /proc/[0-9]*; do
        [ "${p#/proc/}" = "$$" ] && continue
        r=$(readlink "$p/root" 2>/dev/null) || continue
        e=$(readlink "$p/exe" 2>/dev/null) || e=""
        if [ "$r" = "$root" ] || [[ "$r" == "$root/"* ]] || [[ "$e" == "$root/"* ]]; then
            echo "${p#/proc/}"
        fi
    done
}

cleanup() {
    local status=$? pids m left attempt
    trap - EXIT
    trap '' INT TERM HUP  # finish cleaning up even if interrupted again
    for attempt in 1 2 3 4 5 6 7 8 9 10; do
        pids=$(procs_inside)
        [ -z "$pids" ] && break
        if [ "$attempt" -eq 1 ]; then
            # shellcheck disable=SC2086
            kill -TERM $pids 2>/dev/null || true
        else
            # shellcheck disable=SC2086
            kill -KILL $pids 2>/dev/null || true
        fi
        sleep 0.5
    done
    if [ -n "$(procs_inside)" ]; then
        echo "fresh-check: processes still running in $root: $(procs_inside | tr '\n' ' ')" >&2
    fi
    # Reverse order of mounting: dev, sys, proc, then the root's bind mount onto itself.
    for m in dev sys proc; do
        if [ -n "$(awk -v m="$root/$m" '$5 == m' /proc/self/mountinfo)" ]; then
            umount -R "$root/$m" || true
        fi
    done
    if [ -n "$(awk -v m="$root" '$5 == m' /proc/self/mountinfo)" ]; then
        umount -R "$root" || true
    fi
    # Anything still there (a mount made by a test that was cut short, a busy mount): detach it.
    for m in $(mounts_below); do
        umount -l "$m" 2>/dev/null || true
    done
    left=$(mounts_below)
    if [ -n "$left" ]; then
        # Removing the tree now could reach into /dev or /sys through a mount: keep it.
        echo "fresh-check: could not unmount, left $work in place: $(echo "$left" | tr '\n' ' ')" >&2
        [ "$status" -ne 0 ] || status=1
    else
        rm -rf --one-file-system "$work"
        echo "fresh-check: root removed; $(seconds_since "$started") s in all"
    fi
    exit "$status"
}
trap cleanup EXIT
interrupted() {
    echo "fresh-check: interrupted, cleaning up" >&2
    exit "$1"
}
trap 'interrupted 130' INT
trap 'interrupted 143' TERM
trap 'interrupted 129' HUP

seconds_since() {
    local now=$EPOCHREALTIME
    awk -v a="$1" -v b="$now" 'BEGIN { printf "%.0f", b - a }'
}

echo "fresh-check: building a clean Debian 12 ($suite) root in $root"
# The machine's own apt sources, as a newcomer's machine would have them; but not the
# backports suite that scripts/install-deps.sh added here: the clean root must show that the
# script adds it by itself.
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ "${f##*/}" = dlrate-backports.sources ] && continue
    [ -s "$f" ] && grep -q -v -E '^\s*(#|$)' "$f" && sources+=("$f")
done
t=$EPOCHREALTIME
if ! mmdebstrap --variant=minbase --include=make,git,ca-certificates "$suite" "$root" "${sources[@]}" \
        >"$work/mmdebstrap.log" 2>&1; then
    tail -n 40 "$work/mmdebstrap.log" >&2
    echo "fresh-check: mmdebstrap failed" >&2
    exit 1
fi
echo "fresh-check: root ready in $(seconds_since "$t") s"

# This machine's network settings, as a user's machine has its own: name resolution, a hosts
# file (minbase has none), apt's network options, and any certificate authority the machine
# trusts beyond Debian's (installed the Debian way, so a later update-ca-certificates keeps it).
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
cp -L /etc/hosts "$root/etc/hosts"
for f in /etc/apt/apt.conf.d/*; do
    [ -f "$f" ] && grep -q 'Acquire::' "$f" && [ ! -e "$root/etc/apt/apt.conf.d/${f##*/}" ] \
        && cp "$f" "$root/etc/apt/apt.conf.d/"
done
mkdir -p "$root/usr/local/share/ca-certificates"
awk -v dir="$root/usr/local/share/ca-certificates" '
    /-----BEGIN CERTIFICATE-----/ { block = ""; inside = 1 }
    inside { block = block $0 "\n" }
    /-----END CERTIFICATE-----/ {
        inside = 0
        if (FILENAME == ARGV[1]) { known[block] = 1 }
        else if (!(block in known)) { n++; f = sprintf("%s/machine-%d.crt", dir, n); printf "%s", block > f; close(f) }
    }' "$root/etc/ssl/certs/ca-certificates.crt" /etc/ssl/certs/ca-certificates.crt
# (openssl rehash always warns about the bundle file in the directory it hashes.)
chroot "$root" update-ca-certificates 2>&1 >/dev/null \
    | { grep -v 'rehash: warning: skipping ca-certificates.crt' || true; } >&2
extra=$(find "$root/usr/local/share/ca-certificates" -name 'machine-*.crt' | wc -l)
echo "fresh-check: $extra certificate authorities that this machine trusts beyond Debian's added"
printf 'cafile = "/etc/ssl/certs/ca-certificates.crt"\n' >"$root/root/.npmrc"

git clone --quiet --no-checkout "$here" "$root$repo_in_root"
git -C "$root$repo_in_root" checkout --quiet --detach "$commit"
echo "fresh-check: $repo_in_root is a clone of $commit"

# The root as a mount point of its own (unshare -m inside needs one), private so that what is
# mounted below it stays out of the machine's own tree; /sys and /dev as slaves for the same
# reason in the other direction: unmounting them later must not unmount the machine's.
mount --bind "$root" "$root"
mount --make-private "$root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --make-rslave "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"

# A login's environment, not this shell's: nothing set here leaks into the check.
run_inside() {
    # shellcheck disable=SC2016  # $0 and $@ are the inner shell's
    chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash \
        TERM="${TERM:-dumb}" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        /bin/bash -c 'cd "$0" && exec "$@"' "$repo_in_root" "$@"
}

results=()
failed=0
for cmd in "make run" "make test"; do
    echo "fresh-check: \$ $cmd"
    t=$EPOCHREALTIME
    # In the background so that an interrupt reaches the trap at once rather than after the
    # command ends; the trap then ends what it started.
    # shellcheck disable=SC2086
    run_inside $cmd </dev/null &
    rc=0
    wait $! || rc=$?
    results+=("fresh-check: $cmd: exit $rc, $(seconds_since "$t") s")
    echo "${results[-1]}"
    [ "$rc" -eq 0 ] || failed=1
done

echo "fresh-check: summary"
printf '%s\n' "${results[@]}"
# What the install script made of the root's apt: libcurl from bookworm-backports, nothing else.
echo "fresh-check: libcurl in the root: $(run_inside dpkg-query -W -f='${Version}' libcurl3-gnutls 2>&1)"
echo "fresh-check: $(seconds_since "$started") s up to here (root, set-up and both commands)"
[ "$failed" -eq 0 ] || { echo "fresh-check: FAILED" >&2; exit 1; }
echo "fresh-check: passed"

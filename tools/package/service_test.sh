#!/usr/bin/env bash
# The dashboard's systemd unit as systemd reads it, in a scratch root that holds the system's own
# units and the program the unit starts:
#   service_test.sh UNIT ENVIRONMENT_SAMPLE
# systemd-analyze verify must pass without a word; `systemd-analyze security` must rate the
# sandbox at most kMostExposure; the commented sample names the unit's variables and defaults.
set -euo pipefail

# systemd-analyze's exposure, in tenths: 2.0 is well inside its "OK" band, where the unit keeps
# its own user, a read-only file system, no capabilities and a system call filter.
readonly kMostExposure=20

fail() {
  echo "service test: $*" >&2
  exit 1
}
command -v systemd-analyze >/dev/null ||
  fail "systemd-analyze is missing, so the unit cannot be checked (apt-get install systemd)"

unit=$1 sample=$2
name=$(basename "$unit")

units=
for folder in /usr/lib/systemd/system /lib/systemd/system; do
  [[ -f $folder/multi-user.target ]] && units=$folder && break
done
[[ -n $units ]] || fail "no multi-user.target in /usr/lib/systemd/system or /lib/systemd/system: \
the system's units that the unit is read against are missing (apt-get install systemd)"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/usr/lib/systemd" "$root/etc/systemd/system"
cp -r "$units" "$root/usr/lib/systemd/system"
cp "$unit" "$root/etc/systemd/system/$name"
# verify wants the started program to be there and runnable; it is not run.
program=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
[[ $program == /* ]] || fail "$name: ExecStart names no absolute program: $program"
mkdir -p "$root$(dirname "$program")"
printf '#!/bin/sh\nexit 0\n' >"$root$program"
chmod 755 "$root$program"

# Warnings (an unknown key, a value systemd ignores) leave the status 0: any output fails too.
# The man page is the package's, not in this root.
said=$(systemd-analyze verify --man=no --root="$root" "$name" 2>&1) ||
  fail "systemd-analyze verify refuses $name: $said"
[[ -z $said ]] || fail "systemd-analyze verify warns about $name: $said"

if ! rating=$(systemd-analyze security --offline=yes --root="$root" --threshold=$kMostExposure \
  --no-pager "$name" 2>&1); then
  fail "$name's sandbox is weaker than an exposure of $kMostExposure tenths:
$(grep -e '✗' -e 'Overall' <<<"$rating")"
fi

# The sample is all comments: the unit's own Environment= lines are the defaults, and the sample
# shows each variable the unit starts serve with, with the same default.
if grep -vqE '^(#|$)' "$sample"; then
  fail "$sample sets something; it is a commented sample: $(grep -vE '^(#|$)' "$sample")"
fi
used=$(grep -o '\${[A-Z_]*}' <<<"$(grep '^ExecStart=' "$unit")" | tr -d '${}' | sort -u)
[[ -n $used ]] || fail "$name starts serve with no setting of the environment file"
for variable in $used; do
  default=$(sed -n "s/^Environment=$variable=//p" "$unit")
  [[ -n $default ]] || fail "$name gives $variable no default"
  grep -qx "#$variable=$default" "$sample" ||
    fail "$sample does not show $variable=$default, the unit's default"
done

#!/usr/bin/env bash
# The installed kvvalmo as a new user gets it, on a scratch home, removed again afterwards:
#   package_test.sh deb BUILD_DIR VERSION EXAMPLE...      the Debian package from BUILD_DIR,
#                                         lintian clean, installed into a scratch root by dpkg
#   package_test.sh install BUILD_DIR VERSION EXAMPLE...  cmake --install into a DESTDIR
# Each EXAMPLE is a script the installed host runs headless; it must end with status 0.
set -euo pipefail
mode=$1 build=$2 version=$3
shift 3
here=$(dirname "$(realpath "$0")")
source=$(realpath "$here/../..")
examples=("$@")

fail() {
  echo "package test: $*" >&2
  exit 1
}
need() {
  command -v "$1" >/dev/null || fail "$1 is missing, so the package cannot be $2 (apt-get install $3)"
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Whatever the umask, nothing installed may be writable by the group: the host would refuse it.
caller_umask=$(umask)
umask 002
export QT_QPA_PLATFORM=offscreen
unset XDG_DATA_HOME LD_LIBRARY_PATH

# No mode bit lets the group or others write; the listing is `ls -l` or `dpkg-deb -c` style.
no_shared_writes() {
  local bad
  bad=$(grep -E '^[-d].{4}w|^[-d].{7}w' || true)
  [ -z "$bad" ] || fail "writable by others: $bad"
}

expect_files() {
  local root=$1 prefix=$2 f
  for f in bin/kvvalmo bin/kvcfg bin/kvsimd lib/kvvalmo/libkvi2cshim.so lib/kvvalmo/libkv52r280Cal.so lib/kvvalmo/libkvChem_Tarn.so \
      lib/kvvalmo/libxCfgReader.so lib/kvvalmo/libkv_host.so lib/kvvalmo/libkv_ui.so \
      share/kvvalmo/kvValmo.ini share/kvvalmo/kv550.ini share/kvvalmo/Plugins/kvCHEM.ini \
      share/kvvalmo/Plugins/Chemistry/Chem.ini share/kvvalmo/Plugins/Projects \
      share/applications/kvvalmo.desktop share/icons/hicolor/scalable/apps/kvvalmo.svg \
      share/icons/hicolor/64x64/apps/kvvalmo.png share/metainfo/org.example.kvvalmo.metainfo.xml \
      share/man/man1/kvvalmo.1.gz share/man/man1/kvcfg.1.gz share/man/man1/kvsimd.1.gz \
      lib/systemd/system/kvvalmo-dashboard.service share/doc/kvvalmo/copyright share/doc/kvvalmo/changelog.gz \
      share/doc/kvvalmo/README.md; do
    [ -e "$root$prefix/$f" ] || fail "$prefix/$f is not installed"
  done
  [ -f "$root/etc/default/kvvalmo-dashboard" ] || fail "/etc/default/kvvalmo-dashboard is not installed"
  grep -qx 'Exec=kvvalmo' "$root$prefix/share/applications/kvvalmo.desktop" ||
    fail "the desktop entry does not start kvvalmo"
  local said
  said=$(appstreamcli validate --no-net "$root$prefix/share/metainfo/org.example.kvvalmo.metainfo.xml" 2>&1) ||
    fail "appstreamcli finds fault with the metainfo: $said"
}

# Every docs/ or examples/ path that the man page or a message of the programs names is in the
# installed doc folder: a reader sent there finds it.
named_docs_installed() {
  local root=$1 prefix=$2 named path
  local pages=("$root$prefix"/share/man/man1/kv*.1.gz)
  named=$( (zcat "${pages[@]}" | sed 's/\\-/-/g; s/\\f[BIRP]//g' |
    awk '/^\.I docs\/$/ { folder = "docs/"; next } folder && /^\.I / { print folder $2 } /^\.SH/ { folder = "" }
      match($0, /\/usr\/share\/doc\/kvvalmo\/[^ ]+/) { print substr($0, RSTART + 23, RLENGTH - 23) }'
    grep -rhoE '(docs|examples)/[A-Za-z0-9_.-]+\.[a-z]+' "$source" --include='*.cpp' --include='*.h' \
      --exclude='*_test.cpp' --exclude-dir='build*') | sort -u)
  [ -n "$named" ] || fail "found no docs/ or examples/ path in the man page or the messages"
  for path in $named; do
    [ -f "$root$prefix/share/doc/kvvalmo/$path" ] ||
      fail "$path is named to readers but not installed in $prefix/share/doc/kvvalmo"
  done
}

# Every library resolves, ours from the installed tree and not from the build.
libraries_resolve() {
  local root=$1 program=$2 deps
  deps=$(ldd "$program")
  ! grep -q 'not found' <<<"$deps" || fail "$program: $(grep 'not found' <<<"$deps")"
  ! grep -q "$build" <<<"$deps" || fail "$program loads from the build folder: $deps"
  if grep -q libkv_host <<<"$deps"; then
    grep -q "libkv_host.so => $root" <<<"$deps" || fail "$program: libkv_host not the installed one"
  fi
}

run_installed() {
  local root=$1 prefix=$2 kv="$1$2/bin/kvvalmo" out e
  export HOME=$scratch/home
  mkdir -p "$HOME"
  libraries_resolve "$root" "$kv"
  libraries_resolve "$root" "$root$prefix/bin/kvcfg"
  bash "$here/run_paths.sh" "$root$prefix" "$kv" --version >"$scratch/run.log" 2>&1 ||
    fail "$(cat "$scratch/run.log")"
  out=$("$kv" --version)
  [[ $out == "kvvalmo $version ("* ]] || fail "kvvalmo --version said: $out"
  out=$("$root$prefix/bin/kvcfg" 2>&1 || true)
  [[ $out == *"usage: kvcfg"* ]] || fail "kvcfg said: $out"

  local folder=$HOME/.local/share/kvvalmo
  # Started from a folder holding a libstdc++.so.6 that is no library: the host, its plug-ins
  # and the reader library take nothing from there.
  mkdir -p "$scratch/caller"
  printf 'not a library\n' >"$scratch/caller/libstdc++.so.6"
  for e in "${examples[@]}"; do
    (cd "$scratch/caller" && "$kv" --headless --script "$e" >"$scratch/run.log" 2>&1) ||
      fail "$e failed on the installed host: $(cat "$scratch/run.log")"
  done
  [ -f "$folder/kvValmo.ini" ] || fail "the first start made no host folder in $folder"
  [ "$(readlink "$folder/Plugins/libkv52r280Cal.so")" = "$root$prefix/lib/kvvalmo/libkv52r280Cal.so" ] ||
    fail "Plugins/libkv52r280Cal.so does not link to the installed plug-in"
  # What the first start made; the runs' own files (the record store) are the host's business.
  (cd "$folder" && ls -ld . && find Plugins ! -type l -exec ls -ld {} +) | no_shared_writes

  # The user's settings survive the next start, found through XDG_DATA_HOME as well.
  printf '[Bench]\nEdited=yes\n' >>"$folder/kvValmo.ini"
  chmod go-w "$folder/kvValmo.ini"
  XDG_DATA_HOME=$HOME/.local/share "$kv" --headless --script "${examples[0]}" >"$scratch/run.log" 2>&1 ||
    fail "the second start failed: $(cat "$scratch/run.log")"
  grep -q '^Edited=yes' "$folder/kvValmo.ini" || fail "the second start wrote over kvValmo.ini"

  # --host-folder wins: the default folder is then not made.
  XDG_DATA_HOME=$scratch/elsewhere "$kv" --host-folder "$folder" --headless \
    --script "${examples[0]}" >/dev/null 2>&1 || fail "--host-folder $folder failed"
  [ ! -e "$scratch/elsewhere" ] || fail "--host-folder still made the default folder"

  simulated_node "$root" "$prefix"

  touch "$scratch/plain"
  out=$(XDG_DATA_HOME=$scratch/plain "$kv" --headless --script "${examples[0]}" 2>&1) && e=0 || e=$?
  [ "$e" = 1 ] || fail "an unmakeable host folder ended with $e, not 1"
  [ "$out" = "kvvalmo: cannot make the host folder $scratch/plain/kvvalmo: Not a directory" ] ||
    fail "an unmakeable host folder said: $out"
}

# The installed simulator behind /dev/i2c-N, read with Debian's i2cget through the installed shim.
simulated_node() {
  local root=$1 prefix=$2 socket=$scratch/gauge.sock pid out i
  [ -x /usr/sbin/i2cget ] || fail "/usr/sbin/i2cget is missing: the installed node cannot be tried (apt-get install i2c-tools)"
  libraries_resolve "$root" "$root$prefix/bin/kvsimd"
  "$root$prefix/bin/kvsimd" --socket "$socket" --quiet 2>"$scratch/simd.log" &
  pid=$!
  for i in $(seq 100); do
    "$root$prefix/bin/kvsimd" --socket "$socket" --ask "sim status" >/dev/null 2>&1 && break
    sleep 0.05
  done
  out=$(LD_PRELOAD=$root$prefix/lib/kvvalmo/libkvi2cshim.so KV_I2C_BUS=4 KV_I2C_SOCKET=$socket \
    /usr/sbin/i2cget -y 4 0x55 0x08 w 2>&1) || true
  kill "$pid"
  wait "$pid" || true
  [ "$out" = 0x0ed8 ] || fail "i2cget through the installed shim said: $out ($(cat "$scratch/simd.log"))"
}

# Not one error or warning from lintian; an override in the package names its reason.
lintian_clean() {
  local package=$1 said
  said=$(lintian --fail-on none --tag-display-limit 0 "$package" 2>&1) || fail "lintian could not run: $said"
  ! grep -E '^[EW]: ' <<<"$said" || fail "lintian finds fault with the package: $said"
}

deb() {
  need appstreamcli checked appstream
  need lintian checked lintian
  need dpkg installed dpkg
  need dpkg-deb built dpkg
  need dpkg-shlibdeps built dpkg-dev
  need cpack built cmake
  # cpack brings the build up to date first; under the caller's umask, so that the build's own
  # files stay as a build makes them.
  (umask "$caller_umask" && cmake --build "$build" --target preinstall >"$scratch/build.log" 2>&1) ||
    fail "the build could not be brought up to date: $(tail -20 "$scratch/build.log")"
  (cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1) ||
    fail "cpack failed: $(cat "$scratch/cpack.log")"
  local package
  package=$(ls "$scratch"/out/kvvalmo_"$version"_*.deb 2>/dev/null) || fail "cpack made no kvvalmo_${version}_*.deb"
  [ "$(dpkg-deb -f "$package" Package)" = kvvalmo ] || fail "the package is not named kvvalmo"
  [ "$(dpkg-deb -f "$package" Version)" = "$version" ] || fail "the package's version is not $version"
  [[ $(dpkg-deb -f "$package" Maintainer) != *@localhost* ]] ||
    fail "the package's maintainer is $(dpkg-deb -f "$package" Maintainer)"
  lintian_clean "$package"
  [[ $(dpkg-deb -f "$package" Depends) == *libqt6widgets6* ]] ||
    fail "the package does not depend on Qt: $(dpkg-deb -f "$package" Depends)"
  [[ $(dpkg-deb -f "$package" Depends) == *libsigrok4* ]] ||
    fail "the package does not depend on libsigrok: $(dpkg-deb -f "$package" Depends)"
  dpkg-deb -c "$package" | no_shared_writes
  [ "$(dpkg-deb -I "$package" conffiles)" = /etc/default/kvvalmo-dashboard ] ||
    fail "the dashboard's settings are no conffile: $(dpkg-deb -I "$package" conffiles 2>&1)"
  ! dpkg-deb -c "$package" | awk '$2 != "root/root"' | grep -q . || fail "files not owned by root"

  # A root of its own, with its own package database; Qt and the rest are the machine's. The
  # root has no shell, so the package's scripts run outside it.
  local root=$scratch/root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status"
  local dpkg_root=(dpkg "--root=$root" --log=/dev/null --force-depends --force-not-root
    --force-script-chrootless)
  "${dpkg_root[@]}" -i "$package" >"$scratch/dpkg.log" 2>&1 || fail "dpkg -i failed: $(cat "$scratch/dpkg.log")"
  expect_files "$root" /usr
  named_docs_installed "$root" /usr
  run_installed "$root" /usr
  "${dpkg_root[@]}" -r kvvalmo >"$scratch/dpkg.log" 2>&1 || fail "dpkg -r failed: $(cat "$scratch/dpkg.log")"
  local left
  left=$(find "$root/usr" ! -type d 2>/dev/null || true)
  [ -z "$left" ] || fail "dpkg -r left: $left"
}

install_tree() {
  need appstreamcli checked appstream
  local root=$scratch/dest
  DESTDIR=$root cmake --install "$build" --prefix /opt/kvvalmo >"$scratch/install.log" 2>&1 ||
    fail "cmake --install failed: $(cat "$scratch/install.log")"
  expect_files "$root" /opt/kvvalmo
  named_docs_installed "$root" /opt/kvvalmo
  (cd "$root" && find . ! -type l -exec ls -ld {} +) | no_shared_writes
  run_installed "$root" /opt/kvvalmo
}

case "$mode" in
  deb) deb ;;
  install) install_tree ;;
  *) fail "unknown mode $mode" ;;
esac
echo "package test ($mode): installed, ran and removed"

#!/usr/bin/env bash
# No program or library of ours takes a library from the folder it is started in:
#   run_paths.sh TREE [PROGRAM ARG...]
# Every ELF program and library under TREE (CMake's own scratch folders aside) carries only
# run-path entries that are absolute or start at $ORIGIN: the loader reads an empty or relative
# entry against the working folder. Then each is resolved by the loader, and PROGRAM ARG... is
# run, from a folder holding a libstdc++.so.6 that is no library at all: were it looked at, the
# loader would stop on it.
set -euo pipefail
tree=$(realpath "$1")
shift

fail() {
  echo "run paths: $*" >&2
  exit 1
}
command -v readelf >/dev/null ||
  fail "readelf is missing, so the run paths cannot be read (apt-get install binutils)"
command -v ldd >/dev/null || fail "ldd is missing, so the loader cannot be asked (apt-get install libc-bin)"
[ -d "$tree" ] || fail "$tree is not a folder"

# Programs and shared objects; object files and static archives carry no run path.
elf_objects() {
  local f type
  while IFS= read -r -d '' f; do
    [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || continue
    type=$(readelf -h "$f" 2>/dev/null | awk '$1 == "Type:" { print $2 }')
    [ "$type" = EXEC ] || [ "$type" = DYN ] || continue
    printf '%s\n' "$f"
  done < <(find "$tree" \( -name CMakeFiles -o -name _CPack_Packages \) -prune -o -type f \
    \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) -print0)
}

run_paths() {
  readelf -d "$1" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*: \[\(.*\)\]$/\2/p'
}

# An empty or relative entry is read against the working folder.
names_working_folder() {
  local entry
  while IFS= read -r entry; do
    case $entry in
      /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
      *) return 0 ;;
    esac
  done < <(awk -F: '{ for (i = 1; i <= NF; ++i) print $i }' <<<"$1")
  return 1
}

mapfile -t objects < <(elf_objects)
[ "${#objects[@]}" -gt 0 ] || fail "no program or library found under $tree"

bad=()
for f in "${objects[@]}"; do
  while IFS= read -r path; do
    ! names_working_folder "$path" ||
      bad+=("$f: run path [$path] has an entry the loader reads against the working folder")
  done < <(run_paths "$f")
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
bait=$scratch/work
mkdir "$bait"
printf 'not a library\n' >"$bait/libstdc++.so.6"
for f in "${objects[@]}"; do
  out=$(cd "$bait" && ldd "$f" 2>&1) || true
  if grep -q -e "$bait" -e 'libstdc++.so.6: file too short' -e '=> \./' <<<"$out"; then
    bad+=("$f: the loader takes libstdc++.so.6 from the working folder: $(grep libstdc <<<"$out")")
  fi
done
if [ $# -gt 0 ]; then
  [[ $1 != */* ]] || set -- "$(realpath "$1")" "${@:2}"
  (cd "$bait" && "$@" >"$scratch/run.log" 2>&1) ||
    bad+=("$* from a folder holding libstdc++.so.6 ended with $?: $(cat "$scratch/run.log")")
fi

[ "${#bad[@]}" -eq 0 ] || fail "$(printf '%s\n' "${bad[@]}")"
echo "run paths: ${#objects[@]} programs and libraries take nothing from the working folder"

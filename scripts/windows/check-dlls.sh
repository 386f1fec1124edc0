#!/usr/bin/env bash
# Checks a Windows program folder (an unpacked package) for its DLLs: every
# DLL that a program, a Qt plugin or another DLL in it imports must be in the
# folder or part of Windows, and every DLL in the folder must be imported by
# something in it (Qt's plugins, loaded at run time, count as needed).
# Walks the import tables with stage_dlls.sh, searching only the folder.
#   check-dlls.sh FOLDER
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 FOLDER" >&2; exit 2; }
folder=$(cd "$1" && pwd)
walked=$(mktemp -d)
trap 'rm -rf "$walked"' EXIT

fail=0
mapfile -t roots < <(find "$folder" -maxdepth 1 -iname '*.exe'; find "$folder" -mindepth 2 -iname '*.dll')
((${#roots[@]})) || { echo "no programs in $folder" >&2; exit 1; }
for root in "${roots[@]}"; do
  if ! report=$("$(dirname "$0")/stage_dlls.sh" "$root" "$walked" "$folder" 2>&1); then
    printf '%s: %s\n' "${root#"$folder"/}" "$report" >&2
    fail=1
  fi
done
while read -r dll; do
  [ -e "$walked/$(basename "$dll")" ] || { echo "${dll#"$folder"/}: nothing in the folder loads it" >&2; fail=1; }
done < <(find "$folder" -maxdepth 1 -iname '*.dll')
((fail == 0)) || exit 1
echo "DLLs of $folder: $(find "$folder" -iname '*.dll' | wc -l) in the folder, all needed, none missing"

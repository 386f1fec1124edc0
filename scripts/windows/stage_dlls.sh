#!/usr/bin/env bash
# Copies a Windows program into a folder together with every DLL it loads,
# found by walking the import tables (x86_64-w64-mingw32-objdump -p) of the
# program and of each DLL in turn. A DLL is taken from the first search folder
# that holds it; one that is neither there nor part of Windows itself is an
# error, so a folder that would not start on a clean PC never goes out.
#   stage_dlls.sh PROGRAM.exe DEST_DIR SEARCH_DIR...
# Run again with another program and the same DEST_DIR to stage it beside.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 PROGRAM.exe DEST_DIR [SEARCH_DIR...]" >&2; exit 2; }
program=$1 dest=$2; shift 2
search=("$@")
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}

# DLLs every Windows 10 and 11 installation has (compared in lower case).
windows_dll() {
  case "$1" in
    api-ms-win-*|ext-ms-win-*) return 0 ;;
    kernel32.dll|kernelbase.dll|ntdll.dll|user32.dll|gdi32.dll|advapi32.dll|shell32.dll|\
    ole32.dll|oleaut32.dll|shlwapi.dll|comdlg32.dll|comctl32.dll|ws2_32.dll|wsock32.dll|\
    crypt32.dll|secur32.dll|bcrypt.dll|ncrypt.dll|msvcrt.dll|ucrtbase.dll|rpcrt4.dll|\
    iphlpapi.dll|wldap32.dll|normaliz.dll|imm32.dll|winmm.dll|version.dll|userenv.dll|\
    netapi32.dll|mpr.dll|setupapi.dll|dwmapi.dll|uxtheme.dll|shcore.dll|dwrite.dll|\
    d2d1.dll|d3d9.dll|d3d11.dll|d3d12.dll|dxgi.dll|opengl32.dll|wtsapi32.dll|authz.dll|\
    winspool.drv|dnsapi.dll|cfgmgr32.dll|propsys.dll|dbghelp.dll|psapi.dll|powrprof.dll)
      return 0 ;;
  esac
  return 1
}

imports() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r'; }

mkdir -p "$dest"
cp -f "$program" "$dest/"
queue=("$dest/$(basename "$program")")
missing=()
while ((${#queue[@]})); do
  file=${queue[0]}; queue=("${queue[@]:1}")
  while read -r name; do
    [ -n "$name" ] || continue
    lower=${name,,}
    windows_dll "$lower" && continue
    # Already staged (file names on Windows ignore case).
    [ -n "$(find "$dest" -maxdepth 1 -iname "$name" -print -quit)" ] && continue
    found=
    for dir in "${search[@]}"; do
      found=$(find "$dir" -maxdepth 1 -iname "$name" -print -quit 2>/dev/null)
      [ -n "$found" ] && break
    done
    if [ -z "$found" ]; then
      missing+=("$name (needed by $(basename "$file"))")
      continue
    fi
    cp -f "$found" "$dest/"
    queue+=("$dest/$(basename "$found")")
  done < <(imports "$file")
done
if ((${#missing[@]})); then
  printf 'not staged and not part of Windows: %s\n' "${missing[@]}" >&2
  exit 1
fi
echo "staged $(basename "$program") with $(find "$dest" -maxdepth 1 -iname '*.dll' | wc -l) DLLs in $dest" >&2

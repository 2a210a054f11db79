#!/usr/bin/env bash
# Checks the built stub: a 32-bit GUI program, its manifest and icon embedded, and no import
# other than the system's known DLLs, which are always loaded from the system folder (it is
# linked statically, and comctl32 is loaded at run time by its full path, so no DLL planted
# beside a downloaded stub is loaded in its place).
set -u
stub="$1"
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; else echo "ok: $1"; fi; }

kind=$(file -b "$stub")
check "PE32 GUI Intel 80386 ($kind)" '[[ "$kind" == PE32\ executable\ \(GUI\)\ Intel\ 80386* ]]'

dump=$(i686-w64-mingw32-objdump -p "$stub")
imports=$(grep -oP 'DLL Name: \K\S+' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u)
allowed="advapi32.dll gdi32.dll kernel32.dll msvcrt.dll user32.dll"
for dll in $imports; do
    check "import $dll is a known DLL" '[[ " $allowed " == *" $dll "* ]]'
done
check "imports kernel32.dll" 'grep -qx kernel32.dll <<<"$imports"'

check "manifest asks for administrator rights" 'grep -aq "requireAdministrator" "$stub"'
check "manifest declares Windows 7" 'grep -aq "35138b9a-5d96-4fbd-8e2d-a2440225f93a" "$stub"'
check "manifest declares Windows Vista" 'grep -aq "e2011457-1546-43c5-a5fe-008deee3d3f0" "$stub"'
resources=$(i686-w64-mingw32-objdump -s -j .rsrc "$stub" | wc -l)
check "resource section present" '[ "$resources" -gt 10 ]'

exit $fail

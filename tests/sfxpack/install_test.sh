#!/usr/bin/env bash
# sfxpack as installed: `cmake --install` into a scratch prefix and the Debian package, each
# packing with its own files alone: no --stub, and keys only from the packager.
# usage: install_test.sh BUILD_TREE KEY_FOLDER
set -u
tree="$1" keys="$2"
. "$(cd "$(dirname "$0")" && pwd)/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
empty_slot() {  # empty_slot STUB: one key slot, all its keys zero
    python3 - "$1" <<'PY'
import sys
image = open(sys.argv[1], "rb").read()
at = image.find(b"QELsetupKeySlot2")
assert at >= 0 and image.find(b"QELsetupKeySlot2", at + 1) < 0
keys = image[at + 16:at + 16 + 4 * 404 + 4 + 4 * 64]  # DSA keys, policy, P-256 keys
assert len(keys) == 4 * 404 + 4 + 4 * 64 and not any(keys)
PY
}
printf 'setup program' > setup.exe
printf 'a file' > notes.txt

# Packs with what one install holds and checks the result: PREFIX is where it went.
packs_with() {
    local prefix="$1" sfxpack="$1/bin/sfxpack"
    check "$prefix: sfxpack --version answers" "$sfxpack" --version
    for arch in x86 x64; do
        check "$prefix: the $arch stub is installed" test -f "$prefix/share/sfxstub/$arch/sfxstub.exe"
        check "$prefix: with an empty key slot" empty_slot "$prefix/share/sfxstub/$arch/sfxstub.exe"
    done
    rm -f own.exe given.exe
    "$sfxpack" create --allow-test-keys --main setup.exe --file notes.txt \
    --key "$keys/test-private-1.pem" \
        -o own.exe >out.txt 2>err.txt
    check "$prefix: create without --stub" test -s own.exe
    check "$prefix: says which stub it took" grep -qF "using the installed 32-bit stub $prefix/share/sfxstub/x86/sfxstub.exe" err.txt
    check "$prefix: and that the key's public half went into it" grep -q "key slot is empty" err.txt
    check "$prefix: its package verifies" "$sfxpack" verify own.exe
    check "$prefix: the installed stub is left empty" empty_slot "$prefix/share/sfxstub/x86/sfxstub.exe"
    check "$prefix: the 64-bit stub with --public-keys" "$sfxpack" create --allow-test-keys \
        --stub "$prefix/share/sfxstub/x64/sfxstub.exe" --public-keys "$keys" --main setup.exe \
        --key "$keys/test-private-2.pem" -o given.exe
    check "$prefix: verifies against those keys" "$sfxpack" verify --keys "$keys" given.exe
}

check "cmake --install into a scratch prefix" cmake --install "$tree" --prefix "$work/prefix"
packs_with "$work/prefix"

# The Debian package: what it holds, what it needs, and that it works where it unpacks.
check "cpack makes the Debian package" cpack --config "$tree/CPackConfig.cmake" -B "$work/deb"
deb=$(ls "$work"/deb/sfxpack_*.deb 2>/dev/null | head -1)
check "named as Debian names it" test -n "$deb"
if [ -n "$deb" ]; then
    for library in 'libcrypto++' libdeflate0; do
        check "it depends on $library, which sfxpack links" \
            bash -c "dpkg-deb -f '$deb' Depends | grep -q '$library'"
    done
    check "it holds /usr/bin/sfxpack" bash -c "dpkg-deb -c '$deb' | grep -q '\./usr/bin/sfxpack$'"
    dpkg-deb -x "$deb" root
    packs_with "$work/root/usr"
fi

finish install

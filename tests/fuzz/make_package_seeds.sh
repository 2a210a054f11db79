#!/usr/bin/env bash
# Writes the whole-package fuzzer's seeds with the real sfxpack: tiny packages signed with a
# test key, and closed by digest blocks (which let mutations of binary bytes pass the check).
# usage: make_package_seeds.sh SFXPACK STUB KEY_FOLDER CORPUS_FOLDER
# (STUB: a real stub, or a stand-in from sfx_make_test_stub; a small one keeps seeds small.)
set -euo pipefail
sfxpack="$1" stub="$2" keys="$3" out="$4/package"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cp "$stub" "$work/stub.exe"
printf 'main program bytes, main program bytes\n' > "$work/setup.exe"
printf 'a listed file\n' > "$work/readme.txt"
printf 'x' > "$work/one.ini"
common=(--stub "$work/stub.exe" --main "$work/setup.exe" --file "$work/readme.txt"
        --method lzma --file "$work/one.ini" --command-line '/q %CMDLINE%' --name Seed --time 1)
"$sfxpack" create --allow-test-keys "${common[@]}" \
    --key "$keys/test-private-1.pem" -o "$out/signed" >/dev/null
"$sfxpack" create --allow-test-keys "${common[@]}" --digest-block -o "$out/digest" >/dev/null 2>&1
"$sfxpack" create --allow-test-keys --stub "$work/stub.exe" --main "$work/setup.exe" \
    --digest-block --time 1 \
    -o "$out/digest-main-only" >/dev/null 2>&1

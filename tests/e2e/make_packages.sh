#!/usr/bin/env bash
# Makes the packages the end-to-end runs use, with the real sfxpack.
# usage: make_packages.sh SFXPACK STUB CHILD KEY_FOLDER OUT_FOLDER
set -euo pipefail
sfxpack="$1" stub="$2" child="$3" keys="$4" out="$5"
rm -rf "$out"
mkdir -p "$out/input"
cp "$child" "$out/input/sfx_test_child.exe"
seq 1 3000 > "$out/input/readme.txt"
printf 'stored as it is\n' > "$out/input/data.bin"
# Files of the names the stub writes from its resources: the resources replace them.
# sfxpack refuses those names, so they are packed under others and the directory of good.exe
# is edited to list them so, as a package made elsewhere could.
printf 'not the real one' > "$out/input/instui.dl_"
printf 'not the real one' > "$out/input/qelPromoTool.ex_"
# Package files that open the edition gate, and one that alone does not.
printf 'part' > "$out/input/part-prg-core.qpk"
printf 'product' > "$out/input/prod-eda.qpk"
# In the layout of earlier packages: every listed file lies in the working folder as stored.
common=(--stub "$stub" --as-stored-records --method lzma --main "$out/input/sfx_test_child.exe"
        --method zlib --file "$out/input/readme.txt" --method stored --file "$out/input/data.bin"
        --command-line '/from-package %CMDLINE%' --name 'E2E Setup' --time 1700000000)
edit="$(dirname "$0")/edit_package.py"
"$sfxpack" create --allow-test-keys "${common[@]}" --file "$out/input/instui.dl_" \
    --file "$out/input/qelPromoTool.ex_" \
    --key "$keys/test-private-1.pem" -o "$out/good-as-made.exe" >/dev/null
python3 "$edit" rename "$out/good-as-made.exe" "$out/good-one-name.exe" "$keys/test-private-1.pem" \
    instui.dl_ instui.dll
python3 "$edit" rename "$out/good-one-name.exe" "$out/good.exe" "$keys/test-private-1.pem" \
    qelPromoTool.ex_ qelPromoTool.exe
rm "$out/good-as-made.exe" "$out/good-one-name.exe"
"$sfxpack" create --allow-test-keys "${common[@]}" --file "$out/input/part-prg-core.qpk" \
    --file "$out/input/prod-eda.qpk" \
    --key "$keys/test-private-1.pem" -o "$out/edition.exe" >/dev/null
"$sfxpack" create --allow-test-keys "${common[@]}" --file "$out/input/prod-eda.qpk" \
    --key "$keys/test-private-1.pem" -o "$out/no-part-program.exe" >/dev/null
"$sfxpack" create --allow-test-keys "${common[@]}" \
    --digest-block -o "$out/digest.exe" >/dev/null 2>&1
# A stub as installed, with an empty key slot, given a new key by sfxpack: the package's copy
# trusts that key alone.
python3 "$(dirname "$0")/../../cmake/clear_key_slot.py" "$stub" "$out/key-less-stub.exe"
"$sfxpack" keygen "$out/own.pem" "$out/own.pub.pem" >/dev/null
"$sfxpack" create --allow-test-keys "${common[@]}" --stub "$out/key-less-stub.exe" \
    --key "$out/own.pem" \
    -o "$out/own-keys.exe" >/dev/null 2>&1
# Names with accents and blanks, and an empty file: the stub's copies must equal what
# sfxpack extract writes, and sfxpack extract --unpack must give back the inputs.
mkdir "$out/names"
printf 'Gr\xc3\xbc\xc3\x9fe aus K\xc3\xb6ln\n' > "$out/names/café menü.txt"
: > "$out/names/empty file.txt"
seq 1 2000 > "$out/names/Ünïcödé naïve.log"
"$sfxpack" create --allow-test-keys --stub "$stub" --as-stored-records --method lzma \
    --main "$out/input/sfx_test_child.exe" --method zlib --file "$out/names/café menü.txt" --file "$out/names/empty file.txt" \
    --method stored --file "$out/names/Ünïcödé naïve.log" --time 1700000000 \
    --key "$keys/test-private-1.pem" -o "$out/names.exe" >/dev/null
"$sfxpack" extract "$out/names.exe" "$out/names-extracted" >/dev/null
"$sfxpack" extract --unpack "$out/names.exe" "$out/names-unpacked" >/dev/null
for f in "$out/names"/*; do
    cmp "$f" "$out/names-unpacked/$(basename "$f")"
done
# Trees whose folders and files are named in several scripts, given as users give them: the
# stub makes the folders and unpacks the zlib and the LZMA files, so the setup program finds
# the original bytes under each path, and the empty folders, one a folder of empty folders.
mkdir -p "$out/tree-zlib/café/Ελληνικά" "$out/tree-zlib/Кириллица" "$out/tree-zlib/café/vide/encore" \
    "$out/tree-lzma/日本語/文書" "$out/tree-lzma/naïve/Ωμέγα" "$out/tree-lzma/empty folder"
printf 'Gr\xc3\xbc\xc3\x9fe\n' > "$out/tree-zlib/café/Ελληνικά/κείμενο.txt"
seq 1 3000 > "$out/tree-zlib/Кириллица/файл.log"
: > "$out/tree-zlib/Кириллица/пустой.txt"
head -c 70000 "$child" > "$out/tree-lzma/日本語/文書/データ.bin"
seq 1 500 > "$out/tree-lzma/naïve/Ωμέγα/конец.txt"
"$sfxpack" create --allow-test-keys --stub "$stub" --method lzma \
    --main "$out/input/sfx_test_child.exe" \
    --method zlib --folder "$out/tree-zlib" --method lzma --folder "$out/tree-lzma" \
    --time 1700000000 --key "$keys/test-private-1.pem" -o "$out/trees.exe" >/dev/null
"$sfxpack" list --json "$out/trees.exe" | python3 -c "
import json, sys
listing = json.load(sys.stdin)
entries = listing['entries']
assert len(entries) == 5 and all(e['unpack'] for e in entries), entries
assert listing['empty_folders'] == ['café/vide/encore', 'empty folder'], listing"

# A tree packed solid: the files of one kind share a block, zlib in one tree and LZMA in the
# other, in folders and names of several scripts, an empty file among them. The same tree as a
# stub that reads "NAME" and "PTRL" alone would see it.
mkdir -p "$out/solid-zlib/文書" "$out/solid-zlib/Ελληνικά" "$out/solid-lzma/données"
for i in 1 2 3; do seq "$i" 4000 > "$out/solid-zlib/文書/ノート$i.txt"; done
printf 'Gr\xc3\xbc\xc3\x9fe\n' > "$out/solid-zlib/Ελληνικά/κείμενο.txt"
: > "$out/solid-zlib/Ελληνικά/κενό.txt"
head -c 30000 "$child" > "$out/solid-lzma/données/bibliothèque1.dll"
tail -c 50000 "$child" > "$out/solid-lzma/données/bibliothèque2.dll"
seq 1 700 > "$out/solid-lzma/journal.log"
seq 5 900 > "$out/solid-lzma/données/trace.log"
"$sfxpack" create --allow-test-keys --stub "$stub" --method lzma \
    --main "$out/input/sfx_test_child.exe" \
    --method zlib --folder "$out/solid-zlib" --method lzma --folder "$out/solid-lzma" \
    --time 1700000000 --key "$keys/test-private-1.pem" -o "$out/solid.exe" >/dev/null
"$sfxpack" list --json "$out/solid.exe" | python3 -c "
import json, sys
entries = json.load(sys.stdin)['entries']
assert len(entries) == 9 and len({e['offset'] for e in entries}) == 3, entries"
python3 "$edit" names-alone "$out/solid.exe" "$out/solid-names-alone.exe" "$keys/test-private-1.pem"

# The solid tree again, every file and the main program packed with zstd; and a package of one
# small zstd file whose record is changed in each way a reader must refuse (and, as a
# control, once in a way it must accept), signed again so that only the record is at fault.
"$sfxpack" create --allow-test-keys --stub "$stub" --method zstd \
    --main "$out/input/sfx_test_child.exe" \
    --folder "$out/solid-zlib" --folder "$out/solid-lzma" \
    --time 1700000000 --key "$keys/test-private-1.pem" -o "$out/zstd.exe" >/dev/null
"$sfxpack" list --json "$out/zstd.exe" | python3 -c "
import json, sys
entries = json.load(sys.stdin)['entries']
assert len(entries) == 9 and all(e['method'] == 'zstd' for e in entries), entries"
seq 1 3000 > "$out/input/frames.txt"
"$sfxpack" create --allow-test-keys --stub "$stub" --method lzma \
    --main "$out/input/sfx_test_child.exe" \
    --method zstd --file "$out/input/frames.txt" --time 1700000000 \
    --key "$keys/test-private-1.pem" -o "$out/zstd-one.exe" >/dev/null
for kind in cut changed-byte window-16m window-8m record-longer frame-declares-more trailing \
    unknown-magic; do
    python3 "$edit" record "$out/zstd-one.exe" "$out/zstd-$kind.exe" "$keys/test-private-1.pem" \
        frames.txt "$kind"
done

# tamper SOURCE TARGET: a copy with one byte of the signed range changed, in the middle of
# the packed files.
tamper() {
    python3 -c "
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
data[len(data) - 200] ^= 0x55  # changed, whatever it was
open(sys.argv[2], 'wb').write(data)" "$1" "$2"
}
# Neither --command-line nor --name: the user's switches reach the main program, and the
# stored name is the package's file name.
"$sfxpack" create --allow-test-keys --stub "$stub" --method lzma \
    --main "$out/input/sfx_test_child.exe" --time 1700000000 --key "$keys/test-private-1.pem" \
    -o "$out/Product Setup.exe" 2>/dev/null >/dev/null
tamper "$out/good.exe" "$out/tampered.exe"
"$sfxpack" verify "$out/good.exe" >/dev/null
! "$sfxpack" verify "$out/tampered.exe" >/dev/null

# Packages closed by a P-256 signature: the built-in slot trusts the four test keys.
"$sfxpack" create --allow-test-keys "${common[@]}" \
    --key "$keys/test-p256-private-1.pem" -o "$out/modern.exe" >/dev/null
"$sfxpack" create --allow-test-keys "${common[@]}" --key "$keys/test-p256-private-1.pem" \
    --modern-only -o "$out/modern-only.exe" >/dev/null
# A copy that trusts two P-256 keys and nothing else, signed with the second: a vendor
# rolling from one key to the next.
mkdir "$out/two-keys"
cp "$keys/p256-public-0.pem" "$keys/p256-public-1.pem" "$out/two-keys/"
"$sfxpack" create --allow-test-keys "${common[@]}" --public-keys "$out/two-keys" \
    --key "$keys/test-p256-private-1.pem" -o "$out/second-key.exe" >/dev/null
# Signed through a signing command that counts its calls: one call, for the closing block;
# the blocks behind the stub's image and each record hold zeros, which the stub never checks.
openssl pkey -in "$keys/test-p256-private-1.pem" -pubout -out "$out/signer.pub.pem" 2>/dev/null
: > "$out/signer-calls.txt"
"$sfxpack" create --stub "$stub" --method lzma --main "$out/input/sfx_test_child.exe" \
    --method zlib --file "$out/input/readme.txt" --method stored --file "$out/input/data.bin" \
    --command-line '/from-package %CMDLINE%' --name 'E2E Setup' --time 1700000000 \
    --allow-test-keys --public-key "$out/signer.pub.pem" \
    --sign-command "echo call >> '$out/signer-calls.txt'; openssl pkeyutl -sign -inkey '$keys/test-p256-private-1.pem'" \
    -o "$out/signed-once.exe" >/dev/null
[ "$(wc -l < "$out/signer-calls.txt")" = 1 ]
tamper "$out/modern.exe" "$out/modern-tampered.exe"
python3 "$edit" key-id "$out/modern.exe" "$out/unknown-key.exe" 0123456789abcdef
# What sfxpack refuses to make: a modern-only stub closed by DSA, and by a digest block.
python3 "$edit" modern-only "$out/good.exe" "$out/flag-only.exe"
python3 "$edit" resign-dsa "$out/flag-only.exe" "$out/modern-only-dsa.exe" "$keys/test-private-1.pem"
python3 "$edit" modern-only "$out/digest.exe" "$out/modern-only-digest.exe"
rm "$out/flag-only.exe"
for package in modern modern-only second-key signed-once; do
    "$sfxpack" verify "$out/$package.exe" >/dev/null
done
for package in modern-tampered unknown-key modern-only-dsa modern-only-digest; do
    ! "$sfxpack" verify "$out/$package.exe" >/dev/null
done
# Without the flag, the DSA signature made again verifies: only the flag refuses it.
python3 "$edit" resign-dsa "$out/good.exe" "$out/resigned.exe" "$keys/test-private-1.pem"
"$sfxpack" verify "$out/resigned.exe" >/dev/null
rm "$out/resigned.exe"
# The vendor's icon and version in the package's copy of the stub: an icon of two bitmap
# images (16 and 32 pixels, drawn here), version strings given one by one and in a file.
python3 - "$out/vendor.ico" <<'PY'
import struct, sys
images = []
for side, colour in ((16, b"\x20\xa0\x20\xff"), (32, b"\xe0\x60\x20\xff")):
    pixels = b"".join(colour if (x + y) % 5 else b"\0\0\0\0" for y in range(side) for x in range(side))
    mask = bytes((side + 31) // 32 * 4 * side)
    header = struct.pack("<IiiHHIIiiII", 40, side, 2 * side, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    images.append((side, header + pixels + mask))
ico = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for side, image in images:
    ico += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
    offset += len(image)
open(sys.argv[1], "wb").write(ico + b"".join(image for _, image in images))
PY
printf '# what Explorer shows\nFileDescription=Example Product Setup\nCompanyName=Exemple Soci\xc3\xa9t\xc3\xa9\n' \
    > "$out/input/version.txt"
"$sfxpack" create "${common[@]}" --icon "$out/vendor.ico" --version-info "ProductName=Example Product" \
    --version-info ProductVersion=4.3 --version-info FileVersion=4.3.2.1 \
    --version-info "LegalCopyright=© 2026 Exemple Société" --version-info-file "$out/input/version.txt" \
    --key "$keys/test-p256-private-1.pem" --allow-test-keys -o "$out/vendor.exe" >/dev/null
"$sfxpack" verify "$out/vendor.exe" >/dev/null
echo "packages made in $out"

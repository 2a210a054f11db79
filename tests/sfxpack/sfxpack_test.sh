#!/usr/bin/env bash
# sfxpack as a release engineer runs it: keys, create, verify, list, extract, and the
# errors a mistyped command meets. Stubs are stand-ins made by sfx_make_test_stub: a minimal
# PE image with a key slot, since this tree builds no Windows program.
# usage: sfxpack_test.sh SFXPACK MAKE_TEST_STUB KEY_FOLDER
set -u
sfxpack="$1" make_stub="$2" keys="$3"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$make_stub" stub.exe  # the test keys
mkdir in
head -c 200000 /dev/urandom > in/setup.exe
seq 1 5000 > in/readme.txt
printf 'x' > in/one.ini
create() { "$sfxpack" create --allow-test-keys --stub stub.exe --main in/setup.exe \
    --method lzma --file in/readme.txt \
    --method stored --file in/one.ini --command-line '/q %CMDLINE%' --name 'Test Setup' "$@"; }

for command in keygen create verify list extract; do
    check "$command --help" "$sfxpack" "$command" --help
done
check "no command is a usage error" exits 2 "$sfxpack"
check "--version" exits 0 "$sfxpack" --version
check "--version names the program and a version" grep -qE '^sfxpack [0-9]+\.[0-9]+\.[0-9]+$' out.txt

# Keys made by keygen are standard PEM files that OpenSSL reads, and sign packages. This part
# takes the old kind, DSA; P-256 keys, the default, follow further down.
check "keygen --type dsa" "$sfxpack" keygen --type dsa k.pem k.pub.pem
check "openssl reads it as a DSA key" bash -c "openssl pkey -in k.pem -text -noout | grep -q '^Q:'"
check "openssl reads the private key" openssl pkey -in k.pem -noout
check "openssl reads the public key" openssl pkey -pubin -in k.pub.pem -noout
check "private key is for its owner only" test "$(stat -c %a k.pem)" = 600
check "keygen never overwrites" exits 1 "$sfxpack" keygen k.pem other.pem
check "keygen refuses one path given twice" exits 2 "$sfxpack" keygen k2.pem ./k2.pem
check "and writes nothing" test ! -e k2.pem

# The keys of the stub decide: a stub built with the product's keys, and one with the test keys.
mkdir product-keys
for i in 0 1 2 3; do cp k.pub.pem "product-keys/public-$i.pem"; done
"$make_stub" product-stub.exe product-keys
check "create with the product's key and stub" create --stub product-stub.exe --key k.pem -o own.exe
check "verify checks against the stub inside" exits 0 "$sfxpack" verify own.exe
check "and says so" says "checked against the keys of the stub inside the package"
check "verify --keys checks against a folder" exits 0 "$sfxpack" verify --keys product-keys own.exe
check "and says so" says "checked against the keys in product-keys (--keys)"
check "other keys refuse it with 1006 (exit 238)" exits 238 "$sfxpack" verify --keys "$keys" own.exe
# A key the stub does not hold, or holds only where a raw block is never checked (key 3).
for key in k.pem "$keys/test-private-3.pem"; do
    check "a key the stub would refuse ($(basename "$key"))" exits 1 create --key "$key" -o e.exe
    check "is named as such" says "does not hold the public half of the signing key"
    check "and nothing is written" test ! -e e.exe
done
check "key 2 is one the stub tries" create --key "$keys/test-private-2.pem" -o key2.exe
check "its package verifies" "$sfxpack" verify key2.exe

# A stub's keys can come with the package: --public-keys writes them into the package's copy
# of the stub, and a stub with an empty slot (as installed) takes the public half of --key.
cp stub.exe stub-before.exe
check "--public-keys writes the product's keys into the copy" \
    create --public-keys product-keys --key k.pem -o given.exe
check "its package verifies" exits 0 "$sfxpack" verify given.exe
check "against the keys written" exits 0 "$sfxpack" verify --keys product-keys given.exe
check "and the stub's own file is left as it was" cmp stub.exe stub-before.exe
mkdir no-keys
check "a --public-keys folder without keys is refused" exits 1 create --public-keys no-keys --key k.pem -o e.exe
check "said in words" says "holds none of public-0.pem .. public-3.pem"
check "a --public-keys folder that is not there is refused" exits 1 create --public-keys missing-keys --key k.pem -o e.exe
check "said in words" says "missing-keys: no such folder (--public-keys)"
"$make_stub" empty-stub.exe --empty
check "an empty slot takes the key's public half" exits 0 create --stub empty-stub.exe --key k.pem -o filled.exe
check "and says so" says "the stub's key slot is empty"
json_check_key() { "$sfxpack" verify --json "$1" | python3 -c "import json, sys; assert json.load(sys.stdin)['key'] == $2"; }
check "as its key 1" json_check_key filled.exe 1
check "an empty slot with a digest block stays empty" create --stub empty-stub.exe --digest-block -o empty-digest.exe
check "and the digest block verifies" exits 0 "$sfxpack" verify empty-digest.exe

# Only sfxstub stubs are packed.
check "a text file is no stub" exits 1 create --stub in/readme.txt --key "$keys/test-private-1.pem" -o e.exe
check "said in words" says "is not an sfxstub stub"
check "a missing stub" exits 1 create --stub missing.exe --key "$keys/test-private-1.pem" -o e.exe
check "said in words" says "missing.exe: cannot be read: code 2 (no such file)"
check "nothing is written" test ! -e e.exe

# The built-in test keys: verify, list, extract.
check "create" create --key "$keys/test-private-1.pem" --time 1700000000 -o a.exe
check "verify" "$sfxpack" verify a.exe
"$sfxpack" list a.exe > list.txt
check "list takes no --keys: it checks no signature" exits 2 "$sfxpack" list --keys "$keys" a.exe
check "and names the option" says 'unknown option "--keys"'
check "list says it checks no signature" grep -q 'not checked by list' list.txt
check "list names the files" grep -q 'lzma, unpacked  readme.txt$' list.txt
check "list shows the stored ranges" grep -q '2023-11-14 22:13:20  stored  *one.ini$' list.txt
check "list shows the command line" grep -q 'command line:  /q %CMDLINE%' list.txt
check "the main program is not listed unless asked" bash -c "! grep -q setup.exe list.txt"
mkdir x
check "extract" "$sfxpack" extract a.exe x
check "main program unpacked" cmp x/corvane.setup in/setup.exe
check "stored file as it was" cmp x/one.ini in/one.ini
check "packed file unpacked, as the stub unpacks it" cmp x/readme.txt in/readme.txt
check "entry time kept" test "$(stat -c %Y x/readme.txt)" = 1700000000
check "in the earlier layout (--as-stored-records)" create --as-stored-records --key "$keys/test-private-1.pem" \
    --time 1700000000 -o a-stored.exe
check "extract" "$sfxpack" extract a-stored.exe x-stored
check "packed file stays packed" bash -c "head -c 16 x-stored/readme.txt | grep -q QELsetupFPkgFil3"
check "extract --unpack" "$sfxpack" extract --unpack a.exe y
check "packed file unpacked" cmp y/readme.txt in/readme.txt
# LZMA is packed as it is read: a file of some megabytes, half words and half noise, crosses
# many of the encoder's reads and comes back whole.
{ seq 1 300000; head -c 1500000 /dev/urandom; seq 1 100000; } > in/mixed.bin
check "create --method lzma of a few megabytes" "$sfxpack" create --allow-test-keys \
    --stub stub.exe --main in/setup.exe \
    --method lzma --file in/mixed.bin --key "$keys/test-private-1.pem" -o mixed.exe
check "extract --unpack gives it back" "$sfxpack" extract --unpack mixed.exe mixed-out
check "byte for byte" cmp mixed-out/mixed.bin in/mixed.bin
check "and the main program too" cmp mixed-out/corvane.setup in/setup.exe

# Answers for scripts: one JSON document each, read here by a real JSON parser.
json_check() {  # json_check DESCRIPTION PYTHON_ASSERTION COMMAND...: the output parses and holds
    local what="$1" assertion="$2"
    shift 2
    "$@" >out.json 2>err.txt
    check "$what" python3 -c "import json; d = json.load(open('out.json')); assert $assertion, d"
}
json_check "list --json" "d['name'] == 'Test Setup' and d['signature_checked'] is False and \
[(e['name'], e['method']) for e in d['entries']] == [('readme.txt', 'lzma'), ('one.ini', 'stored')] \
and d['entries'][1]['time'] == 1700000000 and d['entries'][1]['size'] == 1" \
    "$sfxpack" list --json a.exe
json_check "list --json --content-digest" "len(d['content_digest']) == 32" \
    "$sfxpack" list --json --content-digest a.exe

# zstd: the main program, and a file of two frames (8 MiB each, the last shorter), which zstd's
# own tool reads as such from the record's body and gives back.
{ seq 1 200000; head -c $((7 << 20)) /dev/urandom; seq 1 100000; } > in/frames.bin
check "create --method zstd of a file of two frames" "$sfxpack" create --allow-test-keys \
    --stub stub.exe \
    --method zstd --main in/setup.exe --file in/frames.bin --key "$keys/test-private-1.pem" \
    -o frames.exe
json_check "list --json names the method zstd" \
    "[(e['name'], e['method'], e['unpack']) for e in d['entries']] == [('frames.bin', 'zstd', True)]" \
    "$sfxpack" list --json frames.exe
python3 -c "
import json, struct, sys
entry = json.load(open('out.json'))['entries'][0]
data = open('frames.exe', 'rb').read()[entry['offset']:]
packed = struct.unpack('<I', data[20:24])[0]
open('frames.zst', 'wb').write(data[24:24 + packed])"
check "its record's body is two zstd frames" bash -c "zstd -lv frames.zst | grep -q '^# Zstandard Frames: 2$'"
check "that zstd unpacks" bash -c "zstd -dc frames.zst | cmp - in/frames.bin"
check "the package verifies (zstd)" "$sfxpack" verify frames.exe
check "extract --unpack gives the file back (zstd)" "$sfxpack" extract --unpack frames.exe frames-out
check "byte for byte (zstd)" cmp frames-out/frames.bin in/frames.bin
check "and the main program (zstd)" cmp frames-out/corvane.setup in/setup.exe
# --level sets the zstd level, and nothing else.
check "create --level 1" "$sfxpack" create --allow-test-keys --stub stub.exe --method zstd \
    --main in/setup.exe \
    --file in/readme.txt --level 1 --key "$keys/test-private-1.pem" -o level1.exe
check "packs the same files to other bytes" bash -c "! cmp -s level1.exe frames.exe"
check "that extract gives back" "$sfxpack" extract --unpack level1.exe level1-out
check "byte for byte (--level 1)" cmp level1-out/readme.txt in/readme.txt
for value in 0 23 -1 +2 ' 2' two ''; do
    check "--level '$value' is a usage error" exits 2 "$sfxpack" create --allow-test-keys \
    --stub stub.exe \
        --method zstd --main in/setup.exe --level "$value" --key "$keys/test-private-1.pem" -o e.exe
    check "said in words ('$value')" says "--level takes a zstd level from 1 to 22"
done
check "--level without a zstd file is a usage error" exits 2 "$sfxpack" create \
    --allow-test-keys --stub stub.exe \
    --method lzma --main in/setup.exe --level 5 --key "$keys/test-private-1.pem" -o e.exe
check "said in words" says "--level sets the level of zstd files, and no file is packed with zstd"
check "and nothing is written" test ! -e e.exe

# Solid blocks, the default: the files of one kind share a record, listed one after another,
# each with its slice of the block's unpacked bytes; verify checks the package as before.
mkdir -p solid/docs
seq 1 3000 > solid/a.txt
seq 2 4000 > solid/docs/B.TXT
: > solid/empty.txt
head -c 3000 /dev/urandom > solid/c.bin
size() { stat -c %s "solid/$1"; }
for method in lzma zstd; do
    check "create a solid package ($method)" "$sfxpack" create --allow-test-keys \
    --stub stub.exe --main in/setup.exe \
        --method $method --folder solid --key "$keys/test-private-1.pem" --time 1700000000 \
        -o solid-$method.exe
    json_check "list --json: one block of the .txt files, in order, tiled by their slices ($method)" \
        "[(e['path'], e['slice']) for e in d['entries']] == [ \
('a.txt', {'start': 0, 'length': $(size a.txt)}), \
('docs/B.TXT', {'start': $(size a.txt), 'length': $(size docs/B.TXT)}), \
('empty.txt', {'start': $(($(size a.txt) + $(size docs/B.TXT))), 'length': 0}), ('c.bin', None)] \
and len({(e['offset'], e['size']) for e in d['entries'][:3]}) == 1 \
and all(e['method'] == '$method' and e['unpack'] for e in d['entries'])" \
        "$sfxpack" list --json solid-$method.exe
    "$sfxpack" list solid-$method.exe > list.txt
    check "list says which files come from a block, and how much of it ($method)" \
        grep -q " $(size docs/B.TXT)  *[0-9.]*%  .*  $method, unpacked from a solid block  docs/B.TXT$" list.txt
    check "and which do not ($method)" grep -q "$method, unpacked  *c.bin$" list.txt
    check "the solid package verifies ($method)" "$sfxpack" verify solid-$method.exe
    check "and extracts ($method)" "$sfxpack" extract solid-$method.exe solid-$method-out
    for f in a.txt docs/B.TXT empty.txt c.bin; do
        check "$f from it ($method)" cmp "solid/$f" "solid-$method-out/$f"
    done
    check "with its time ($method)" test "$(stat -c %Y solid-$method-out/docs/B.TXT)" = 1700000000
done
check "--as-stored-records makes no block" "$sfxpack" create --allow-test-keys --stub stub.exe \
    --main in/setup.exe \
    --method lzma --folder solid --key "$keys/test-private-1.pem" --as-stored-records -o solid-not.exe
json_check "list --json shows no slice" "all(e['slice'] is None for e in d['entries'])" \
    "$sfxpack" list --json solid-not.exe
# What does not pack (noise, a block of it too) is stored as it is, with LZMA, zlib and zstd;
# text stays packed. list says so, and the package verifies and extracts.
mkdir -p noise/images
head -c 200000 /dev/urandom > noise/photo.webp
head -c 100000 /dev/urandom > noise/images/a.png
head -c 100000 /dev/urandom > noise/images/b.png
seq 1 30000 > noise/notes.txt
for method in lzma zlib zstd; do
    check "create $method of noise and text" "$sfxpack" create --allow-test-keys \
    --stub stub.exe --main in/setup.exe \
        --method $method --folder noise --key "$keys/test-private-1.pem" -o noise-$method.exe
    json_check "list --json: the noise stored, not unpacked; the text $method" \
        "[(e['path'], e['method'], e['unpack'], e['slice']) for e in d['entries']] == [ \
('images/a.png', 'stored', False, None), ('images/b.png', 'stored', False, None), \
('notes.txt', '$method', True, None), ('photo.webp', 'stored', False, None)] \
and [e['size'] for e in d['entries'][:2]] == [100000, 100000]" "$sfxpack" list --json noise-$method.exe
    "$sfxpack" list noise-$method.exe > list.txt
    check "list says stored ($method)" grep -q ' 100.0%  .*  stored  *photo.webp$' list.txt
    check "the package verifies ($method)" "$sfxpack" verify noise-$method.exe
    check "and extracts ($method)" "$sfxpack" extract noise-$method.exe noise-$method-out
    for f in photo.webp images/a.png images/b.png notes.txt; do
        check "$f ($method)" cmp "noise/$f" "noise-$method-out/$f"
    done
done
json_check "verify --json, valid" "d['valid'] and d['code'] == 0 and d['keys'] == 'stub' and \
d['block']['kind'] == 'raw' and d['key'] == 1 and d['authenticode'] == {'present': False}" \
    "$sfxpack" verify --json a.exe
json_check "verify --json, key 2" "d['key'] == 2" "$sfxpack" verify --json key2.exe
json_check "verify --json, other keys" "not d['valid'] and d['code'] == 1006 and \
d['keys'] == 'folder' and d['key'] is None and 'cannot be opened' in d['meaning']" \
    "$sfxpack" verify --json --keys "$keys" own.exe

# The main program's record listed under a name that says what it is.
check "--main-entry lists the record" create --key "$keys/test-private-1.pem" --main-entry setup.record -o m.exe
check "under that name" bash -c "'$sfxpack' list m.exe | grep -q 'zlib  *setup.record$'"
check "a runnable-looking name is refused" exits 1 create --key "$keys/test-private-1.pem" --main-entry setup.exe -o e.exe
check "said in words" says "not a program"

# Same inputs, same bytes: the signatures' nonces are derived, not drawn.
check "create again" create --key "$keys/test-private-1.pem" --time 1700000000 -o b.exe
check "gives the same bytes" cmp a.exe b.exe
check "content digests agree" test "$("$sfxpack" list --content-digest a.exe | tail -1)" = \
    "$("$sfxpack" list --content-digest b.exe | tail -1)"
# SOURCE_DATE_EPOCH caps the stored times, so files' own times do not spoil a rebuild.
touch -d '2030-01-01' in/readme.txt
check "SOURCE_DATE_EPOCH" env SOURCE_DATE_EPOCH=1600000000 bash -c \
    "$(declare -f create); sfxpack='$sfxpack'; create --key '$keys/test-private-1.pem' -o e1.exe"
touch -d '2031-01-01' in/readme.txt
check "and again, the files touched since" env SOURCE_DATE_EPOCH=1600000000 bash -c \
    "$(declare -f create); sfxpack='$sfxpack'; create --key '$keys/test-private-1.pem' -o e2.exe"
check "gives the same bytes" cmp e1.exe e2.exe
check "with the times capped" bash -c "'$sfxpack' list e1.exe | grep -q '2020-09-13 12:26:40 .* readme.txt$'"
# --time gives every file one time, and an earlier SOURCE_DATE_EPOCH caps that one too.
for epoch in 1600000000 1800000000; do
    check "--time 1700000000 with SOURCE_DATE_EPOCH=$epoch" env SOURCE_DATE_EPOCH=$epoch bash -c \
        "$(declare -f create); sfxpack='$sfxpack'; create --key '$keys/test-private-1.pem' --time 1700000000 -o t$epoch.exe"
    json_check "stores the earlier of the two" \
        "[e['time'] for e in d['entries']] == [min($epoch, 1700000000)] * 2" "$sfxpack" list --json t$epoch.exe
done
check "a SOURCE_DATE_EPOCH that is no number is refused" exits 1 env SOURCE_DATE_EPOCH=soon \
    "$sfxpack" create --allow-test-keys --stub stub.exe --main in/setup.exe \
    --key "$keys/test-private-1.pem" -o e3.exe
check "said in words" says "SOURCE_DATE_EPOCH=soon: not a number"

# A digest block is allowed, with a warning, and verifies.
check "digest block" create --digest-block -o d.exe
create --digest-block -o d2.exe 2>err.txt >/dev/null
check "digest block warns" grep -q 'digest block covers only' err.txt
check "digest block warns it cannot be signed for Windows" grep -q 'cannot be signed with Authenticode' err.txt
check "digest block verifies" "$sfxpack" verify d.exe

# Signing for Windows comes after packing: a stub that carries a certificate table already
# is refused, and verify says whether a package carries one.
python3 - <<'PY'
import struct
image = bytearray(open("stub.exe", "rb").read())
struct.pack_into("<II", image, 0x80 + 24 + 128, len(image), 16)
open("signed-stub.exe", "wb").write(bytes(image) + b"\0" * 16)
PY
check "a stub signed for Windows is refused" exits 1 "$sfxpack" create --allow-test-keys \
    --stub signed-stub.exe \
    --main in/setup.exe --key "$keys/test-private-1.pem" -o s.exe
check "it says to sign the package instead" says 'signed with Authenticode already'
check "and leaves no package" test ! -e s.exe
check "verify says there is no Authenticode signature" exits 0 "$sfxpack" verify a.exe
check "in words" says 'no Authenticode signature'
# A certificate table planted as a signing tool appends one: verify reports where it is.
python3 - <<'PY'
import struct
data = bytearray(open("a.exe", "rb").read())
header = struct.unpack_from("<I", data, 0x3C)[0]
wide = struct.unpack_from("<H", data, header + 24)[0] == 0x20B
data += b"\0" * (-len(data) % 8)
table, size = len(data), 1048
data += struct.pack("<IHH", size, 0x0200, 0x0002) + b"\x5A" * (size - 8)
struct.pack_into("<II", data, header + 24 + (144 if wide else 128), table, size)
open("planted.exe", "wb").write(data)
open("planted.txt", "w").write("%d %d\n" % (table, size))
PY
read -r table_offset table_size < planted.txt
json_check "verify --json reports the planted certificate table's offset and size" \
    "d['valid'] and d['authenticode'] == {'present': True, 'offset': $table_offset, \
'size': $table_size, 'checked': False}" "$sfxpack" verify --json planted.exe

# The vendor's icon and version go into the package's copy of the stub, before it is signed.
# The stand-in takes them once it has the headers a linker writes (alignments and sizes); a
# bad icon or version string is refused with its reason, and nothing is written.
python3 - <<'PY'
import struct
image = bytearray(open("stub.exe", "rb").read())
optional = 0x80 + 24
struct.pack_into("<II", image, optional + 32, 0x1000, 0x200)  # section and file alignment
struct.pack_into("<II", image, optional + 56, 0x2000, 0x200)  # image and headers' sizes
open("linked-stub.exe", "wb").write(image)
pixels = b"\x20\xa0\x20\xff" * 256 + bytes(4 * 16)
bitmap = struct.pack("<IiiHHIIiiII", 40, 16, 32, 1, 32, 0, len(pixels), 0, 0, 0, 0) + pixels
icon = struct.pack("<HHHBBBBHHII", 0, 1, 1, 16, 16, 0, 0, 1, 32, len(bitmap), 22) + bitmap
open("vendor.ico", "wb").write(icon)
open("cut.ico", "wb").write(icon[:-1])
open("cursor.ico", "wb").write(icon[:2] + b"\x02" + icon[3:])
PY
printf '# as Explorer shows it\r\nProductName=Test Product\r\n\r\nFileVersion=1.2.3.4\r\n' > version.txt
cp linked-stub.exe linked-stub.orig
vendor() { create --stub "${vendor_stub:-linked-stub.exe}" --key "$keys/test-p256-private-1.pem" --allow-test-keys "$@"; }
check "create --icon --version-info --version-info-file" vendor --icon vendor.ico \
    --version-info 'CompanyName=Exemple Société' --version-info-file version.txt -o vendor.exe
check "its package verifies" "$sfxpack" verify vendor.exe
check "made again, the same bytes" vendor --icon vendor.ico \
    --version-info 'CompanyName=Exemple Société' --version-info-file version.txt -o vendor2.exe
check "byte for byte" cmp vendor.exe vendor2.exe
check "the copy holds the icon and the version strings" python3 -c "
data = open('vendor.exe', 'rb').read()
assert open('vendor.ico', 'rb').read()[22:] in data
for text in ('Test Product', 'Exemple Société', '1.2.3.4'):
    assert text.encode('utf-16-le') in data, text
assert b'.rsrc2' in data[:0x200]"
check "the stub's own file is not changed" cmp linked-stub.exe linked-stub.orig
while IFS='|' read -r what args message; do
    # shellcheck disable=SC2086  # the arguments split as written
    check "refused: $what" exits 1 vendor $args -o refused.exe
    check "  says: $message" says "$message"
    check "  and nothing is written" test ! -e refused.exe
done <<'TABLE'
an icon cut short|--icon cut.ico|cut.ico: image 1 of 1 runs past the file's end
a cursor|--icon cursor.ico|cursor.ico: is a cursor, not an icon
no icon at all|--icon version.txt|version.txt: is no icon: it does not begin with an icon directory
an unknown key|--version-info Version=1|--version-info: "Version" is no version key
a bad version number|--version-info FileVersion=1.2.x|is no version number: one to four numbers
a key given twice|--version-info ProductName=A --version-info-file version.txt|version.txt: line 2: ProductName is given twice
TABLE
vendor_stub=stub.exe check "a stub without alignments is refused" exits 1 vendor --icon vendor.ico -o refused.exe
check "  says why" says "stub.exe: its headers give no section alignment"
check "  and nothing is written" test ! -e refused.exe

# Names the stub could not write on Windows are refused, naming the file and the reason (the
# table is shared with sfxpack.exe's test).
mkdir names
while IFS=$'\t' read -r name reason; do
    rm -rf names/*
    printf 'data' > "names/$name"
    check "name [$name] is refused" exits 1 create --key "$keys/test-private-1.pem" --file "names/$name" -o e.exe
    check "because $reason" says "$reason"
done < <(grep -v '^#' "$here/windows_names.tsv")
rm -rf names/*
printf 'data' > "names/$(printf 'tab\there')"
check "a control character is refused" exits 1 create --key "$keys/test-private-1.pem" --folder names -o e.exe
check "said in words" says "a control character"
check "no package was left" test ! -e e.exe

# --folder takes the whole tree: every file under its path in the folder, in the order of the
# UTF-8 paths, names in any script; each packed file is one the stub unpacks, a stored one is
# not, and an empty folder is carried as such.
mkdir -p tree/café/Ελληνικά tree/Кириллица "tree/日本語/文書" "tree/empty folder/inside"
printf 'top' > tree/top.txt
printf 'Gr\xc3\xbc\xc3\x9fe' > "tree/café/Ελληνικά/κείμενο.txt"
seq 1 900 > tree/Кириллица/файл.log
seq 1 90 > "tree/日本語/文書/データ.bin"
check "a tree in several scripts is packed" create --key "$keys/test-private-1.pem" \
    --method zlib --folder tree -o tree.exe
json_check "list --json gives each path, in the order of the UTF-8 paths, each unpacked" \
    "[(e['path'], e['unpack'], e['method']) for e in d['entries']] == [('readme.txt', True, 'lzma'), \
('one.ini', False, 'stored'), ('café/Ελληνικά/κείμενο.txt', True, 'zlib'), ('top.txt', True, 'zlib'), \
('Кириллица/файл.log', True, 'zlib'), ('日本語/文書/データ.bin', True, 'zlib')]" \
    "$sfxpack" list --json tree.exe
check "list shows the paths" exits 0 "$sfxpack" list tree.exe
check "among them one in Cyrillic" grep -qF "Кириллица/файл.log" out.txt
check "and that the stub unpacks it" grep -qF "zlib, unpacked" out.txt
json_check "list --json names the empty folder" "d['empty_folders'] == ['empty folder/inside']" \
    "$sfxpack" list --json tree.exe

# list shows the size each file will have and its ratio, and puts the path last: names of any
# width or direction leave the columns before them straight, as Python's Unicode tables measure
# them. A stored file is its length at 100%, an empty one has no ratio, and the files of a solid
# block share the block's ratio.
mkdir -p widths/日本語 widths/한국어
printf 'plain text' > widths/plain.txt
seq 1 2000 > "widths/日本語/データ.txt"
seq 1 3000 > "widths/한국어/파일.log"
printf 'accents' > "widths/$(printf 'cafe\xcc\x81 menu\xcc\x88').txt"
printf 'arabic' > "widths/ملف.txt"
printf 'hebrew' > "widths/קובץ.ini"
printf 'a box' > "widths/📦 box.dat"
: > widths/empty.cfg
head -c 100000 /dev/urandom > widths/noise.bin
check "create a package of names in many scripts" create --allow-test-keys \
    --key "$keys/test-private-1.pem" --method lzma --folder widths -o widths.exe
"$sfxpack" list widths.exe > widths.txt
"$sfxpack" list --json widths.exe > widths.json
check "list and list --json of it" test -s widths.txt -a -s widths.json
list_sizes() {  # list_sizes: widths.txt against widths.json, the files and Python's widths
    python3 - "$@" <<'PY'
import json, os, unicodedata
def width(text):
    return sum(0 if unicodedata.category(c) in ("Mn", "Me", "Cf") else
               2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)
def source(path):
    return {"readme.txt": "in/readme.txt", "one.ini": "in/one.ini"}.get(path, "widths/" + path)
entries = json.load(open("widths.json"))["entries"]
lines = open("widths.txt", encoding="utf-8").read().splitlines()
head = next(i for i, line in enumerate(lines) if line.split()[:1] == ["offset"])
headings = lines[head]
starts = [width(headings[:headings.index(h)]) for h in ("time", "method", "path")]
block = {}
for entry, line in zip(entries, lines[head + 1:]):
    path = entry["path"]
    assert line.endswith("  " + path), (line, path)
    cells = line[:-len(path)].split()
    # the columns before the path end, and the path starts, where the headings' do
    assert [width(line[:line.index(cells[4])]), width(line[:line.rindex(cells[6])]),
            width(line[:-len(path)])] == starts, line
    offset, packed, size, ratio = cells[:4]
    assert (int(offset), int(packed)) == (entry["offset"], entry["size"]), line
    assert int(size) == entry["unpacked_size"] == os.path.getsize(source(path)), line
    if entry["ratio"] is None:
        assert ratio == "-" and entry["unpacked_size"] == 0, line
    elif ratio == ">999%":  # a few bytes in a record of 24 and more
        assert entry["ratio"] >= 10, line
    else:
        assert ratio.endswith("%") and abs(float(ratio[:-1]) - 100 * entry["ratio"]) < 0.06, line
    if not entry["unpack"]:
        assert entry["ratio"] == 1.0, line
    if entry["slice"]:
        block.setdefault(entry["offset"], []).append(entry)
assert len(lines) > head + len(entries)
assert block, "no solid block"
for files in block.values():
    unpacked = sum(e["slice"]["length"] for e in files)
    assert all(abs(e["ratio"] - e["size"] / unpacked) < 0.00006 for e in files), files
kinds = {os.path.splitext(e["path"])[1]: e for e in entries}
assert kinds[".cfg"]["ratio"] is None and kinds[".bin"]["ratio"] == 1.0, kinds
PY
}
check "sizes, ratios and straight columns, names in many scripts" list_sizes
check "a note says whose the block's ratio is" grep -q "shows the block's offset, packed length and ratio" widths.txt

# --as-stored-records keeps the earlier layout: of flat 8-bit names, the directory holds no
# path and no unpacking, as earlier packages did; a path that needs it is carried still.
directory() {  # directory PACKAGE [BYTES]: the chunk names of the package's directory, and
    # whether it holds BYTES (a Python bytes literal)
    python3 - "$@" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
trailer = data.rfind(b"QELsetupSelfExt2") - 4
offset = struct.unpack_from("<I", data, trailer)[0]
packed = struct.unpack_from("<I", data, offset + 20)[0]
directory = zlib.decompress(data[offset + 24:offset + 24 + packed])
print(" ".join(name.decode() for name in (b"NAME", b"PATH", b"UNPK") if name in directory))
if len(sys.argv) > 2:
    print(eval(sys.argv[2]) in directory)
PY
}
check "the usual layout names paths and unpacking" test "$(directory tree.exe)" = "NAME PATH UNPK"
# An earlier stub reads the name alone: '?' for what 8-bit text cannot say makes it refuse it.
check "beside a path, the name has '\\' and '?' for characters beyond 8-bit text" \
    test "$(directory tree.exe "b'caf\\xe9\\\\????????\\\\???????.txt'" | tail -1)" = True
check "--as-stored-records of flat 8-bit names" create --as-stored-records \
    --key "$keys/test-private-1.pem" -o stored-layout.exe
check "has no path and no unpacking in its directory" test "$(directory stored-layout.exe)" = "NAME"
json_check "and list says each lies there as stored" \
    "[(e['name'], e['path'], e['unpack']) for e in d['entries']] == [('readme.txt', 'readme.txt', False), \
('one.ini', 'one.ini', False)]" "$sfxpack" list --json stored-layout.exe
check "--as-stored-records of a tree" create --as-stored-records --key "$keys/test-private-1.pem" \
    --folder tree -o stored-tree.exe
check "carries the paths, unpacking none" test "$(directory stored-tree.exe)" = "NAME PATH"

# What the stub could not write, or would write elsewhere than asked, is refused, naming the
# file, and nothing is written: a link below the folder (never followed), names that Windows
# takes for one, and the names the stub writes itself at the top of its folder.
refused_tree() {  # refused_tree DESCRIPTION WORDS: --folder tree2 is refused so, writing nothing
    check "$1 is refused" exits 1 create --key "$keys/test-private-1.pem" --folder tree2 -o e.exe
    check "said in words ($2)" says "$2"
    check "in one line" test "$(wc -l < err.txt)" = 1
    check "and nothing is written" test ! -e e.exe
    rm -rf tree2
}
printf 'secret' > outside.txt
mkdir -p tree2/sub && ln -s ../../outside.txt tree2/sub/link.txt
refused_tree "a link to a file outside" "tree2/sub/link.txt: is a link, which sfxpack does not follow"
mkdir -p tree2 && ln -s .. tree2/up
refused_tree "a link to a folder above" "tree2/up: is a link"
mkdir -p tree2/Docs tree2/docs && printf 'a' > tree2/Docs/a.txt && printf 'b' > tree2/docs/b.txt
refused_tree "two folders that differ in case" "differ only in case, which Windows does not tell apart"
mkdir -p tree2/Sub && printf 'a' > tree2/Sub/a.txt && printf 'b' > tree2/SUB
refused_tree "a file and a folder of one name" "would be one name on Windows"
mkdir -p tree2 && printf 'a' > tree2/Ωμέγα.txt && printf 'b' > tree2/ωμέγα.txt
refused_tree "Greek names that differ in case" "differ only in case"
for own in instui.dll QELPROMOTOOL.EXE setup.pkg Corvane.Setup; do
    mkdir -p tree2 && printf 'x' > "tree2/$own"
    refused_tree "the stub's own name $own at the top" "the name $own is the stub's own"
done
mkdir -p tree2/sub && printf 'x' > tree2/sub/instui.dll
check "below the top, the name is free" create --key "$keys/test-private-1.pem" --folder tree2 -o deep.exe
rm -rf tree2
mkdir -p "tree2/$(printf 'a%.0s' $(seq 1 120))" && printf 'x' > "tree2/$(printf 'a%.0s' $(seq 1 120))/$(printf 'b%.0s' $(seq 1 120))"
refused_tree "a path longer than 240 bytes" "longer than the 240 bytes (UTF-8) the stub takes"
mkdir -p "tree2/$(seq -s / 1 32)" && printf 'x' > "tree2/$(seq -s / 1 32)/f"
refused_tree "a path of 33 parts" "more than 32 parts"
mkdir -p tree2/nul && printf 'x' > tree2/nul/a.txt
refused_tree "a device name as a folder" "a device name that Windows reserves"
check "a name beyond 8-bit text stays refused for --main-entry" \
    exits 1 create --key "$keys/test-private-1.pem" --main-entry 日本.record -o e.exe
check "said in words" says "outside the 8-bit names a package can store"

# Every problem of a tree at once: their count under the folder given, then one line each,
# the first 20 of them, and nothing written.
mkdir -p tree3/sub tree3/Docs tree3/docs
printf 'x' > tree3/nul.txt && printf 'x' > "tree3/sub/a|b" && printf 'x' > tree3/fine.txt
printf 'a' > tree3/Docs/a.txt && printf 'b' > tree3/docs/b.txt && ln -s ../../outside.txt tree3/sub/link
check "a tree of four problems is refused" exits 1 create --allow-test-keys \
    --key "$keys/test-private-1.pem" --folder tree3 -o e.exe
check "with their count, under the folder" says "sfxpack: tree3: 4 problems:"
check "a line each" test "$(wc -l < err.txt)" = 5
check "the link among them" says "  tree3/sub/link: is a link, which sfxpack does not follow"
check "and the case" says "  tree3/docs/b.txt: its folder docs and the folder Docs differ only in case"
check "and nothing is written" test ! -e e.exe
mkdir tree4 && for i in $(seq 10 34); do printf 'x' > "tree4/com$((i % 10)).$i"; done
check "a tree of 25 problems is refused" exits 1 create --allow-test-keys \
    --key "$keys/test-private-1.pem" --folder tree4 -o e.exe
check "showing the first 20" says "sfxpack: tree4: 25 problems, the first 20:"
check "a line each" test "$(wc -l < err.txt)" = 21
rm -rf tree3 tree4

# Empty folders are carried ("FOLD"), the deepest of a folder of empty folders: a tree of them
# alone gives a package that list shows them in, extract makes them and verify takes.
mkdir -p folders/logs "folders/cache/日本語/深い"
check "a tree of empty folders alone is packed" create --allow-test-keys \
    --key "$keys/test-private-1.pem" --folder folders -o folders.exe
json_check "list --json names them, in the order of their paths" \
    "d['empty_folders'] == ['cache/日本語/深い', 'logs']" "$sfxpack" list --json folders.exe
check "list shows them" exits 0 "$sfxpack" list folders.exe
check "each on a line of its own kind" says "  cache/日本語/深い/  (empty folder)"
check "verify takes the package" exits 0 "$sfxpack" verify folders.exe
check "extract makes them" exits 0 "$sfxpack" extract folders.exe folders-out
check "and counts them" says "extracted 2 files, 2 empty folders and the main program"
check "the deepest" test -d "folders-out/cache/日本語/深い"
check "and the other" test -d folders-out/logs
check "the directory holds FOLD" test "$(directory folders.exe "b'FOLD'" | tail -1)" = True
check "a package without empty folders holds none" \
    test "$(directory stored-layout.exe "b'FOLD'" | tail -1)" = False

# Accented names, blanks and an empty file, through extract --unpack in any locale.
mkdir accents
printf 'Gr\xc3\xbc\xc3\x9fe' > "accents/café menü.txt"
: > "accents/empty file.txt"
seq 1 800 > "accents/Ünïcödé naïve.log"
check "accented names are packed" create --key "$keys/test-private-1.pem" --method zlib --folder accents -o accents.exe
for locale in C C.UTF-8; do
    rm -rf "unpacked-$locale"
    check "extract --unpack in the $locale locale" env LC_ALL=$locale "$sfxpack" extract --unpack accents.exe "unpacked-$locale"
    for f in accents/*; do
        check "$(basename "$f") ($locale)" cmp "$f" "unpacked-$locale/$(basename "$f")"
    done
done

# extract makes its folder whole or not at all, and writes through no symbolic link.
mkdir full && printf 'x' > full/keep
check "a folder that holds files is refused" exits 1 "$sfxpack" extract a.exe full
check "said in words" says "exists and is not an empty folder"
check "and left as it was" test "$(ls full)" = keep
mkdir empty-target
check "an empty folder is filled" "$sfxpack" extract a.exe empty-target
check "with everything" test -f empty-target/corvane.setup -a -f empty-target/readme.txt
mkdir elsewhere && ln -s elsewhere link-target
check "a symbolic link as FOLDER is refused" exits 1 "$sfxpack" extract a.exe link-target
check "said in words" says "is a symbolic link"
check "nothing written through it" test -z "$(ls elsewhere)"
# A failure after the staging folder is made removes it: a stored file that looks like a
# packed record but is damaged cannot be unpacked.
mkdir damaged
printf 'QELsetupFPkgFile\x05\x00\x00\x00\x09\x00\x00\x00not zlib!' > damaged/record.bin
check "a package with a damaged record stored" create --key "$keys/test-private-1.pem" \
    --method stored --file damaged/record.bin -o damaged.exe
check "extract --unpack of it fails" exits 1 "$sfxpack" extract --unpack damaged.exe unpacked-damaged
check "naming the record" says "record.bin: cannot be unpacked"
check "and leaves no folder" test ! -e unpacked-damaged
check "nor a staging folder" test -z "$(ls | grep partial)"

# Damage anywhere in the signed range is refused, in words, and nothing is extracted.
python3 -c "
data = bytearray(open('a.exe', 'rb').read())
data[3000] ^= 0x55  # changed, whatever it was
open('bad.exe', 'wb').write(data)"
check "tampered: verify exits 238 (1006)" exits 238 "$sfxpack" verify bad.exe
check "with the code's meaning" says "code 1006 (the package cannot be opened"
check "tampered: extract refuses" exits 238 "$sfxpack" extract bad.exe z
check "tampered: no folder is made" test ! -e z
check "a missing package is said to be missing" exits 1 "$sfxpack" verify missing.exe
check "in words" says "missing.exe: cannot be read: code 2 (no such file)"
check "list of a missing package too" exits 1 "$sfxpack" list missing.exe
check "in words" says "cannot be read: code 2 (no such file)"

# Limits are checked before anything is read: a sparse file of 2.1 GiB.
truncate -s 2200M huge.bin
check "an input of 2 GiB or more is refused" exits 1 create --key "$keys/test-private-1.pem" --method stored --file huge.bin -o e.exe
check "said in words" says "huge.bin: is 2 GiB or larger"
rm huge.bin
# The limit is 2^31 - 1 bytes, for a file and the package alike, and what the stub and the
# stored files take is known before anything is packed.
truncate -s 2147483648 two-gib.bin
truncate -s 2147483647 most.bin
check "a file of 2^31 bytes to pack is refused" exits 1 create --allow-test-keys \
    --key "$keys/test-private-1.pem" --method zlib --file two-gib.bin -o e.exe
check "said in words" says "two-gib.bin: is 2 GiB or larger (2,147,483,648 bytes): a package and every file in it hold at most 2,147,483,647 bytes"
check "a stored file of 2^31 - 1 bytes leaves no room for the stub" exits 1 create --allow-test-keys \
    --key "$keys/test-private-1.pem" --method stored --file most.bin -o e.exe
check "said before anything is packed" says "the package would take at least 2,147,4"
check "naming the stored file" says "(the largest most.bin, 2,147,483,647 bytes)"
check "and the limit" says "more than the 2,147,483,647 bytes a package can hold"
check "nothing is written" test ! -e e.exe
# A packed file of 2^31 - 1 bytes passes every check: it fails here only at the signing
# command, which for the layout of --as-stored-records signs the stub's block before anything
# is packed.
openssl pkey -in "$keys/test-p256-private-1.pem" -pubout -out limit-signer.pub.pem 2>/dev/null
check "a file of 2^31 - 1 bytes to pack passes the checks" exits 1 create --allow-test-keys \
    --as-stored-records --public-key limit-signer.pub.pem --sign-command "cat >/dev/null; exit 4" \
    --method zlib --file most.bin -o e.exe
check "and meets the signing command" says "the signing command (--sign-command) exited with code 4"
rm two-gib.bin most.bin

# An interrupted create leaves no partial file behind; progress shows on a terminal. The
# interrupted commands run as jobs of their own (set -m), as from an interactive shell: a
# shell without job control starts background commands with SIGINT ignored.
set -m
head -c $((48 << 20)) /dev/urandom > in/large.bin
"$sfxpack" create --allow-test-keys --stub stub.exe --main in/setup.exe --method zlib \
    --file in/large.bin \
    --key "$keys/test-private-1.pem" -o i.exe >/dev/null 2>&1 &
creator=$!
for _ in $(seq 1 200); do
    ls i.exe.partial-* >/dev/null 2>&1 && break
    sleep 0.02
done
kill -INT $creator
wait $creator
check "an interrupted create ends by the signal" test $? -gt 128
check "and leaves no partial file" test -z "$(ls | grep partial)"
check "nor a package" test ! -e i.exe
# Packed files count as they are read, on the workers' threads.
check "create of a zlib file on a terminal" script -qefc "'$sfxpack' create --allow-test-keys --stub stub.exe --main in/setup.exe --method zlib --file in/large.bin --jobs 2 --key '$keys/test-private-1.pem' -o large.exe" progress.txt
check "shows progress to 100%" grep -q 'packing 100%' progress.txt
check "create on a terminal" script -qefc "'$sfxpack' create --allow-test-keys --stub stub.exe --main in/setup.exe --method stored --file in/large.bin --key '$keys/test-private-1.pem' -o large.exe" progress.txt
check "shows progress to 100%" grep -q 'packing 100%' progress.txt
check "and none when stderr is no terminal, only the summary line" bash -c "'$sfxpack' create --allow-test-keys --stub stub.exe --main in/setup.exe --method stored --file in/large.bin --key '$keys/test-private-1.pem' -o quiet.exe 2>&1 >/dev/null | grep -v '^sfxpack: quiet.exe: 2 files, ' | cmp -s - /dev/null"
# Each command that reads a package brings each of its lines to 100% (extract checks the
# package, then writes), on a terminal alone.
while IFS=: read -r command stages; do
    rm -rf large-out
    script -qefc "'$sfxpack' $command" progress.txt </dev/null >/dev/null
    for stage in $stages; do
        check "sfxpack $command shows $stage to 100%" grep -q "$stage 100%" progress.txt
    done
    rm -rf large-out
    check "sfxpack $command is quiet when stderr is no terminal" \
        bash -c "'$sfxpack' $command 2>&1 >/dev/null </dev/null | cmp -s - /dev/null"
done <<'EOF'
verify large.exe:verifying
verify --json large.exe:verifying
extract large.exe large-out:checking extracting
list --content-digest large.exe:reading
EOF

# A command stopped (SIGSTOP) once its partial output shows, and signalled only if that is
# still there, surely gets the signal while it writes; a run quicker than the look is tried
# again.
stopped_midway() {  # stopped_midway PID PARTIAL FINAL: true when PID stopped with PARTIAL there
    for _ in $(seq 1 100000); do
        [ -e "$2" ] || [ -e "$3" ] && break
    done
    kill -STOP "$1" 2>/dev/null
    [ -e "$2" ]
}
ended() {  # ended PID: the exit status of PID once it has ended (a stop the shell saw is no end)
    local status
    while :; do
        wait "$1"
        status=$?
        kill -0 "$1" 2>/dev/null || return $status
    done
}
signalled_midway() {  # signalled_midway SIGNAL FINAL COMMAND...: the exit status of COMMAND
    local signal="$1" final="$2" pid
    shift 2
    for _ in $(seq 1 50); do
        rm -rf "$final"
        "$@" >/dev/null 2>&1 &
        pid=$!
        if stopped_midway $pid "$final.partial-$pid" "$final"; then
            kill -"$signal" $pid
            kill -CONT $pid
            ended $pid
            return $?
        fi
        kill -CONT $pid 2>/dev/null
        ended $pid
    done
    return 255
}

# An interrupted extract leaves no staging folder behind.
signalled_midway INT xi "$sfxpack" extract large.exe xi
check "an interrupted extract ends by the signal" test $? -gt 128
check "and leaves no staging folder" test -z "$(ls | grep partial)"
check "nor the folder" test ! -e xi
# A stop signal ignored at the start (nohup) stays ignored: the work goes on and ends well.
signalled_midway HUP hup.exe bash -c "trap '' HUP && exec '$sfxpack' create --allow-test-keys --stub stub.exe \
    --main in/setup.exe --method stored --file in/large.bin --key '$keys/test-private-1.pem' -o hup.exe"
check "a create started with SIGHUP ignored goes on through a hangup" test $? = 0
check "and its package verifies" "$sfxpack" verify hup.exe
set +m

# A staging folder that a killed create left (its process gone) is removed by the next create
# to the same output, only the files a create makes in it; a folder of a process that runs,
# one that holds something else, other names, other outputs' and a link of such a name stay,
# and nothing is removed through the link.
true &
gone=$!
wait $gone
true &
gone2=$!
wait $gone2
mkdir "s.exe.partial-$gone" "s.exe.partial-$$" "s.exe.partial-0$gone" "t.exe.partial-$gone" \
    "s.exe.partial-$gone2.d" outside foreign
head -c 100000 /dev/urandom > "s.exe.partial-$gone/package"
touch "s.exe.partial-$gone/record-3" "s.exe.partial-$$/package" outside/package foreign/package
touch foreign/notes.txt
ln -s outside "s.exe.partial-$gone2"
check "create beside what killed runs left" create --key "$keys/test-private-1.pem" \
    --allow-test-keys -o s.exe
check "removes the folder of a process that has ended" test ! -e "s.exe.partial-$gone"
check "keeps the folder of a process that runs" test -e "s.exe.partial-$$/package"
check "keeps names a create does not give" test -d "s.exe.partial-0$gone" -a -d "s.exe.partial-$gone2.d"
check "keeps another output's" test -d "t.exe.partial-$gone"
check "keeps the link" test -L "s.exe.partial-$gone2"
check "and what it points to" test -e outside/package
mv foreign "s.exe.partial-$gone"
check "create again" create --key "$keys/test-private-1.pem" --allow-test-keys -o s.exe
check "keeps a folder that holds more than a create makes" test -e "s.exe.partial-$gone/notes.txt"
check "though the package in it is gone" test ! -e "s.exe.partial-$gone/package"
rm -rf s.exe.partial-* t.exe.partial-* outside

# P-256, the default kind. keygen's pair is what OpenSSL writes for such a key.
check "keygen makes a P-256 pair by default" exits 0 "$sfxpack" keygen p.pem p.pub.pem
check "and says so" says "(P-256)"
check "openssl reads it as a P-256 key" bash -c "openssl pkey -in p.pem -text -noout | grep -q 'ASN1 OID: prime256v1'"
check "openssl derives the same public key" bash -c "openssl pkey -in p.pem -pubout | cmp - p.pub.pem"
check "the P-256 private key is for its owner only" test "$(stat -c %a p.pem)" = 600
check "an unknown --type is a usage error" exits 2 "$sfxpack" keygen --type rsa r.pem r.pub.pem
check "and writes nothing" test ! -e r.pem
check "keygen --help names both kinds" bash -c "'$sfxpack' keygen --help | grep -q -- '--type p256' && '$sfxpack' keygen --help | grep -q -- '--type dsa'"
p_id=$(openssl pkey -pubin -in p.pub.pem -outform DER | sha256sum | cut -c1-16)

# A stub that trusts p.pem alone, in its third P-256 place.
mkdir p256-keys
cp p.pub.pem p256-keys/p256-public-2.pem
"$make_stub" p256-stub.exe p256-keys
pcreate() { create --stub p256-stub.exe --key p.pem --time 1700000000 "$@"; }
check "create with a P-256 key" pcreate -o p1.exe
json_check "verify accepts it: a P-256 block, its key ID and place" "d['valid'] and d['block']['kind'] == 'p256' and d['block']['key_id'] == '$p_id' and d['key'] == 2 and d['modern_only'] is False" "$sfxpack" verify --json p1.exe
"$sfxpack" verify p1.exe > verify.txt
check "verify says so in words" grep -q "P-256 signature block at offset .* (key ID $p_id)" verify.txt
check "and that the stub is not modern-only" grep -q 'the stub is not modern-only' verify.txt
check "the package ends in a P-256 block: version 1, seven zeros, the magic" python3 -c "
data = open('p1.exe', 'rb').read()
assert data[-16:] == bytes([1, 0, 0, 0, 0, 0, 0, 0]) + b'QELSigEC'"
json_check "list --json names the block and its key ID" "d['block'] == {'kind': 'p256', 'key_id': '$p_id'} and d['modern_only'] is False and d['signature_checked'] is False"     "$sfxpack" list --json p1.exe
check "list names it in words" bash -c "'$sfxpack' list p1.exe | grep -q 'closed by:     p256 block, key ID $p_id'"
check "the same inputs give the same bytes" pcreate -o p2.exe
check "byte for byte" cmp p1.exe p2.exe
check "verify extracts what was packed" "$sfxpack" extract --unpack p1.exe p-out
check "the main program" cmp p-out/corvane.setup in/setup.exe
check "a packed file" cmp p-out/readme.txt in/readme.txt
# Two keys of one kind, one content: the digest leaves signatures and key IDs out.
create --key "$keys/test-p256-private-0.pem" --time 1700000000 -o p-key0.exe >/dev/null 2>&1
create --key "$keys/test-p256-private-3.pem" --time 1700000000 -o p-key3.exe >/dev/null 2>&1
check "packages signed by two P-256 keys differ" bash -c "! cmp -s p-key0.exe p-key3.exe"
check "but their content digests agree" test "$("$sfxpack" list --content-digest p-key0.exe | tail -1)" =     "$("$sfxpack" list --content-digest p-key3.exe | tail -1)"
create --key "$keys/test-p256-private-0.pem" --time 1700000001 -o p-later.exe >/dev/null 2>&1
check "and other content gives another" test "$("$sfxpack" list --content-digest p-key0.exe | tail -1)" !=     "$("$sfxpack" list --content-digest p-later.exe | tail -1)"
check "list --help says what the digest compares" bash -c "'$sfxpack' list --help | grep -q 'keys of one kind'"

# --jobs packs records on several threads, and the package is written in order: the same
# bytes for any number of jobs. LZMA, zlib, zstd and stored files, empty ones, and files of a few
# MB, which wait in the temporary folder beside the package when packed ahead of their turn.
mkdir jobs
head -c $((5 << 20)) /dev/urandom > jobs/random.bin
seq 1 400000 > jobs/counts.txt
head -c $((1 << 20)) /dev/urandom > jobs/stored.bin
: > jobs/empty.txt
: > jobs/empty.bin
: > jobs/empty.zst
seq 1 50000 > jobs/words.txt
jcreate() { "$sfxpack" create --allow-test-keys --stub stub.exe \
    --key "$keys/test-private-1.pem" --time 1700000000 \
    --main in/setup.exe --method lzma --file jobs/counts.txt --file jobs/empty.txt \
    --method zlib --file jobs/random.bin --file jobs/empty.bin --file in/readme.txt \
    --method zstd --file in/frames.bin --file jobs/empty.zst --file jobs/words.txt \
    --method stored --file jobs/stored.bin --file in/one.ini --name Jobs "$@"; }
for jobs in 1 2 4; do
    check "create --jobs $jobs" jcreate --jobs $jobs -o jobs-$jobs.exe
done
check "--jobs 1 and --jobs 4 give the same bytes" cmp jobs-1.exe jobs-4.exe
check "and --jobs 2" cmp jobs-1.exe jobs-2.exe
check "and the default number" jcreate -o jobs-default.exe
check "byte for byte" cmp jobs-1.exe jobs-default.exe
check "nothing temporary is left" test -z "$(ls | grep partial)"
check "the package verifies" "$sfxpack" verify jobs-4.exe
check "and unpacks as packed" "$sfxpack" extract --unpack jobs-4.exe jobs-out
for f in counts.txt empty.txt random.bin empty.bin stored.bin empty.zst words.txt; do
    check "$f" cmp jobs/$f jobs-out/$f
done
check "frames.bin" cmp in/frames.bin jobs-out/frames.bin
for value in 0 -1 +2 ' 2' two 257 ''; do
    check "--jobs '$value' is a usage error" exits 2 jcreate --jobs "$value" -o e.exe
    check "said in words ('$value')" says "--jobs takes a number of jobs from 1 to 256"
done
check "create --help names --jobs" bash -c "'$sfxpack' create --help | grep -q -- '--jobs N'"
# An input that cannot be read once the checks are made (the signing command, run for the
# stub's block before any file is packed in the layout of --as-stored-records, whose every
# block it signs, removes two): the first in the inputs' order is named, whichever job met
# its failure first, and nothing is left behind.
cp jobs/counts.txt jobs/gone-first.txt
cp in/readme.txt jobs/gone-second.txt
openssl pkey -in p.pem -pubout -out p-signer.pub.pem 2>/dev/null
check "an input gone while create packs" exits 1 "$sfxpack" create --allow-test-keys --stub p256-stub.exe \
    --as-stored-records --public-key p-signer.pub.pem --main in/setup.exe --file jobs/random.bin \
    --method lzma --file jobs/gone-first.txt --method zlib --file jobs/gone-second.txt --jobs 4 \
    --sign-command "rm -f jobs/gone-first.txt jobs/gone-second.txt; openssl pkeyutl -sign -inkey p.pem" \
    -o gone.exe
check "names the first that failed" says "jobs/gone-first.txt: cannot be read: code 2 (no such file)"
check "and that alone" bash -c "! grep -q gone-second err.txt"
check "writes no package" test ! -e gone.exe
check "and leaves nothing temporary" test -z "$(ls | grep partial)"

# The wrong P-256 key: refused at create, and by verify against other keys.
check "a P-256 key the stub does not hold is refused" exits 1 create --stub p256-stub.exe \
    --key "$keys/test-p256-private-0.pem" -o e.exe
check "said in words" says "does not hold the public half of the P-256 signing key"
check "and nothing is written" test ! -e e.exe
check "verify --keys with other keys refuses it (1006, exit 238)" exits 238 "$sfxpack" verify --keys "$keys" p1.exe
check "no key of those has its key ID" says "no P-256 key of those checked against has its key ID"
check "verify --keys with its key accepts it" exits 0 "$sfxpack" verify --keys p256-keys p1.exe
# Damage: in the payload, in r or s, in the key ID.
for place in 3000 -88 -40 -20; do
    python3 -c "
data = bytearray(open('p1.exe', 'rb').read())
data[$place] ^= 0x01
open('p-bad.exe', 'wb').write(data)"
    check "a P-256 package changed at $place is refused (exit 238)" exits 238 "$sfxpack" verify p-bad.exe
    check "and not extracted" exits 238 "$sfxpack" extract p-bad.exe p-bad-out
done

# A stub with an empty slot takes the public half of the P-256 key in its first P-256 place.
check "an empty slot takes the P-256 key" exits 0 create --stub empty-stub.exe --key p.pem -o p-filled.exe
check "and says where" says "in its first P-256 place"
json_check "as its P-256 key 0" "d['valid'] and d['block']['kind'] == 'p256' and d['key'] == 0"     "$sfxpack" verify --json p-filled.exe
# --public-keys writes P-256 keys too; a folder of P-256 keys alone will do.
check "--public-keys with P-256 keys" create --public-keys p256-keys --key p.pem -o p-given.exe
check "its package verifies" "$sfxpack" verify p-given.exe
check "against the keys written" "$sfxpack" verify --keys p256-keys p-given.exe

# --modern-only: written into the package's copy of the stub, and reported.
check "--modern-only with a P-256 key" create --public-keys p256-keys --modern-only --key p.pem -o p-modern.exe
json_check "verify reports a modern-only stub" "d['valid'] and d['modern_only'] is True"     "$sfxpack" verify --json p-modern.exe
json_check "list too" "d['modern_only'] is True" "$sfxpack" list --json p-modern.exe
check "in words" bash -c "'$sfxpack' list p-modern.exe | grep -q 'modern only:   yes'"
check "verify says so in words" bash -c "'$sfxpack' verify p-modern.exe | grep -q 'the stub is modern-only'"
json_check "a DSA package's stub is not modern-only" "d['modern_only'] is False" "$sfxpack" verify --json a.exe
check "and the stub's own file is left as it was" cmp stub.exe stub-before.exe
# Refused: a modern-only package that could never run, and what an earlier stub cannot hold.
check "--modern-only with a DSA key is refused" exits 1 create --modern-only --key "$keys/test-private-1.pem" -o e.exe
check "said in words" says "--modern-only: the package would be signed with a DSA key"
check "--modern-only with a digest block is refused" exits 1 create --modern-only --key p.pem --digest-block -o e.exe
check "said in words" says "closed by a digest block, which a modern-only stub refuses"
check "and nothing is written" test ! -e e.exe
"$make_stub" earlier-stub.exe --earlier
check "an earlier stub with a DSA key still packs" create --stub earlier-stub.exe --key "$keys/test-private-1.pem" -o earlier.exe
check "and verifies" exits 0 "$sfxpack" verify earlier.exe
check "which says the stub is of an earlier release" says "the stub is of an earlier release: it accepts DSA signatures alone"
check "an earlier stub with a P-256 key is refused" exits 1 create --stub earlier-stub.exe --key "$keys/test-p256-private-0.pem" -o e.exe
check "said in words" says "is a stub of an earlier release"
check "an earlier stub with --modern-only is refused" exits 1 create --stub earlier-stub.exe --modern-only \
    --key "$keys/test-p256-private-0.pem" -o e.exe
check "said in words" says "cannot be made modern-only (--modern-only)"
check "an earlier stub with P-256 --public-keys is refused" exits 1 create --stub earlier-stub.exe \
    --public-keys p256-keys --key "$keys/test-private-1.pem" -o e.exe
check "said in words" says "cannot take the P-256 keys of --public-keys"
check "and nothing is written" test ! -e e.exe
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out p384.pem 2>/dev/null
check "a key of another curve is refused" exits 1 create --key p384.pem -o e.exe
check "naming the curve" says "the curve P-384"
openssl ecparam -name prime256v1 -genkey -out sec1.pem 2>/dev/null
mkdir sec1-keys
openssl ec -in sec1.pem -pubout -out sec1-keys/p256-public-0.pem 2>/dev/null
check "a SEC1 key as openssl ecparam writes it signs" create --public-keys sec1-keys --key sec1.pem -o sec1.exe
check "and its package verifies" "$sfxpack" verify sec1.exe

# One signing call a package: a signing command that counts its calls signs the closing block
# alone. The inner blocks keep their place with zeros for signature and key ID; the package
# verifies, extracts, and compares by content with one whose blocks the key's file signed.
# --as-stored-records has every block signed still, and so has --key.
openssl pkey -in p.pem -pubout -out p-once.pub.pem 2>/dev/null
counting="echo call >> '$work/calls.txt'; openssl pkeyutl -sign -inkey '$work/p.pem'"
once() {  # once SIGNING...: a package of several records, signed as asked
    rm -f calls.txt
    "$sfxpack" create --stub p256-stub.exe --time 1700000000 --name Once --main in/setup.exe \
        --method lzma --file in/readme.txt --file jobs/counts.txt --method zlib \
        --file jobs/words.txt --method stored --file in/one.ini "$@"
}
# blocks PACKAGE signed|unsigned: whether the blocks before the closing one are signed
# (unsigned: zeros for r, s and key ID); the closing one is signed either way.
blocks() {
    python3 -c "
import sys
data = open(sys.argv[1], 'rb').read()
tail = bytes([1]) + bytes(7) + b'QELSigEC'
ends, at = [], data.find(tail)
while at >= 0:
    ends.append(at)
    at = data.find(tail, at + 1)
zero = [data[end - 72:end] == bytes(72) for end in ends]
assert len(ends) >= 4 and not zero[-1], ends
assert all(zero[:-1]) if sys.argv[2] == 'unsigned' else not any(zero), zero
print(len(ends))" "$@"
}
check "create --sign-command" once --public-key p-once.pub.pem --sign-command "$counting" -o once.exe
check "calls the signing command once" test "$(wc -l <calls.txt)" = 1
check "its inner blocks are unsigned, its closing block signed" blocks once.exe unsigned
check "it verifies" exits 0 "$sfxpack" verify once.exe
check "with its key's ID" says "P-256 signature block at offset"
check "it extracts" "$sfxpack" extract --unpack once.exe once-out
check "what was packed" cmp once-out/counts.txt jobs/counts.txt
check "the same with --key" once --key p.pem -o once-by-key.exe
check "signs every block" blocks once-by-key.exe signed
check "of the same size" test "$(stat -c %s once.exe)" = "$(stat -c %s once-by-key.exe)"
check "and the same content digest" test "$("$sfxpack" list --content-digest once.exe | tail -1)" = \
    "$("$sfxpack" list --content-digest once-by-key.exe | tail -1)"
check "--as-stored-records with --sign-command" once --as-stored-records \
    --public-key p-once.pub.pem --sign-command "$counting" -o once-records.exe
check "signs every block" blocks once-records.exe signed
check "calling the command once for each" \
    test "$(wc -l <calls.txt)" = "$(blocks once-records.exe signed)"
check "which verifies" exits 0 "$sfxpack" verify once-records.exe
check "a signing command that fails still leaves nothing" exits 1 once \
    --public-key p-once.pub.pem --sign-command "cat >/dev/null; exit 3" -o once-failed.exe
check "said in words" says "the signing command (--sign-command) exited with code 3"
check "no package" test ! -e once-failed.exe
check "nor anything temporary" test -z "$(ls | grep partial)"

# The key the package's copy of the stub lacks is named with the folder that lacks it: the
# folder of --public-keys, not the option, is at fault.
check "a P-256 key whose public half --public-keys lacks" exits 1 create --allow-test-keys \
    --public-keys p256-keys --key "$keys/test-p256-private-0.pem" -o e.exe
check "names the folder, the files and the key" says "--public-keys p256-keys: none of p256-public-0.pem .. p256-public-3.pem in the folder is the public half of the signing key (--key $keys/test-p256-private-0.pem)"
check "and the code the stub would give" says "would refuse the package with 1006"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out stranger.pem 2>/dev/null
openssl pkey -in stranger.pem -pubout -out stranger.pub.pem 2>/dev/null
check "the same for the key of a signing command" exits 1 create --public-keys p256-keys \
    --public-key stranger.pub.pem --sign-command "openssl pkeyutl -sign -inkey stranger.pem" -o e.exe
check "named by --public-key" says "is the public half of the signing key (--public-key stranger.pub.pem)"
mkdir dsa-keys-3
cp "$keys/public-1.pem" dsa-keys-3/public-3.pem
check "a DSA key that --public-keys holds where it is never tried" exits 1 create --allow-test-keys \
    --public-keys dsa-keys-3 --key "$keys/test-private-1.pem" -o e.exe
check "says where it is" says "--public-keys dsa-keys-3: none of public-1.pem, public-0.pem or public-2.pem in the folder is the public half of the signing key (--key $keys/test-private-1.pem) (it is there as public-3.pem, a place the stub never tries for a raw signature)"
check "a stub's own keys without the signing key's" exits 1 create --stub p256-stub.exe \
    --key stranger.pem -o e.exe
check "blame the stub, naming the key" says "p256-stub.exe: does not hold the public half of the P-256 signing key (--key stranger.pem)"
check "no package is written" test ! -e e.exe
check "a private key given as --public-key" exits 1 create --public-key stranger.pem \
    --sign-command "openssl pkeyutl -sign -inkey stranger.pem" -o e.exe
check "is said to be one" says "stranger.pem: a private key; --public-key takes its public half"
check "no key at all names both ways to sign" exits 1 create -o e.exe
check "said in words" says "a signing key is needed (--key or --sign-command), or --digest-block"

# Errors: one line naming the file, a non-zero exit, nothing half-written.
check "unknown method" exits 2 create --key "$keys/test-private-1.pem" --method zip -o e.exe
check "no key" exits 1 create -o e.exe
cp in/one.ini in/setup.pkg
check "the stub's own names are refused" exits 1 create --key "$keys/test-private-1.pem" --file in/setup.pkg -o e.exe
mkdir in2
cp in/one.ini in2/readme.txt
check "two files of one name are refused" exits 1 create --key "$keys/test-private-1.pem" --file in2/readme.txt -o e.exe
check "wrong key file" exits 1 create --key k.pub.pem -o e.exe
mkdir -p taken/inside && printf 'x' > taken/inside/file
check "a package whose final rename fails (-o names a folder that holds files)" exits 1 \
    create --key "$keys/test-private-1.pem" -o taken
check "said in words" says "taken: cannot be written"
check "leaves the folder as it was" test "$(ls -R taken)" = "$(printf 'taken:\ninside\n\ntaken/inside:\nfile')"
check "and no partial file" test -z "$(ls | grep partial)"
check "output exists only after success" test ! -e e.exe
check "nothing temporary left" test -z "$(ls | grep partial)"


# -o names no file that create reads, however it is spelled or linked (the same file by its
# device and inode), nor a folder, a device or a FIFO: refused before anything is written.
cp "$keys/test-private-1.pem" own-key.pem
ln -s in/setup.exe setup-link.exe
ln in/readme.txt readme-hard.txt
mkfifo fifo
ln -s fifo fifo-link
# A device of the test's own (a null device: what is written to it goes nowhere), never the
# system's: should a refusal below break, the package lands on this node, in this folder.
# Only root may make one; another user's run leaves the device rows out and says so.
mknod null-device c 1 3 2>/dev/null || echo "not run: the rows naming a device (mknod needs root)"
mkdir empty-target-2
openssl pkey -in p.pem -pubout -out signer.pub.pem 2>/dev/null
sha256sum stub.exe in/* own-key.pem product-keys/* signer.pub.pem > inputs.sha
while IFS='|' read -r what output extra words; do
    [ "$output" = null-device ] && [ ! -c null-device ] && continue
    # shellcheck disable=SC2086 # the extra arguments are split as written
    check "-o naming $what is refused" exits 1 create $extra -o "$output"
    check "said in words ($what)" says "$words"
done <<'CASES'
the stub|./stub.exe|--key own-key.pem|which this command reads
the main program through a symbolic link|setup-link.exe|--key own-key.pem|the same file as in/setup.exe
a listed file through a hard link|readme-hard.txt|--key own-key.pem|the same file as in/readme.txt
a listed file spelled otherwise|in/../in/one.ini|--key own-key.pem|the same file as in/one.ini
the --key file|own-key.pem|--key own-key.pem|the same file as own-key.pem
a file of --public-keys|product-keys/public-2.pem|--public-keys product-keys --key k.pem|the same file as product-keys/public-2.pem
the --public-key of --sign-command|signer.pub.pem|--stub p256-stub.exe --sign-command false --public-key signer.pub.pem|the same file as signer.pub.pem
a device|null-device|--key own-key.pem|it is no regular file
a FIFO|fifo|--key own-key.pem|it is no regular file
a link to a FIFO|fifo-link|--key own-key.pem|it is no regular file
an empty folder|empty-target-2|--key own-key.pem|it is a folder
CASES
check "every input is left as it was" sha256sum --quiet -c inputs.sha
if [ -e null-device ]; then check "and the device is still one" test -c null-device; fi
check "and the FIFO still one" test -p fifo
check "and nothing temporary is left" test -z "$(ls | grep partial)"
printf 'an older build' > replaced.exe
check "an existing package is replaced" create --key own-key.pem -o replaced.exe
check "by one that verifies" "$sfxpack" verify replaced.exe

# keygen: its two files differ, however spelled; missing folders above them are made; and a
# keygen that fails leaves nothing behind.
check "keygen refuses a second output that exists" exits 1 "$sfxpack" keygen fresh.pem k.pub.pem
check "said in words" says "k.pub.pem: exists; not overwritten"
check "and leaves no first output" test ! -e fresh.pem
ln -s . here
check "keygen refuses one file spelled through a link" exits 2 "$sfxpack" keygen same.pem here/same.pem
check "and writes nothing" test ! -e same.pem
if [ -c null-device ]; then
    check "keygen refuses a device" exits 1 "$sfxpack" keygen dev.pem null-device
    check "and writes nothing" test ! -e dev.pem
    check "and leaves the device one" test -c null-device
fi
check "keygen whose second write fails" exits 1 "$sfxpack" keygen half.pem k.pem/public.pem
check "names it" says "k.pem/public.pem: cannot be written"
check "and removes the first" test ! -e half.pem
mkdir fresh-folder
check "the README's keygen loop works in a fresh folder" bash -c "cd fresh-folder && \
    for i in 0 1 2 3; do '$sfxpack' keygen private-\$i.pem keys/p256-public-\$i.pem || exit 1; done"
check "making the keys folder" test -f fresh-folder/keys/p256-public-3.pem -a -f fresh-folder/private-3.pem
check "keygen makes deeper folders too" "$sfxpack" keygen deep/a/private.pem deep/b/c/public.pem
check "with both files" test -f deep/a/private.pem -a -f deep/b/c/public.pem
ln -s undo undo-link  # the folder it names is made by the keygen below
check "a keygen refused once it has made a folder" exits 2 "$sfxpack" keygen undo/x.pem undo-link/x.pem
check "removes the folder again" test ! -e undo

# A finished package is no stub.
check "a package given as --stub is refused" exits 1 create --stub a.exe --key own-key.pem -o e.exe
check "said in words" says "a.exe: is a finished package"
check "and nothing is written" test ! -e e.exe

# --json answers a failure with one JSON document too, and the same exit code.
json_error() {  # json_error CODE: out.txt is {"error": {"code": CODE, "message": ...}}
    python3 -c "import json; d = json.load(open('out.txt'))['error']; \
assert d['code'] == $1 and d['message'], d"
}
check "list --json of a missing package exits 1" exits 1 "$sfxpack" list --json missing.exe
check "with a JSON error" json_error 1
check "naming the package" says "missing.exe: cannot be read"
check "verify --json of a missing package exits 1" exits 1 "$sfxpack" verify --json missing.exe
check "with a JSON error" json_error 1
check "list --json of a file that is no package exits 238" exits 238 "$sfxpack" list --json in/readme.txt
check "with a JSON error" json_error 238
check "verify --json with a --keys folder that is not there" exits 1 "$sfxpack" verify --json --keys nowhere a.exe
check "with a JSON error" json_error 1
check "a usage mistake with --json exits 2" exits 2 "$sfxpack" list --json
check "with a JSON error" json_error 2
check "a --json after the package still asks for JSON" exits 1 "$sfxpack" verify --keys nowhere a.exe --json
check "with a JSON error" json_error 1
# The switch is an option the command takes, never an option's value: "--json" there is a
# name or a folder, and the failure is said in words alone.
check "--name --json stores the name --json" create --key own-key.pem --name --json -o named-json.exe
json_check "which list shows" "d['name'] == '--json'" "$sfxpack" list --json named-json.exe
check "a failing create with --name --json" exits 1 create --key own-key.pem --name --json -o no-folder/e.exe
check "prints no JSON" test ! -s out.txt
check "verify --keys --json, a folder that is not there" exits 1 "$sfxpack" verify --keys --json a.exe
check "prints no JSON" test ! -s out.txt
check "and names the folder" says "--json"
check "a command that takes no --json refuses it" exits 2 "$sfxpack" keygen --json
check "in words alone" test ! -s out.txt

# A key protected by a passphrase is named as such, in either of OpenSSL's forms.
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -aes256 -pass pass:secret \
    -out encrypted-pkcs8.pem 2>/dev/null
openssl ec -in p.pem -aes256 -passout pass:secret -out encrypted-ec.pem 2>/dev/null
openssl pkey -in k.pem -traditional -aes256 -passout pass:secret -out encrypted-dsa.pem 2>/dev/null
for key in encrypted-pkcs8.pem encrypted-ec.pem encrypted-dsa.pem; do
    check "an encrypted key ($key) is refused" exits 1 create --key "$key" -o e.exe
    check "said in words" says "$key: an encrypted private key, protected by a passphrase"
done

# The line about filling an empty key slot shows only when a package is written.
check "a refused create from an empty-slot stub" exits 1 create --stub empty-stub.exe --key k.pem \
    --file missing.txt -o e.exe
check "does not say it filled the slot" bash -c "! grep -q 'key slot is empty' err.txt"

# A --method after the last file applies to nothing: a usage mistake.
check "a trailing --method is refused" exits 2 create --key own-key.pem --method zlib -o e.exe
check "said in words" says "--method zlib comes after the last file"

# Errors name the path given, never the temporary one beside it.
check "an output in a missing folder" exits 1 create --key own-key.pem -o no-folder/e.exe
check "is named as given" says "no-folder/e.exe: cannot be written"
check "not by its temporary name" bash -c "! grep -q partial err.txt"
check "an extraction that fails" exits 1 "$sfxpack" extract --unpack damaged.exe unpacked-damaged
check "names no staging folder" bash -c "! grep -q partial err.txt"

# Signing a package for Windows leaves its content digest as it was: the certificate table,
# the PE checksum and the table's entry are left out.
digest_of() { "$sfxpack" list --content-digest "$1" | tail -1; }
check "a planted certificate table leaves the content digest" test "$(digest_of planted.exe)" = "$(digest_of a.exe)"
openssl req -x509 -newkey rsa:2048 -nodes -keyout cs.key -out cs.crt -days 2 \
    -subj "/CN=sfxpack test code signing" -addext extendedKeyUsage=codeSigning 2>/dev/null
for package in a.exe p1.exe; do
    osslsigncode sign -certs cs.crt -key cs.key -n "Test Setup" -in $package -out "signed-$package" >/dev/null
    check "osslsigncode signs $package" "$sfxpack" verify "signed-$package"
    check "and its content digest stays" test "$(digest_of "signed-$package")" = "$(digest_of $package)"
    osslsigncode sign -nest -certs cs.crt -key cs.key -in "signed-$package" -out "nested-$package" >/dev/null
    check "signed again (nested), it still stays" test "$(digest_of "nested-$package")" = "$(digest_of $package)"
done

# verify --keys with a folder of some of the keys: the others are empty places.
mkdir some-keys
cp "$keys/public-1.pem" some-keys/
check "verify --keys with one DSA key of four" exits 0 "$sfxpack" verify --keys some-keys a.exe
check "a package that key did not sign is refused" exits 238 "$sfxpack" verify --keys some-keys key2.exe

# Published test keys: a package whose copy of the stub trusts one is made only when asked for
# (--allow-test-keys), wherever the key comes from; compared as keys, not by file name.
bare() { "$sfxpack" create --main in/setup.exe --time 1700000000 "$@"; }
check "a stub built with the test keys is refused" exits 1 bare --stub stub.exe \
    --key "$keys/test-private-1.pem" -o t1.exe
check "naming the places and the keys" says "DSA key 0 (keys/test/public-0.pem), DSA key 1 (keys/test/public-1.pem)"
check "their source" says "from the stub's own keys"
check "and the way out" says "--allow-test-keys"
check "nothing is written" test ! -e t1.exe
mkdir renamed-test-key
cp "$keys/p256-public-2.pem" renamed-test-key/p256-public-0.pem
check "a test key renamed in --public-keys is refused" exits 1 bare --stub product-stub.exe \
    --public-keys renamed-test-key --key "$keys/test-p256-private-2.pem" -o t2.exe
check "as the key it is" says "P-256 place 0 (keys/test/p256-public-2.pem), from the keys of --public-keys renamed-test-key."
check "a test key put into an empty slot is refused" exits 1 bare --stub empty-stub.exe \
    --key "$keys/test-p256-private-1.pem" -o t3.exe
check "naming --key" says "P-256 place 0 (keys/test/p256-public-1.pem), from the public half of --key"
check "--json tells it as an error" exits 1 bare --stub stub.exe --key "$keys/test-private-1.pem" \
    --json -o t1.exe
check "with the reason" python3 -c "
import json; e = json.load(open('out.txt'))['error']
assert e['code'] == 1 and 'published test keys' in e['message'], e"
check "the product's own keys need no flag" exits 0 bare --stub product-stub.exe --key k.pem -o t4.exe
check "--allow-test-keys makes the package" exits 0 bare --stub stub.exe \
    --key "$keys/test-private-1.pem" --allow-test-keys -o t5.exe
check "and its summary says so" says "its stub trusts published test keys (--allow-test-keys)"
check "verify says it in a line" exits 0 "$sfxpack" verify t5.exe
check "naming the places" says "the stub trusts published test keys, whose private halves anyone can read"
check "verify of the product's package has no such line" exits 0 "$sfxpack" verify t4.exe
check "none" bash -c "! grep -q 'test keys' out.txt"
json_check "verify --json lists them" "[k['file'] for k in d['test_keys']] == ['keys/test/public-%d.pem' % i for i in range(4)] + ['keys/test/p256-public-%d.pem' % i for i in range(4)] and d['test_keys'][4] == {'kind': 'p256', 'place': 0, 'file': 'keys/test/p256-public-0.pem'}" "$sfxpack" verify --json t5.exe
json_check "verify --keys --json still tells of the stub's own" "len(d['test_keys']) == 8 and d['keys'] == 'folder'" "$sfxpack" verify --keys "$keys" --json t5.exe
json_check "list --json lists them" "len(d['test_keys']) == 8 and d['test_keys'][1] == {'kind': 'dsa', 'place': 1, 'file': 'keys/test/public-1.pem'}" "$sfxpack" list --json t5.exe
json_check "and an empty list for the product's" "d['test_keys'] == []" "$sfxpack" list --json t4.exe

# Without --command-line the user's switches reach the setup program (%CMDLINE%); without
# --name the stored name is the package's file name, extension kept.
json_check "the default command line and name" "d['command_line'] == '%CMDLINE%' and d['name'] == 't4.exe'" "$sfxpack" list --json t4.exe
check "--command-line '' stores none" bare --stub product-stub.exe --key k.pem \
    --command-line '' --name '' -o empty-line.exe
json_check "as before" "d['command_line'] == '' and d['name'] == ''" "$sfxpack" list --json empty-line.exe
check "the name is the file's alone, without its folder" bare --stub product-stub.exe --key k.pem \
    -o "$work/Product Setup.exe"
json_check "so" "d['name'] == 'Product Setup.exe'" "$sfxpack" list --json "Product Setup.exe"
check "a file name the package cannot store asks for --name" exits 1 bare --stub product-stub.exe \
    --key k.pem -o 安装.exe
check "said in words" says "its file name, the stored name when --name is not given"
check "and nothing is written" test ! -e 安装.exe
check "with --name it packs" bare --stub product-stub.exe --key k.pem --name Setup -o 安装.exe

# The summary: one line on stderr, or with --json one object on stdout and nothing else.
check "create ends with one line on stderr" exits 0 bare --stub p256-stub.exe --key p.pem \
    --file in/readme.txt --name Setup -o s1.exe
check "and stdout says what it wrote" test "$(cat out.txt)" = "wrote s1.exe"
check "one line" test "$(wc -l < err.txt)" = 1
size=$(stat -c %s s1.exe)
in_bytes=$(($(stat -c %s in/setup.exe) + $(stat -c %s in/readme.txt)))
stub_bytes=$(($(stat -c %s p256-stub.exe) + 88))  # the stub's image and its P-256 block
ratio=$(python3 -c "print('%.1f' % (100 * ($size - $stub_bytes) / $in_bytes))")
check "files, bytes in and out, ratio, block, key ID and time" grep -qE "^sfxpack: s1.exe: 2 files, $in_bytes bytes in, $size bytes out \(the stub $stub_bytes, the archive $ratio% of the input\), closed by a P-256 signature block \(key ID $p_id\), in [0-9]+\.[0-9] s$" err.txt
check "a DSA package says its kind" exits 0 bare --stub product-stub.exe --key k.pem -o s2.exe
check "so" grep -qE "^sfxpack: s2.exe: 1 file, .* closed by a raw signature block \(DSA\), in " err.txt
check "--quiet says nothing" exits 0 bare --stub product-stub.exe --key k.pem --quiet -o s3.exe
check "on either stream" test ! -s out.txt -a ! -s err.txt
json_check "--json: the same as one object" "d['package'] == 's4.exe' and d['files'] == 2 and d['bytes_in'] == $in_bytes and d['bytes_out'] == $size and d['stub_bytes'] == $stub_bytes and abs(d['ratio'] - ($size - $stub_bytes) / $in_bytes) < 1e-4 and d['block'] == {'kind': 'p256', 'key_id': '$p_id'} and d['test_keys'] == [] and d['seconds'] >= 0" bare --stub p256-stub.exe --key p.pem --file in/readme.txt --name Setup --json -o s4.exe
check "the same package as without it" cmp s1.exe s4.exe
json_check "a digest block has no key ID" "d['block'] == {'kind': 'digest', 'key_id': None}" bare --stub product-stub.exe --digest-block --json --quiet -o s5.exe
check "--json --quiet leaves stderr to notes alone" bash -c "! grep -q 's5.exe' err.txt"

# An install of one architecture's stub: sfxpack takes the one that is there.
mkdir -p only-x64/bin only-x64/share/sfxstub/x64
cp "$sfxpack" only-x64/bin/
cp empty-stub.exe only-x64/share/sfxstub/x64/sfxstub.exe
check "an install with the 64-bit stub alone packs" exits 0 only-x64/bin/sfxpack create --allow-test-keys \
    --main in/setup.exe --key own-key.pem -o only-x64.exe
check "with it, and says so" says "using the installed 64-bit stub $work/only-x64/share/sfxstub/x64/sfxstub.exe"
check "and its package verifies" "$sfxpack" verify only-x64.exe
rm only-x64/share/sfxstub/x64/sfxstub.exe
check "an install with no stub asks for --stub" exits 2 only-x64/bin/sfxpack create --allow-test-keys \
    --main in/setup.exe --key own-key.pem -o only-x64.exe
check "said in words" says "no stub is installed beside sfxpack"

finish sfxpack

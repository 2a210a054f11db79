#!/usr/bin/env bash
# sfxpack as a release engineer runs it: keys, create, verify, list, extract, and the
# errors a mistyped command meets.
# usage: sfxpack_test.sh SFXPACK STUB KEY_FOLDER
set -u
sfxpack="$1" stub="$2" keys="$3"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
check() {  # check DESCRIPTION COMMAND...
    local what="$1"
    shift
    if "$@" >/dev/null 2>&1; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
exits() {  # exits CODE COMMAND...: the command ends with that exit code
    local want="$1"
    shift
    "$@" >out.txt 2>err.txt
    [ $? = "$want" ]
}

mkdir in
head -c 200000 /dev/urandom > in/setup.exe
seq 1 5000 > in/readme.txt
printf 'x' > in/one.ini
create() { "$sfxpack" create --stub "$stub" --main in/setup.exe --method lzma --file in/readme.txt \
    --method stored --file in/one.ini --command-line '/q %CMDLINE%' --name 'Test Setup' "$@"; }

for command in keygen create verify list extract; do
    check "$command --help" "$sfxpack" "$command" --help
done
check "no command is a usage error" exits 2 "$sfxpack"

# Keys made by keygen are standard PEM files that OpenSSL reads, and sign packages.
check "keygen" "$sfxpack" keygen k.pem k.pub.pem
check "openssl reads the private key" openssl pkey -in k.pem -noout
check "openssl reads the public key" openssl pkey -pubin -in k.pub.pem -noout
check "private key is for its owner only" test "$(stat -c %a k.pem)" = 600
check "keygen never overwrites" exits 1 "$sfxpack" keygen k.pem other.pem
mkdir product-keys
for i in 0 1 2 3; do cp k.pub.pem "product-keys/public-$i.pem"; done
check "create with a new key" create --key k.pem -o own.exe
check "verify against the product's keys" "$sfxpack" verify --keys product-keys own.exe
check "the test keys refuse it with 1006 (exit 238)" exits 238 "$sfxpack" verify own.exe

# The built-in test keys: verify, list, extract.
check "create" create --key "$keys/test-private-0.pem" --time 1700000000 -o a.exe
check "verify" "$sfxpack" verify a.exe
"$sfxpack" list a.exe > list.txt
check "list names the files" grep -q 'readme.txt .* lzma' list.txt
check "list shows the stored ranges" grep -q 'one.ini .* 2023-11-14 22:13:20  stored' list.txt
check "list shows the command line" grep -q 'command line:  /q %CMDLINE%' list.txt
mkdir x
check "extract" "$sfxpack" extract a.exe x
check "main program unpacked" cmp x/corvane.setup in/setup.exe
check "stored file as it was" cmp x/one.ini in/one.ini
check "packed file stays packed" bash -c "head -c 16 x/readme.txt | grep -q QELsetupFPkgFil3"
check "entry time kept" test "$(stat -c %Y x/readme.txt)" = 1700000000
mkdir y
check "extract --unpack" "$sfxpack" extract --unpack a.exe y
check "packed file unpacked" cmp y/readme.txt in/readme.txt

# Same inputs, same content: only the signatures' nonces differ.
check "create again" create --key "$keys/test-private-0.pem" --time 1700000000 -o b.exe
check "signatures differ" exits 1 cmp -s a.exe b.exe
check "content digests agree" test "$("$sfxpack" list a.exe | tail -1)" = "$("$sfxpack" list b.exe | tail -1)"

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
image = bytearray(0x400)
image[0:2] = b"MZ"
struct.pack_into("<I", image, 0x3C, 0x80)
image[0x80:0x84] = b"PE\0\0"
struct.pack_into("<HH", image, 0x84, 0x14C, 0)
struct.pack_into("<H", image, 0x80 + 20, 224)
struct.pack_into("<I", image, 0x80 + 24 + 92, 16)
struct.pack_into("<II", image, 0x80 + 24 + 128, 0x300, 0x100)
open("signed-stub.exe", "wb").write(image)
PY
check "a stub signed for Windows is refused" exits 1 "$sfxpack" create --stub signed-stub.exe \
    --main in/setup.exe --key "$keys/test-private-1.pem" -o s.exe
check "it says to sign the package instead" grep -q 'signed with Authenticode already' err.txt
check "and leaves no package" test ! -e s.exe
check "verify says there is no Authenticode signature" bash -c "'$sfxpack' verify a.exe | grep -q 'no Authenticode signature'"

# Damage anywhere in the signed range is refused, and nothing is extracted.
cp a.exe bad.exe
printf '\x00' | dd of=bad.exe bs=1 seek=1000 conv=notrunc status=none
check "tampered: verify exits 238 (1006)" exits 238 "$sfxpack" verify bad.exe
mkdir z
check "tampered: extract refuses" exits 238 "$sfxpack" extract bad.exe z
check "tampered: nothing written" test -z "$(ls z)"

# Errors: one line naming the file, a non-zero exit, nothing half-written.
check "missing stub" exits 1 create --key "$keys/test-private-0.pem" --stub missing.exe -o e.exe
check "error names the file" grep -q '^sfxpack: missing.exe: ' err.txt
check "no output left" test ! -e e.exe
check "nothing temporary left" test -z "$(ls | grep partial)"
check "unknown method" exits 2 create --key "$keys/test-private-0.pem" --method zip -o e.exe
check "no key" exits 1 create -o e.exe
cp in/one.ini in/setup.pkg
check "the stub's own names are refused" exits 1 create --key "$keys/test-private-0.pem" --file in/setup.pkg -o e.exe
mkdir in2
cp in/one.ini in2/readme.txt
check "two files of one name are refused" exits 1 create --key "$keys/test-private-0.pem" --file in2/readme.txt -o e.exe
check "wrong key file" exits 1 create --key k.pub.pem -o e.exe
check "output exists only after success" test ! -e e.exe

echo "sfxpack: $failures failed"
exit $((failures > 0))

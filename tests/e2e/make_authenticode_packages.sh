#!/usr/bin/env bash
# Signs end-to-end packages with Authenticode, as a vendor does after building them, with
# Debian's osslsigncode and a code-signing certificate made here (no key is kept anywhere),
# and checks what osslsigncode and sfxpack say of each. The stub's runs of the same files
# are the Wine tests.
# usage: make_authenticode_packages.sh SFXPACK PACKAGES KEY_FOLDER
set -euo pipefail
sfxpack="$1" packages="$2" keys="$3"
edit="$(cd "$(dirname "$0")" && pwd)/edit_package.py"
out="$packages/authenticode"
rm -rf "$out"
mkdir -p "$out"
cd "$out"

openssl req -x509 -newkey rsa:2048 -nodes -keyout cs.key -out cs.crt -days 2 \
    -subj "/CN=sfxstub test code signing" -addext extendedKeyUsage=codeSigning 2>/dev/null
sign() { osslsigncode sign -certs cs.crt -key cs.key -n "Product Setup" "$@" >/dev/null; }

# copy SOURCE TARGET PYTHON: a copy of the package, changed by a line of Python on `data`
# (a bytearray) with the helpers u32(at), put32(at, value) and `entry`, the offset of the
# certificate-table entry.
copy() {
    python3 - "$1" "$2" "$3" <<'PY'
import struct, sys
source, target, change = sys.argv[1:]
data = bytearray(open(source, "rb").read())
u32 = lambda at: struct.unpack_from("<I", data, at)[0]
put32 = lambda at, value: struct.pack_into("<I", data, at, value)
header = u32(0x3C)
entry = header + 24 + (144 if struct.unpack_from("<H", data, header + 4)[0] == 0x8664 else 128)
exec(change)
open(target, "wb").write(data)
PY
}

sign -in ../good.exe -out signed.exe
sign -nest -in signed.exe -out nested.exe
size=$(stat -c %s ../good.exe)
# One byte of the payload, which both signatures cover.
copy signed.exe tampered.exe "data[$size - 200] ^= 0x55"
# The certificate-table entry moved 8 bytes on, into the table.
copy signed.exe moved-entry.exe "put32(entry, u32(entry) + 8)"

# A package of the older kind, made without sfxpack: the same signed range, with its raw
# block over the MD5 of every byte (the stub's non-zero CheckSum included), signed by
# OpenSSL with key 1.
python3 "$edit" resign-dsa ../good.exe plain-signed.exe \
    "$keys/test-private-1.pem"
# A package closed by a P-256 signature, which leaves out the same two fields.
sign -in ../modern.exe -out modern-signed.exe
# A package whose stub copy carries the vendor's icon and version in a section of its own.
sign -in ../vendor.exe -out vendor-signed.exe
checksum=$(python3 -c "
import struct, sys
d = open('plain-signed.exe', 'rb').read()
print(struct.unpack_from('<I', d, struct.unpack_from('<I', d, 0x3C)[0] + 88)[0])")
[ "$checksum" != 0 ] || { echo "FAIL: the stub's CheckSum is zero, so plain-signed.exe proves nothing"; exit 1; }

# What each tool says: package, osslsigncode verify (pass, fail, or - for unsigned), sfxpack
# verify (valid or INVALID) and its Authenticode line.
fail=0
while read -r package windows ours authenticode; do
    if [ "$windows" != - ]; then
        if osslsigncode verify -CAfile cs.crt -in "$package" >"$package.osslsigncode.log" 2>&1; then
            got=pass
        else
            got=fail
        fi
        [ "$got" = "$windows" ] || { echo "FAIL: osslsigncode verify $package: $got, expected $windows"; fail=1; }
    fi
    report=$("$sfxpack" verify "$package" 2>&1 || true)
    grep -qE "^$package: $ours[ ,]" <<<"$report" ||
        { echo "FAIL: sfxpack verify $package, expected $ours:"; echo "$report"; fail=1; }
    grep -q "$authenticode" <<<"$report" ||
        { echo "FAIL: sfxpack verify $package does not say: $authenticode"; fail=1; }
    echo "$package: osslsigncode $windows, sfxpack $ours"
done <<'TABLE'
signed.exe pass valid an Authenticode signature is present
nested.exe pass valid an Authenticode signature is present
tampered.exe fail INVALID an Authenticode signature is present
moved-entry.exe - INVALID an Authenticode signature is present
plain-signed.exe - valid no Authenticode signature
modern-signed.exe pass valid an Authenticode signature is present
vendor-signed.exe pass valid an Authenticode signature is present
TABLE
exit $fail

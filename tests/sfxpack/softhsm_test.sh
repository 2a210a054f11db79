#!/usr/bin/env bash
# create --sign-command with a real PKCS#11 token: a SoftHSM token of its own in a scratch
# folder, a P-256 key generated inside it that never leaves it, packages signed through
# OpenSC's pkcs11-tool in both of its signature formats, and the refusals of a signing command
# that fails. Stubs are stand-ins made by sfx_make_test_stub.
# usage: softhsm_test.sh SFXPACK MAKE_TEST_STUB KEY_FOLDER
set -u
sfxpack="$1" make_stub="$2" keys="$3"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
one_line() {  # one_line: sfxpack said one line, its error, whatever the signing command said
    [ "$(grep -c '^sfxpack: ' err.txt)" = 1 ]
}

# SoftHSM's module, where its Debian package put it (libsofthsm2; softhsm2 in older releases).
module=$(dpkg -L libsofthsm2 softhsm2 2>/dev/null | grep '/libsofthsm2\.so$' | head -1)
if [ -z "$module" ] || ! command -v pkcs11-tool >/dev/null || ! command -v softhsm2-util >/dev/null; then
    echo "FAIL: SoftHSM (softhsm2) and pkcs11-tool (opensc) are needed; scripts/setup installs them"
    exit 1
fi

# A token of this run alone: its own configuration and token folder, both in the scratch folder.
mkdir tokens
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' \
    "$work/tokens" >softhsm2.conf
export SOFTHSM2_CONF="$work/softhsm2.conf"
export TOKEN_PIN=1234 WRONG_PIN=4321
softhsm2-util --init-token --free --label sfxpack-test --so-pin 87654321 --pin "$TOKEN_PIN" >/dev/null
p11() { pkcs11-tool --module "$module" --token-label sfxpack-test "$@"; }
check "the token makes a P-256 key pair" \
    p11 --login --pin env:TOKEN_PIN --keypairgen --key-type EC:prime256v1 --id 51 --label release
check "and another" \
    p11 --login --pin env:TOKEN_PIN --keypairgen --key-type EC:prime256v1 --id 52 --label other
check "its public key is read out" p11 --read-object --type pubkey --id 51 -o token.pub.der
check "as PEM" openssl pkey -pubin -inform DER -in token.pub.der -out token.pub.pem
mkdir token-keys
cp token.pub.pem token-keys/p256-public-2.pem

"$make_stub" empty-stub.exe --empty
"$make_stub" stub.exe  # the test keys, not the token's
mkdir in
head -c 100000 /dev/urandom >in/setup.exe
seq 1 3000 >in/readme.txt
printf 'x' >in/one.ini
# sign ID [FORMAT] [PIN_VARIABLE]: the command line that signs with key ID of the token.
sign() {
    echo "pkcs11-tool --module '$module' --token-label sfxpack-test --login --pin env:${3:-TOKEN_PIN}" \
        "--sign --mechanism ECDSA --id $1 --signature-format ${2:-rs} -i /dev/stdin -o /dev/stdout"
}
create() {
    "$sfxpack" create --allow-test-keys --main in/setup.exe --file in/readme.txt \
    --method stored --file in/one.ini \
        --public-key token.pub.pem "$@"
}

# r || s as CKM_ECDSA gives it, and DER ("openssl"): the closing block signed inside the token.
for format in rs openssl; do
    check "create signs through the token ($format)" \
        exits 0 create --stub empty-stub.exe --sign-command "$(sign 51 "$format")" -o "$format.exe"
    check "the stub's empty key slot takes the token's key" says "the stub's key slot is empty"
    check "the stub's copy trusts it" exits 0 "$sfxpack" verify "$format.exe"
    check "verify accepts it with the token's key" \
        exits 0 "$sfxpack" verify --keys token-keys "$format.exe"
    check "the closing block is a P-256 one" bash -c \
        "'$sfxpack' verify --json '$format.exe' | python3 -c \"import json, sys; assert json.load(sys.stdin)['block']['kind'] == 'p256'\""
    check "the test keys refuse it" exits 238 "$sfxpack" verify --keys "$keys" "$format.exe"
    check "extract unpacks what was signed" "$sfxpack" extract --unpack "$format.exe" "x-$format"
    check "the main program as it was" cmp "x-$format/corvane.setup" in/setup.exe
done
check "into a stub that names the token's key (--public-keys)" \
    exits 0 create --stub stub.exe --public-keys token-keys --sign-command "$(sign 51)" -o named.exe
check "which trusts it" exits 0 "$sfxpack" verify named.exe

# Refused, each with one line that names the cause, and no file left behind.
rows=(
    "a wrong PIN|$(sign 51 rs WRONG_PIN)|exited with code 1"
    "another key of the token|$(sign 52)|gave a signature that the public key (--public-key) does not verify"
    "an answer that is no signature|cat >/dev/null; echo 'no signature'|gave 13 bytes that are neither a DER signature nor r || s (64 bytes)"
    "a command that is not there|no-such-pkcs11-tool --sign|exited with code 127"
    "an answer without end|cat >/dev/null; yes|wrote more than 4096 bytes"
)
for row in "${rows[@]}"; do
    IFS='|' read -r what command words <<<"$row"
    check "$what is refused" exits 1 create --stub stub.exe --public-keys token-keys \
        --sign-command "$command" -o e.exe
    check "in one line" one_line
    check "that says why" says "the signing command (--sign-command) $words"
    check "and leaves no file" test ! -e e.exe
done
check "nothing temporary left" bash -c "! ls -A | grep -q partial"

# The options that go with it.
check "--sign-command and --key exclude each other" exits 2 create --stub stub.exe \
    --sign-command "$(sign 51)" --key "$keys/test-private-1.pem" -o e.exe
check "said in words" says "--sign-command and --key exclude each other"
check "--sign-command needs --public-key" exits 2 "$sfxpack" create --allow-test-keys \
    --stub stub.exe \
    --main in/setup.exe --sign-command "$(sign 51)" -o e.exe
check "said in words" says "--sign-command needs --public-key"
check "--public-key goes with --sign-command" exits 2 create --stub stub.exe \
    --key "$keys/test-private-1.pem" -o e.exe
check "said in words" says "--public-key goes with --sign-command"
check "a DSA --public-key is refused" exits 1 "$sfxpack" create --allow-test-keys --stub stub.exe \
    --main in/setup.exe --sign-command "$(sign 51)" --public-key "$keys/public-1.pem" -o e.exe
check "said in words" says "public-1.pem: a DSA public key, not a P-256 one"
check "no file is left" test ! -e e.exe
check "create --help says what the command gets and gives" bash -c \
    "'$sfxpack' create --help | tr '\n' ' ' | grep -q 'SHA-256 digest to sign on its standard input'"

finish softhsm

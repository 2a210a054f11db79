#!/usr/bin/env bash
# sfxpack on a package that lists a file of 1.5 GiB: create, extract and extract --unpack
# stream it through fixed buffers, so each run's peak memory stays far below the file. The
# file is made here and removed after; its bytes repeat every 4 KiB, so zlib packs it small.
# usage: large_entry_test.sh SFXPACK MAKE_TEST_STUB KEY_FOLDER
set -u
sfxpack="$1" make_stub="$2" keys="$3"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
size=$((1536 * 1024 * 1024))
limit_kb=$((64 * 1024))  # the goal: a small fraction of the file

"$make_stub" stub.exe
mkdir in
python3 "$here/../support/repeating_file.py" in/large.bin "$size"
head -c 100000 /dev/urandom >in/setup.exe

peak_kb() {  # peak_kb NAME: the peak resident memory of the run timed into NAME.time
    sed -n 's/.*Maximum resident set size (kbytes): //p' "$1.time"
}
peak_below_limit() {  # peak_below_limit NAME: that run stayed below the limit, and says how far
    local kb
    kb=$(peak_kb "$1")
    echo "$1: peak resident memory $((kb / 1024)) MB" >&3
    [ "${kb:-$limit_kb}" -lt "$limit_kb" ]
}
exec 3>&1
timed() {  # timed NAME COMMAND...: runs the command under /usr/bin/time -v
    local name="$1"
    shift
    /usr/bin/time -v -o "$name.time" "$@" >"$name.out" 2>&1
}

check "create packs the file with zlib" timed create "$sfxpack" create --allow-test-keys \
    --stub stub.exe \
    --main in/setup.exe --method zlib --file in/large.bin \
    --key "$keys/test-private-1.pem" -o large.exe
check "create stays below the limit" peak_below_limit create
check "extract" timed extract "$sfxpack" extract large.exe out
check "extract stays below the limit" peak_below_limit extract
check "extract writes the file as given" cmp in/large.bin out/large.bin
rm -rf out
check "extract --unpack" timed unpack "$sfxpack" extract --unpack large.exe out
check "extract --unpack stays below the limit" peak_below_limit unpack
check "extract --unpack writes the file as given" cmp in/large.bin out/large.bin
finish large_entry_test

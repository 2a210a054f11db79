#!/usr/bin/env bash
# A package that lists one file of 1.5 GiB (or SIZE_MIB), packed with zlib (or METHOD) and
# delivered unpacked: the stub
# writes it whole into the working folder, where the main setup program finds the same
# bytes, and its memory does not follow the file (it copies and unpacks through fixed
# buffers). A stub that read the file whole would need more than 1.5 GiB, and a 32-bit one
# could not have it at all.
#
# The file is made here and removed after. Its bytes repeat every 4 KiB, so that zlib packs
# them small (the package stays a few MB) and yet the stub unpacks every one of them.
# With zstd the file is a record of many frames, which the stub unpacks on all its cores.
# usage: large_entry.sh WINE_RUN PREFIX SFXPACK STUB CHILD KEY_FOLDER OUT_FOLDER [METHOD [SIZE_MIB]]
set -euo pipefail
wine_run="$1" prefix="$2" sfxpack="$3" stub="$4" child="$5" keys="$6" out="$7"
method="${8:-zlib}" size_mib="${9:-1536}"
here=$(cd "$(dirname "$0")" && pwd)
size=$((size_mib * 1024 * 1024))
# The peak resident memory allowed to the run (Wine's own few MB included): far below the
# file, and the goal set for the stub.
limit_kb=$((64 * 1024))

rm -rf "$out"
mkdir -p "$out/input"
trap 'rm -rf "$out"' EXIT
cp "$child" "$out/input/child.exe"
python3 "$here/../support/repeating_file.py" "$out/input/large.bin" "$size"
"$sfxpack" create --allow-test-keys --stub "$stub" --method "$method" \
    --main "$out/input/child.exe" \
    --file "$out/input/large.bin" --command-line '%CMDLINE%' --name Large \
    --key "$keys/test-private-1.pem" -o "$out/large.exe" >/dev/null
echo "package: $(stat -c %s "$out/large.exe") bytes for a file of $size, packed with $method"

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
# The prefix is booted before the measured run, so that the boot's memory is not counted.
"$wine_run" "$prefix" "$out/input/child.exe" >/dev/null 2>&1 || true

# The main setup program waits, once started, until the file it waits for appears: meanwhile
# the working folder is looked at from outside.
export SFX_CHILD_LOG SFX_CHILD_WAIT_FOR
SFX_CHILD_LOG=$(windows_path "$out/log.txt")
SFX_CHILD_WAIT_FOR=$(windows_path "$out/go")
/usr/bin/time -v -o "$out/time.txt" "$wine_run" "$prefix" "$out/large.exe" /silent \
    >"$out/output.txt" 2>&1 &
run=$!
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
for _ in $(seq 1 600); do
    grep -q '^START ' "$out/log.txt" 2>/dev/null && break
    kill -0 "$run" 2>/dev/null || break
    sleep 1
done
folder=$(find "$prefix/drive_c" -maxdepth 7 -type d -name '_cv_sfx.tm~*' 2>/dev/null | head -1)
if [ -z "$folder" ]; then
    fail "the main setup program did not start in a working folder"
elif ! cmp -s "$out/input/large.bin" "$folder/large.bin"; then
    fail "the main setup program finds large.bin of $(stat -c %s "$folder/large.bin" 2>/dev/null || echo no) bytes, not the file given"
else
    echo "ok: the main setup program finds large.bin unpacked, the same $size bytes"
fi
touch "$out/go"
status=0
wait "$run" || status=$?
[ "$status" = 0 ] || fail "the run ended with $status: $(cat "$out/output.txt")"
[ -z "$folder" ] || [ ! -e "$folder" ] || fail "the working folder was left behind"
peak_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$out/time.txt")
echo "peak resident memory of the run: $((peak_kb / 1024)) MB"
[ "${peak_kb:-0}" -lt "$limit_kb" ] || fail "the run took $((peak_kb / 1024)) MB, more than $((limit_kb / 1024)) MB"
[ "$failures" = 0 ]

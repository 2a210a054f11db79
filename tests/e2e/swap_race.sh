#!/usr/bin/env bash
# A signed package is replaced at its path, from outside Windows, while its stub starts and
# checks it, by a package whose signature does not hold. The stub reads the file it
# opened and nothing else: whichever moment the swap lands at, a run either starts the
# signed package's program or starts nothing and fails; it never starts the other's.
# usage: swap_race.sh WINE_RUN PREFIX SFXPACK STUB CHILD KEY_FOLDER OUT_FOLDER
set -euo pipefail
wine_run="$1" prefix="$2" sfxpack="$3" stub="$4" child="$5" keys="$6" out="$7"
rm -rf "$out"
mkdir -p "$out/input"
cp "$child" "$out/input/child.exe"
# Large enough that reading and checking it takes a while: the window a swap aims at.
head -c $((128 * 1024 * 1024)) /dev/urandom >"$out/input/bulk.bin"
common=(--stub "$stub" --method zlib --main "$out/input/child.exe"
        --method stored --file "$out/input/bulk.bin" --command-line '%CMDLINE%')
"$sfxpack" create --allow-test-keys "${common[@]}" --name Signed --key "$keys/test-private-1.pem" \
    -o "$out/signed.exe" >/dev/null
# The other package: signed too, then one byte of its bulk changed, so its signature fails.
"$sfxpack" create --allow-test-keys "${common[@]}" --name Swapped --key "$keys/test-private-1.pem" \
    -o "$out/swapped.exe" >/dev/null
size=$(stat -c %s "$out/swapped.exe")
byte=$(od -An -tu1 -j $((size / 2)) -N1 "$out/swapped.exe")
printf "\\$(printf %03o $(((byte + 1) % 256)))" |
    dd of="$out/swapped.exe" bs=1 seek=$((size / 2)) conv=notrunc status=none
! "$sfxpack" verify "$out/swapped.exe" >/dev/null

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
export SFX_CHILD_LOG
refused=$((1006 % 256)) # a package whose signature fails ends with 1006; Wine passes on 8 bits
failures=0
# Swaps at moments from before Wine has started the stub, through its reading and checking of
# its file, to after it has started the program; where those fall depends on the machine.
for delay in 0.3 0.5 0.7 0.8 0.9 1.0 1.1 1.2 1.3 1.5 1.8 2.2; do
    run="$out/run-$delay"
    mkdir -p "$run"
    cp "$out/signed.exe" "$run/package.exe"
    cp "$out/swapped.exe" "$run/swap.exe"
    SFX_CHILD_LOG=$(windows_path "$run/log.txt")
    "$wine_run" "$prefix" "$run/package.exe" /silent >"$run/output.txt" 2>&1 &
    stub_pid=$!
    sleep "$delay"
    mv -f "$run/swap.exe" "$run/package.exe"
    status=0
    wait "$stub_pid" || status=$?
    starts=$(grep -c '^START ' "$run/log.txt" 2>/dev/null || true)
    if grep -q 'Swapped' "$run/log.txt" 2>/dev/null; then
        echo "swap after ${delay}s: the swapped package's program ran" >&2
        failures=$((failures + 1))
    elif [ "${starts:-0}" = 0 ] && [ "$status" != "$refused" ]; then
        # A stub that crashed or was ended from outside starts nothing either: only its
        # own refusal of the swapped package counts.
        echo "swap after ${delay}s: nothing ran, and the run ended with $status, not the refusal ($refused)" >&2
        failures=$((failures + 1))
    elif [ "${starts:-0}" != 0 ] && [ "$status" != 0 ]; then
        echo "swap after ${delay}s: the signed program ran, but the run ended with $status" >&2
        failures=$((failures + 1))
    else
        echo "ok: swap after ${delay}s: ${starts:-0} start(s) of the signed program, exit status $status"
    fi
    rm -rf "$run"
done
rm -rf "$out"
[ "$failures" = 0 ]

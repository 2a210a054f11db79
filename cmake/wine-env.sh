# Sourced by the scripts that run Windows programs under Wine: picks the Wine loader for a
# program's architecture and sets up the environment of a prefix for it.
#
# Debian's `wine` wrapper starts the 32-bit loader whenever it is installed, and that
# loader cannot start on a kernel that refuses 32-bit programs, so 64-bit programs are
# started with the 64-bit loader itself, in a 64-bit prefix of their own.

sfx_wine32_loader=/usr/lib/wine/wine
sfx_wine64_loader=/usr/lib/wine/wine64

# Prints win64 for a PE32+ x86-64 program and win32 for anything else.
sfx_pe_arch() {
    local header machine
    header=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
    machine=""
    [ -n "$header" ] && machine=$(od -An -tx2 -j$((header + 4)) -N2 "$1" 2>/dev/null | tr -d ' ')
    if [ "$machine" = 8664 ]; then echo win64; else echo win32; fi
}

# True when this machine runs 32-bit programs: the 32-bit loader is really started.
sfx_runs_32bit() {
    "$sfx_wine32_loader" --version >/dev/null 2>&1
}

# sfx_wine_env ARCH PREFIX: exports the environment of a prefix of that architecture and
# sets sfx_wine to the loader that starts its programs.
sfx_wine_env() {
    export WINEPREFIX="$2"
    export WINEARCH="$1"
    export WINEDEBUG=-all
    # No browser or .NET runtime is wanted; without this, booting asks for them.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    if [ "$1" = win64 ]; then
        sfx_wine="$sfx_wine64_loader"
        export WINELOADER="$sfx_wine64_loader"
    else
        sfx_wine=wine
        unset WINELOADER
    fi
}

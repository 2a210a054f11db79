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

# True when this machine runs 32-bit programs: the 32-bit loader is really started,
# natively or under emulation.
sfx_runs_32bit() {
    "$sfx_wine32_loader" --version >/dev/null 2>&1
}

# Prints the binfmt_misc entry of an enabled handler that hands i386 programs to qemu, and
# fails where there is none. Such a handler is asked before the kernel's own ELF loader, so
# while it is there every 32-bit program runs emulated, and slowly.
sfx_32bit_emulator() {
    local entry
    for entry in /proc/sys/fs/binfmt_misc/*; do
        if [ -f "$entry" ] && grep -qx enabled "$entry" 2>/dev/null &&
            grep -q '^interpreter .*qemu-i386' "$entry" 2>/dev/null; then
            echo "$entry"
            return 0
        fi
    done
    return 1
}

# True when 32-bit programs start through user-mode emulation.
sfx_32bit_emulated() {
    sfx_32bit_emulator >/dev/null
}

# How this machine starts 32-bit programs: native, emulated or none.
sfx_32bit_path() {
    if ! sfx_runs_32bit; then
        echo none
    elif sfx_32bit_emulated; then
        echo emulated
    else
        echo native
    fi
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

# sfx_program_env PREFIX PROGRAM: the environment of a build tree's prefix for PROGRAM, as
# sfx_wine_env sets it. Where 32-bit code runs only under emulation, a 32-bit program runs in
# a 64-bit prefix of its own (PREFIX-wow64), as 64-bit Windows runs it: Wine's services there
# are 64-bit and run natively, and only the program itself is emulated. In a 32-bit prefix
# every service would be emulated too, and booting it alone takes a quarter of an hour.
sfx_program_env() {
    local arch prefix
    prefix=$(realpath -m "$1") # Wine wants an absolute path
    arch=$(sfx_pe_arch "$2")
    if [ "$arch" = win32 ] && sfx_32bit_emulated; then
        arch=win64
        prefix="$prefix-wow64"
    fi
    sfx_wine_env "$arch" "$prefix"
}

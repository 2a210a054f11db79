#!/usr/bin/env python3
"""Checks a built stub without starting it: its machine type, the GUI subsystem, the
manifest, the resources it carries, and that it imports only the system's known DLLs (it
is linked statically, and comctl32 is loaded at run time by its full path, so no DLL
planted beside a downloaded stub is loaded in its place).

  check_stub_binary.py STUB ARCH        ARCH: i686 or x86_64
"""
import struct
import sys

# What each architecture's stub must be: PE machine, optional-header magic, manifest word,
# and the most its file may weigh apart from its clip (whose form is fixed: see below).
ARCHES = {
    "i686": (0x014C, 0x10B, "x86", 240 * 1024),
    "x86_64": (0x8664, 0x20B, "amd64", 248 * 1024),
}
CLIP_SIZE = 1274880  # the clip's fixed form: 12 uncompressed 32-bit frames of 199 x 133
KNOWN_DLLS = {"advapi32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll", "user32.dll"}
RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24


class Image:
    """The parts of a PE image the checks read; every read is bounds-checked."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        header = self.u32(0x3C)
        if data[header:header + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine = self.u16(header + 4)
        sections = self.u16(header + 6)
        optional_size = self.u16(header + 20)
        optional = header + 24
        self.magic = self.u16(optional)
        self.subsystem = self.u16(optional + 68)
        # A 64-bit machine type means a PE32+ optional header, whose data directories sit 16
        # bytes further on: the rule the stub's own reader follows.
        directories = optional + (112 if self.machine in (0x8664, 0x0200) else 96)
        count = self.u32(directories - 4)
        self.directories = [(self.u32(directories + 8 * i), self.u32(directories + 8 * i + 4))
                            for i in range(min(count, 16))]
        self.sections = []
        for i in range(sections):
            entry = optional + optional_size + 40 * i
            self.sections.append((self.u32(entry + 12), max(self.u32(entry + 8),
                                                            self.u32(entry + 16)),
                                  self.u32(entry + 20)))

    def u16(self, at):
        if at < 0 or at + 2 > len(self.data):
            raise ValueError("read past the end at %d" % at)
        return struct.unpack_from("<H", self.data, at)[0]

    def u32(self, at):
        if at < 0 or at + 4 > len(self.data):
            raise ValueError("read past the end at %d" % at)
        return struct.unpack_from("<I", self.data, at)[0]

    def offset(self, rva):
        for address, size, raw in self.sections:
            if address <= rva < address + size:
                return raw + (rva - address)
        raise ValueError("RVA %#x is in no section" % rva)

    def c_string(self, rva):
        start = self.offset(rva)
        end = self.data.index(b"\0", start)
        return self.data[start:end].decode("latin-1")

    def imports(self):
        rva, size = self.directories[1]
        names = []
        if not rva:
            return names
        at = self.offset(rva)
        while True:
            name = self.u32(at + 12)
            if not name and not self.u32(at) and not self.u32(at + 16):
                return names
            names.append(self.c_string(name).lower())
            at += 20

    def resources(self):
        """{(type, id): bytes} for every resource; named types are given by their name."""
        rva, _ = self.directories[2]
        found = {}
        if not rva:
            return found
        base = self.offset(rva)

        def entries(directory):
            named, ids = self.u16(base + directory + 12), self.u16(base + directory + 14)
            for i in range(named + ids):
                entry = base + directory + 16 + 8 * i
                name, target = self.u32(entry), self.u32(entry + 4)
                if name & 0x80000000:
                    at = base + (name & 0x7FFFFFFF)
                    length = self.u16(at)
                    name = self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                yield name, target

        for kind, types in entries(0):
            for ident, names in entries(types & 0x7FFFFFFF):
                for _, leaf in entries(names & 0x7FFFFFFF):
                    data_rva, data_size = self.u32(base + leaf), self.u32(base + leaf + 4)
                    start = self.offset(data_rva)
                    found[(kind, ident)] = self.data[start:start + data_size]
        return found


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ARCHES:
        sys.exit(__doc__)
    path, arch = sys.argv[1], sys.argv[2]
    machine, magic, manifest_arch, budget = ARCHES[arch]
    failed = []

    def check(what, ok):
        print(("ok: " if ok else "FAIL: ") + what)
        if not ok:
            failed.append(what)

    with open(path, "rb") as f:
        image = Image(f.read())
    check("machine type %#06x for %s (found %#06x)" % (machine, arch, image.machine),
          image.machine == machine)
    check("%s optional header" % ("PE32+" if magic == 0x20B else "PE32"), image.magic == magic)
    check("Windows GUI subsystem (found %d)" % image.subsystem, image.subsystem == 2)

    imports = image.imports()
    for dll in sorted(set(imports)):
        check("import %s is a known DLL" % dll, dll in KNOWN_DLLS)
    check("imports kernel32.dll", "kernel32.dll" in imports)

    # sfxpack reads the stub's keys from its one key slot, of this release's kind.
    check("one key slot", image.data.count(b"QELsetupKeySlot2") == 1)
    check("no earlier stub's key slot", b"QELsetupKeySlot1" not in image.data)

    resources = image.resources()
    manifest = resources.get((RT_MANIFEST, 1), b"").decode("utf-8", "replace")
    check("manifest present", bool(manifest))
    check("manifest asks for administrator rights", 'level="requireAdministrator"' in manifest)
    check("manifest declares Windows Vista", "e2011457-1546-43c5-a5fe-008deee3d3f0" in manifest)
    check("manifest declares Windows 7", "35138b9a-5d96-4fbd-8e2d-a2440225f93a" in manifest)
    check('manifest names processorArchitecture="%s"' % manifest_arch,
          'processorArchitecture="%s"' % manifest_arch in manifest)
    check("icon group 1", (RT_GROUP_ICON, 1) in resources)
    check("icon images", any(kind == RT_ICON for kind, _ in resources))
    clip = resources.get(("AVI", 129), b"")
    check("clip AVI 129 is a RIFF AVI", clip[:4] == b"RIFF" and clip[8:12] == b"AVI ")
    check("clip of %d bytes (found %d)" % (CLIP_SIZE, len(clip)), len(clip) == CLIP_SIZE)
    # A size budget, not a timing: a later change cannot quietly grow the stub back.
    rest = len(image.data) - len(clip)
    check("the stub apart from its clip is at most %d KB (found %.0f KB; whole file %.0f KB)"
          % (budget // 1024, rest / 1024, len(image.data) / 1024), rest <= budget)
    for ident in (2000, 2001):
        data = resources.get(("FILE", ident), b"")
        try:
            inner = Image(data).machine
        except ValueError:
            inner = None
        check("FILE %d is a program of the same machine type" % ident, inner == machine)

    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

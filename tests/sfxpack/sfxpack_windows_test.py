#!/usr/bin/env python3
"""sfxpack.exe as a release engineer on Windows runs it, under Wine: every command, paths
with drive letters and backslashes, names beyond ASCII given as UTF-16 arguments, the error
rows of the Linux test, and the same package bytes as the Linux sfxpack for the same request.

usage: sfxpack_windows_test.py WINE_RUN PREFIX SFXPACK.EXE NATIVE_SFXPACK STUB.EXE KEY_FOLDER [--once]

--once starts sfxpack.exe once, for a create whose bytes must be the Linux sfxpack's: where
every Wine process is slow, that one run still reads, packs and signs as the whole test does.
"""
import json
import os
import random
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

wine_run, prefix, sfxpack_exe, native_sfxpack, stub, keys = sys.argv[1:7]
once = sys.argv[7:] == ["--once"]
failures = 0


def win(path):
    """A Linux path as a Windows program names it: Wine's drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_exe(*args, program=None):
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    done = subprocess.run([wine_run, prefix, program or sfxpack_exe, *args], env=env,
                          capture_output=True)
    # wine-run hands back the program's output and errors as one stream.
    return done.returncode, done.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def check(what, condition, detail=""):
    global failures
    if condition:
        print("ok: " + what)
    else:
        failures += 1
        print("FAIL: %s %s" % (what, detail))


def finish():
    print("sfxpack.exe: %d failed" % failures)
    sys.exit(1 if failures else 0)


def name_rules():
    """The (name, reason) rows of windows_names.tsv, beside this script."""
    table = os.path.join(os.path.dirname(os.path.abspath(__file__)), "windows_names.tsv")
    with open(table, encoding="utf-8") as f:
        return [tuple(line.rstrip("\n").split("\t")) for line in f if not line.startswith("#")]


def same_bytes(a, b):
    with open(a, "rb") as one, open(b, "rb") as other:
        return one.read() == other.read()


work = tempfile.mkdtemp(prefix="sfxpack-windows-")
try:
    os.chdir(work)
    os.mkdir("in")
    setup_bytes = bytes((i * 7919 + (i >> 5)) & 0xFF for i in range(150000))
    with open("in/setup.exe", "wb") as f:
        f.write(setup_bytes)
    with open("in/readme.txt", "w") as f:
        f.write("".join("%d\n" % i for i in range(1, 4000)))
    # A zlib file of more than one of the packer's 2 MiB chunks, words and noise, so that both
    # sfxpacks join chunks and must do it alike.
    rng = random.Random(5)
    words = " ".join("Grüße%d" % rng.randrange(3000) for _ in range(150000)).encode("utf-8")
    with open("in/café menü.txt", "wb") as f:
        f.write(words + rng.randbytes(600000) + words)
    # An LZMA file of noise past its second sample, which both sfxpacks pack with the small
    # window and must judge alike: five random bits a byte, the other three a counter, so that
    # LZMA shrinks it and it stays a record rather than being stored as it is.
    with open("in/noise.bin", "wb") as f:
        f.write(bytes((b & 0x1F) | (i % 8) << 5
                      for i, b in enumerate(rng.randbytes((1 << 20) + 300000))))
    # A zstd file of two frames: words, then a stretch of noise repeated (which the highest
    # levels pass over quickly) to past the first frame's 8 MiB, so that the frames are cut and
    # packed alike.
    stretch = rng.randbytes(100000)
    with open("in/frames.bin", "wb") as f:
        f.write(words[:300000] + stretch * 85)
    os.mkdir("folder")
    for name, text in (("b.ini", "b"), ("a.cfg", "a"), ("Ünïcödé.log", "u" * 500)):
        with open(os.path.join("folder", name), "w") as f:
            f.write(text)
    os.makedirs(os.path.join("folder", "vide", "ленивый"))  # carried as an empty folder
    key1 = os.path.join(keys, "test-private-1.pem")

    def request(stub_path, main, readme, accented, folder, key, output, noise, frames):
        return ["create", "--allow-test-keys", "--stub", stub_path, "--main", main, "--method",
                "lzma", "--file", readme,
                "--file", noise, "--method", "zlib", "--file", accented, "--folder", folder,
                "--method", "zstd", "--file", frames, "--command-line",
                "/q %CMDLINE%", "--name", "Tëst Setup", "--key", key, "--time", "1700000000",
                "-o", output]

    def windows_request(output):
        return request(win(stub), win("in/setup.exe"), win("in/readme.txt"),
                       win("in/café menü.txt"), win("folder"), win(key1), win(output),
                       win("in/noise.bin"), win("in/frames.bin"))

    # Same request, same bytes: against the Linux sfxpack, and twice under Windows.
    code, out = run_exe(*windows_request("win.exe"))
    check("create with Windows paths and UTF-16 names", code == 0, out)
    linux = subprocess.run([native_sfxpack] + request(stub, "in/setup.exe", "in/readme.txt",
                                                      "in/café menü.txt", "folder", key1,
                                                      "linux.exe", "in/noise.bin",
                                                      "in/frames.bin"),
                           capture_output=True)
    check("the Linux sfxpack packs the same request", linux.returncode == 0, linux.stderr)
    check("into the same bytes", same_bytes("win.exe", "linux.exe"))
    if once:
        finish()
    code, out = run_exe(*windows_request("win2.exe"))
    check("create again", code == 0, out)
    check("gives the same bytes", same_bytes("win.exe", "win2.exe"))

    # The vendor's icon and version, a value in another script given as a UTF-16 argument:
    # the same bytes as the Linux sfxpack writes.
    pixels = b"\x20\xa0\x20\xff" * 256 + bytes(4 * 16)
    bitmap = struct.pack("<IiiHHIIiiII", 40, 16, 32, 1, 32, 0, len(pixels), 0, 0, 0, 0) + pixels
    with open("in/vendor.ico", "wb") as f:
        f.write(struct.pack("<HHHBBBBHHII", 0, 1, 1, 16, 16, 0, 0, 1, 32, len(bitmap), 22) + bitmap)
    with open("in/version.txt", "w", encoding="utf-8") as f:
        f.write("# as Explorer shows it\nProductName=Tëst Product\nFileVersion=1.2.3.4\n")

    def vendor(stub_path, main, ico, version, key, output):
        return ["create", "--stub", stub_path, "--main", main, "--icon", ico, "--version-info",
                "CompanyName=Exemple Société — Ελληνικά", "--version-info-file", version,
                "--key", key, "--allow-test-keys", "--name", "V", "--time", "1700000000",
                "-o", output]
    code, out = run_exe(*vendor(win(stub), win("in/setup.exe"), win("in/vendor.ico"),
                                win("in/version.txt"), win(key1), win("vendor-win.exe")))
    check("create --icon --version-info", code == 0, out)
    linux = subprocess.run([native_sfxpack] + vendor(stub, "in/setup.exe", "in/vendor.ico",
                                                     "in/version.txt", key1, "vendor-linux.exe"),
                           capture_output=True)
    check("the Linux sfxpack packs the same request", linux.returncode == 0, linux.stderr)
    check("into the same bytes", same_bytes("vendor-win.exe", "vendor-linux.exe"))

    # A staging folder that a killed create left is removed by the next create to the same
    # output, once no process of its number runs (Windows gives none a number this large). A
    # record longer than what waits in memory goes straight into the package, and noise, which
    # does not pay, is cut off again and stored as it is: the same bytes as on Linux.
    os.makedirs("win3.exe.partial-4000000")
    with open("win3.exe.partial-4000000/package", "wb") as f:
        f.write(b"left")
    with open("in/random.bin", "wb") as f:
        f.write(rng.randbytes(5 << 20))

    def straight(stub_path, main, random_file, readme, output):
        return ["create", "--stub", stub_path, "--main", main, "--method", "zlib", "--file",
                random_file, "--file", readme, "--key", key1, "--allow-test-keys", "--name", "S",
                "--command-line", "/q", "--time", "1700000000", "-o", output]

    code, out = run_exe(*straight(win(stub), win("in/setup.exe"), win("in/random.bin"),
                                  win("in/readme.txt"), win("win3.exe")))
    check("create beside what a killed run left", code == 0, out)
    check("removes the folder of a process that has ended",
          not os.path.exists("win3.exe.partial-4000000"))
    linux = subprocess.run([native_sfxpack] + straight(stub, "in/setup.exe", "in/random.bin",
                                                       "in/readme.txt", "linux3.exe"),
                           capture_output=True)
    check("a record cut off again gives the Linux sfxpack's bytes",
          linux.returncode == 0 and same_bytes("win3.exe", "linux3.exe"), linux.stderr)

    # Plain answers.
    code, out = run_exe("--version")
    check("--version", code == 0 and out.startswith("sfxpack "), out)
    code, out = run_exe()
    check("no command is a usage error", code == 2, out)
    for command in ("keygen", "create", "verify", "list", "extract"):
        code, out = run_exe(command, "--help")
        check(command + " --help", code == 0 and "usage: sfxpack " + command in out, out)

    # Keys: standard PEM that OpenSSL reads, never written over.
    code, out = run_exe("keygen", win("k.pem"), win("k.pub.pem"))
    check("keygen", code == 0, out)
    opened = subprocess.run(["openssl", "pkey", "-in", "k.pem", "-noout"], capture_output=True)
    check("openssl reads the private key", opened.returncode == 0, opened.stderr)
    code, out = run_exe("keygen", win("k.pem"), win("other.pem"))
    check("keygen never overwrites", code == 1 and "exists; not overwritten" in out, out)
    code, out = run_exe("keygen", win("k2.pem"), win("k2.pem"))
    check("keygen refuses one path given twice", code == 2 and not os.path.exists("k2.pem"), out)
    code, out = run_exe("keygen", win("k3.pem"), win("k.pub.pem"))
    check("keygen refuses a second output that exists, and leaves no first",
          code == 1 and not os.path.exists("k3.pem"), out)
    code, out = run_exe("keygen", win("new/private.pem"), win("new/keys/p256-public-0.pem"))
    check("keygen makes the folders its files go into",
          code == 0 and os.path.isfile("new/keys/p256-public-0.pem"), out)

    # verify, list and extract, as text and as JSON.
    code, out = run_exe("verify", win("win.exe"))
    check("verify", code == 0 and "valid (code 0)" in out, out)
    code, out = run_exe("verify", "--json", win("win.exe"))
    try:
        answer = json.loads(out)
        check("verify --json parses", answer["valid"] and answer["key"] == 1 and
              answer["block"]["kind"] == "raw" and answer["package"] == win("win.exe"), answer)
    except ValueError as error:
        check("verify --json parses", False, "%s: %r" % (error, out))
    code, out = run_exe("list", "--json", win("win.exe"))
    listed = []
    try:
        answer = json.loads(out)
        listed = answer["entries"]
        names = [entry["name"] for entry in answer["entries"]]
        # Records of 1 MiB or more come first, largest first; the rest in the order given.
        check("list --json parses", answer["name"] == "Tëst Setup" and names ==
              ["frames.bin", "café menü.txt", "noise.bin", "readme.txt", "a.cfg", "b.ini",
               "Ünïcödé.log"],
              names)
        check("list --json names the empty folder", answer["empty_folders"] == ["vide/ленивый"],
              answer["empty_folders"])
    except ValueError as error:
        check("list --json parses", False, "%s: %r" % (error, out))
    code, out = run_exe("list", win("win.exe"))
    check("list", code == 0 and "café menü.txt" in out and "2023-11-14 22:13:20" in out, out)
    # Each file's row ends with its path, after the size it will have, as list --json says.
    rows = out.splitlines()
    wrong = []
    for entry in listed:
        folder = "in" if os.path.exists(os.path.join("in", entry["path"])) else "folder"
        mine = [row for row in rows if row.endswith("  " + entry["path"])]
        if (entry["unpacked_size"] != os.path.getsize(os.path.join(folder, entry["path"])) or
                len(mine) != 1 or mine[0].split()[2] != str(entry["unpacked_size"])):
            wrong.append((entry, mine))
    check("list shows each file's size, its path last", listed and not wrong, wrong)
    code, out = run_exe("extract", "--unpack", win("win.exe"), win("out"))
    check("extract --unpack", code == 0, out)
    check("the main program unpacked", same_bytes("out/corvane.setup", "in/setup.exe"))
    check("an accented name unpacked", same_bytes("out/café menü.txt", "in/café menü.txt"))
    check("a folder's file unpacked", same_bytes("out/Ünïcödé.log", "folder/Ünïcödé.log"))
    check("an empty folder made", os.path.isdir("out/vide/ленивый") and
          not os.listdir("out/vide/ленивый"))
    check("the entry's time kept", int(os.stat("out/readme.txt").st_mtime) == 1700000000)

    # A stub's keys come from --public-keys into the package's copy; the stub stays as it is.
    # keygen's key is a P-256 one: the package is closed by a P-256 block.
    os.mkdir("product-keys")
    shutil.copy("k.pub.pem", "product-keys/p256-public-1.pem")
    code, out = run_exe("create", "--allow-test-keys", "--stub", win(stub), "--public-keys",
                        win("product-keys"),
                        "--main", win("in/setup.exe"), "--key", win("k.pem"), "-o", win("own.exe"))
    check("create --public-keys with a new key", code == 0, out)
    code, out = run_exe("verify", win("own.exe"))
    check("the package's stub trusts it", code == 0 and "P-256 signature block" in out, out)

    # Signing through a command, as with an HSM's tool: cmd runs it, with the digest on its
    # input; the stand-in signer built beside sfxpack.exe signs with a P-256 test key that the
    # stub trusts, giving DER or r || s, or fails in the ways a real one can.
    signer = os.path.join(os.path.dirname(os.path.abspath(sfxpack_exe)), "sfx_test_signer.exe")

    def sign_command(mode):
        return '"%s" %s "%s"' % (win(signer), mode, win(os.path.join(keys, "test-p256-private-0.pem")))

    def signed_by_command(command, output):
        return run_exe("create", "--allow-test-keys", "--stub", win(stub), "--main",
                       win("in/setup.exe"), "--file",
                       win("in/readme.txt"), "--sign-command", command, "--public-key",
                       win(os.path.join(keys, "p256-public-0.pem")), "-o", win(output))

    for mode in ("der", "rs"):
        code, out = signed_by_command(sign_command(mode), "hsm-%s.exe" % mode)
        check("create --sign-command (%s)" % mode, code == 0, out)
        code, out = run_exe("verify", win("hsm-%s.exe" % mode))
        check("its package verifies", code == 0 and "valid (code 0)" in out, out)
    for what, command, words in (
            ("a signer that fails", sign_command("fail"), "exited with code 1"),
            ("a signer that gives no signature", sign_command("garbage"),
             "gave 12 bytes that are neither a DER signature nor r || s"),
            ("a signer that is not there", "no-such-signer.exe", "exited with code 9009")):
        code, out = signed_by_command(command, "e.exe")
        check(what + " is refused", code == 1 and
              "the signing command (--sign-command) " + words in out, out)

    # The error rows of the Linux test.
    with open("bad.exe", "wb") as f:
        data = bytearray(open("win.exe", "rb").read())
        data[3000] ^= 0x55
        f.write(data)
    os.makedirs("tree/sub1")
    with open("tree/sub1/a.txt", "w") as f:
        f.write("a")
    os.makedirs("tree-file")
    with open("tree-file/SUB1", "w") as f:
        f.write("b")
    shutil.copy("in/readme.txt", "in/setup.pkg")
    base = ["create", "--allow-test-keys", "--stub", win(stub), "--main",
            win("in/setup.exe"), "--key", win(key1)]
    rows = [
        ("unknown method", base + ["--method", "zip", "-o", win("e.exe")], 2, "unknown method"),
        ("no key", ["create", "--allow-test-keys", "--stub", win(stub), "--main",
                    win("in/setup.exe"), "-o",
                    win("e.exe")], 1, "a signing key is needed"),
        ("a missing stub", ["create", "--allow-test-keys", "--stub", win("missing.exe"), "--main",
                            win("in/setup.exe"), "--key", win(key1), "-o", win("e.exe")], 1,
         "missing.exe: cannot be read: code 2 (no such file)"),
        ("a text file is no stub", ["create", "--allow-test-keys", "--stub",
                                    win("in/readme.txt"), "--main",
                                    win("in/setup.exe"), "--key", win(key1), "-o",
                                    win("e.exe")], 1, "is not an sfxstub stub"),
        ("a key the stub would refuse", ["create", "--allow-test-keys", "--stub",
                                         win(stub), "--main",
                                         win("in/setup.exe"), "--key",
                                         win(os.path.join(keys, "test-private-3.pem")), "-o",
                                         win("e.exe")], 1,
         "does not hold the public half of the signing key"),
        ("a main entry beyond 8-bit text", base + ["--main-entry", "日本.record", "-o",
                                                   win("e.exe")], 1,
         "outside the 8-bit names a package can store"),
        ("the stub's own names", base + ["--file", win("in/setup.pkg"), "-o", win("e.exe")], 1,
         "is the stub's own"),
        ("a file and a folder that Windows takes for one",
         base + ["--folder", win("tree"), "--folder", win("tree-file"), "-o", win("e.exe")], 1,
         "would be one name on Windows"),
        ("no installed stub beside a built sfxpack", ["create", "--allow-test-keys", "--main",
                                                      win("in/setup.exe"),
                                                      "--key", win(key1), "-o", win("e.exe")],
         2, "no stub is installed beside sfxpack"),
        ("tampered: verify", ["verify", win("bad.exe")], 238,
         "code 1006 (the package cannot be opened"),
        ("tampered: extract", ["extract", win("bad.exe"), win("z")], 238, "code 1006"),
        ("a missing package", ["verify", win("missing.exe")], 1,
         "missing.exe: cannot be read: code 2 (no such file)"),
        ("list of a missing package", ["list", win("missing.exe")], 1,
         "cannot be read: code 2 (no such file)"),
        ("extract into a folder that holds files", ["extract", win("win.exe"), win("in")], 1,
         "exists and is not an empty folder"),
        # -o is compared with the inputs by volume and file index, whatever the spelling.
        ("-o naming the main program spelled otherwise",
         base + ["-o", win("in") + "\\..\\IN\\Setup.EXE"], 1, "which this command reads"),
        ("-o naming a folder", base + ["-o", win("in")], 1, "it is a folder"),
        ("a finished package as --stub", ["create", "--allow-test-keys", "--stub",
                                          win("win.exe"), "--main",
                                          win("in/setup.exe"), "--key", win(key1), "-o",
                                          win("e.exe")], 1, "is a finished package"),
        ("a --method after the last file", base + ["--method", "lzma", "-o", win("e.exe")], 2,
         "comes after the last file"),
        ("list --json of a missing package", ["list", "--json", win("missing.exe")], 1,
         '{"error": {"code": 1, "message": '),
    ]
    # A device of the test's own, never NUL: under Wine NUL is the machine's /dev/null, which
    # a create whose refusal broke would replace. Only root may make one.
    try:
        os.mknod("null-device", stat.S_IFCHR | 0o600, os.makedev(1, 3))
        rows.append(("-o naming a device", base + ["-o", win("null-device")], 1,
                     "it is no regular file"))
    except OSError:
        print("not run: -o naming a device (mknod needs root)")
    # The name rules, through --main-entry, which takes a name as it is: the table of names
    # the stub could not write on Windows that the Linux test reads too (files of most of these
    # names cannot be made on the Linux side of Wine's drive).
    for name, reason in name_rules():
        rows.append(("name [%s] is refused" % name,
                     base + ["--main-entry", name, "-o", win("e.exe")], 1, reason))
    for what, args, want, words in rows:
        code, out = run_exe(*args)
        check(what, code == want and words in out, "exit %d: %s" % (code, out.strip()))
    check("nothing was written by a refused create", not os.path.exists("e.exe"))
    if os.path.lexists("null-device"):
        check("the device is still one", stat.S_ISCHR(os.lstat("null-device").st_mode))
    check("no extraction folder was made", not os.path.exists("z"))
    check("nothing temporary left", not any("partial" in name for name in os.listdir(".")))
    with open("in/setup.exe", "rb") as f:
        check("the main program is left as it was", f.read() == setup_bytes)

    # An install of one Windows tree holds its own stub alone, the 64-bit one for the 64-bit
    # tree: the sfxpack.exe beside it packs with it, without --stub.
    with open(stub, "rb") as f:
        image = f.read()
    machine = struct.unpack_from("<H", image, struct.unpack_from("<I", image, 0x3C)[0] + 4)[0]
    arch, bits = ("x64", "64-bit") if machine == 0x8664 else ("x86", "32-bit")
    os.makedirs("installed/bin")
    os.makedirs("installed/share/sfxstub/" + arch)
    shutil.copy(sfxpack_exe, "installed/bin/sfxpack.exe")
    shutil.copy(stub, "installed/share/sfxstub/%s/sfxstub.exe" % arch)
    code, out = run_exe("create", "--allow-test-keys", "--main", win("in/setup.exe"), "--key",
                        win(key1), "-o",
                        win("installed.exe"), program=os.path.abspath("installed/bin/sfxpack.exe"))
    check("an install of the %s stub alone packs with it" % bits,
          code == 0 and "using the installed %s stub" % bits in out, out)
    code, out = run_exe("verify", win("installed.exe"))
    check("and its package verifies", code == 0, out)

    # A stub that trusts the published test keys is packed only when asked; without --name
    # and --command-line, a Windows path's file name is the stored name and the user's
    # switches go on.
    plain = ["create", "--stub", win(stub), "--main", win("in/setup.exe"), "--key", win(key1),
             "-o", win("Product Setup.exe")]
    code, out = run_exe(*plain)
    check("a stub of the test keys is refused without --allow-test-keys",
          code == 1 and "published test keys" in out and "DSA key 1 (keys/test/public-1.pem)"
          in out and not os.path.exists("Product Setup.exe"), out)
    code, out = run_exe(*plain, "--allow-test-keys", "--json")
    made = os.path.exists("Product Setup.exe")
    check("made with it, and summed up in JSON", code == 0 and made and '"bytes_out": %d' %
          os.path.getsize("Product Setup.exe") in out, out)
    code, out = run_exe("list", "--json", win("Product Setup.exe"))
    check("its stored name is the file's name, its command line %CMDLINE%",
          code == 0 and '"name": "Product Setup.exe", "command_line": "%CMDLINE%"' in out, out)
finally:
    os.chdir("/")
    shutil.rmtree(work, ignore_errors=True)

finish()

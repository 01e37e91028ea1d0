#!/usr/bin/env python3
"""macho_check.py against crafted headers: the one a correct cross-build gives passes, and
each way a build can go wrong is caught with its reason."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import macho_check  # noqa: E402

V12 = 12 << 16
V11 = 11 << 16
V12_3 = 12 << 16 | 3 << 8


def build_version(platform=1, minos=V12, sdk=V12):
    return struct.pack("<IIIIII", 0x32, 24, platform, minos, sdk, 0)


def version_min_macosx(version=V12):
    return struct.pack("<IIII", 0x24, 16, version, version)


def load_dylib(name):
    text = name.encode() + b"\0"
    size = (24 + len(text) + 7) // 8 * 8
    return struct.pack("<IIIIII", 0xC, size, 24, 2, 0, 0) + text.ljust(size - 24, b"\0")


def image(commands=None, magic=0xFEEDFACF, cputype=0x01000007, filetype=2,
          ncmds=None, sizeofcmds=None):
    if commands is None:
        commands = [build_version(), load_dylib("/usr/lib/libSystem.B.dylib")]
    body = b"".join(commands)
    header = struct.pack("<IiiIIIII", magic, cputype, 3, filetype,
                         len(commands) if ncmds is None else ncmds,
                         len(body) if sizeofcmds is None else sizeofcmds, 0x200085, 0)
    return header + body + b"\0" * 64


class MachOCheck(unittest.TestCase):
    def test_a_correct_executable_passes_with_its_facts(self):
        summary = macho_check.check(image(), V12)
        self.assertIn("x86-64", summary)
        self.assertIn("macOS 12.0 or later", summary)
        self.assertIn("/usr/lib/libSystem.B.dylib", summary)

    def test_each_wrong_header_is_caught_with_its_reason(self):
        cases = [
            ("too short", image()[:20], "too short"),
            ("32-bit Mach-O", image(magic=0xFEEDFACE), "32-bit Mach-O"),
            ("big-endian", struct.pack(">I", 0xFEEDFACF) + image()[4:], "big-endian 64-bit"),
            ("universal", struct.pack(">I", 0xCAFEBABE) + image()[4:], "universal"),
            ("ELF", b"\x7fELF" + image()[4:], "ELF"),
            ("arm64", image(cputype=0x0100000C), "arm64"),
            ("i386", image(cputype=7), "i386"),
            ("object file", image(filetype=1), "not an executable"),
            ("dynamic library", image(filetype=6), "not an executable"),
            ("no build version", image([version_min_macosx()]), "no LC_BUILD_VERSION"),
            ("no load commands", image([]), "no LC_BUILD_VERSION"),
            ("iOS", image([build_version(platform=2)]), "iOS"),
            ("Mac Catalyst", image([build_version(platform=6)]), "Mac Catalyst"),
            ("older minimum", image([build_version(minos=V11)]), "minimum macOS 11.0"),
            ("newer minimum", image([build_version(minos=V12_3)]), "minimum macOS 12.3"),
            ("two build versions", image([build_version(), build_version()]), "2 LC_BUILD"),
            ("commands past the end", image(sizeofcmds=1 << 20), "past the end"),
            ("more commands than room", image(ncmds=5), "past the load commands"),
            ("zero-sized command", image([struct.pack("<II", 0x32, 0)]), "bad size"),
            ("short build version",
             image([struct.pack("<IIII", 0x32, 16, 1, V12)]), "too short"),
        ]
        for name, data, reason in cases:
            with self.subTest(name):
                with self.assertRaises(macho_check.BadFile) as caught:
                    macho_check.check(data, V12)
                self.assertIn(reason, str(caught.exception))

    def test_versions_read_as_the_toolchain_writes_them(self):
        for text, packed in [("12.0", V12), ("12", V12), ("12.3", V12_3),
                             ("10.15.7", 10 << 16 | 15 << 8 | 7)]:
            with self.subTest(text):
                self.assertEqual(macho_check.parse_version(text), packed)
        self.assertEqual(macho_check.version_text(10 << 16 | 15 << 8 | 7), "10.15.7")
        self.assertEqual(macho_check.version_text(V12), "12.0")

    def test_the_command_line_exits_by_the_verdict(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "macho_check.py")
        with tempfile.TemporaryDirectory() as tmp:
            good, bad = os.path.join(tmp, "good"), os.path.join(tmp, "bad")
            with open(good, "wb") as f:
                f.write(image())
            with open(bad, "wb") as f:
                f.write(image([build_version(minos=V11)]))
            for path, args, code in [(good, [], 0), (bad, [], 1), (good, ["--min-macos", "13.0"], 1),
                                     (bad, ["--min-macos", "11.0"], 0),
                                     (os.path.join(tmp, "missing"), [], 1)]:
                with self.subTest(os.path.basename(path), args=args):
                    run = subprocess.run([sys.executable, script, path, *args],
                                         capture_output=True, text=True, timeout=30)
                    self.assertEqual(run.returncode, code, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Checks that a program was built for what the project ships: a thin 64-bit Mach-O
executable for x86-64 whose build version names macOS and the deployment target as its
minimum. A cross-build cannot run what it made, so its header is the evidence.

Usage: macho_check.py FILE [--min-macos 12.0]
Prints the facts on success; exits 1 with the reason otherwise."""

import argparse
import struct
import sys

MH_MAGIC_64 = 0xFEEDFACF
CPU_TYPE_X86_64 = 0x01000007
MH_EXECUTE = 2
LC_LOAD_DYLIB = 0xC
LC_BUILD_VERSION = 0x32
PLATFORM_MACOS = 1

OTHER_MAGICS = {
    0xFEEDFACE: "a 32-bit Mach-O file",
    0xCEFAEDFE: "a big-endian 32-bit Mach-O file",
    0xCFFAEDFE: "a big-endian 64-bit Mach-O file",
    0xCAFEBABE: "a universal (fat) file",
    0xBEBAFECA: "a universal (fat) file",
    0x464C457F: "an ELF file",
}
CPU_NAMES = {0x0100000C: "arm64", 7: "i386", 0x01000012: "ppc64"}
PLATFORM_NAMES = {1: "macOS", 2: "iOS", 3: "tvOS", 4: "watchOS", 6: "Mac Catalyst",
                  7: "iOS simulator"}


class BadFile(Exception):
    pass


def version_text(packed):
    """Mach-O versions are xxxx.yy.zz in nibbles; the patch level shows only when set."""
    major, minor, patch = packed >> 16, (packed >> 8) & 0xFF, packed & 0xFF
    return f"{major}.{minor}.{patch}" if patch else f"{major}.{minor}"


def parse_version(text):
    parts = [int(p) for p in text.split(".")]
    if not 1 <= len(parts) <= 3 or any(p < 0 for p in parts):
        raise ValueError(text)
    parts += [0] * (3 - len(parts))
    return parts[0] << 16 | parts[1] << 8 | parts[2]


def inspect(data):
    """The facts of a Mach-O executable's header, or BadFile with the first thing wrong."""
    if len(data) < 32:
        raise BadFile(f"only {len(data)} bytes: too short for a 64-bit Mach-O header")
    magic, cputype, _, filetype, ncmds, sizeofcmds, _, _ = struct.unpack_from("<IiiIIIII", data)
    if magic != MH_MAGIC_64:
        raise BadFile(f"magic 0x{magic:08x}: {OTHER_MAGICS.get(magic, 'not a Mach-O file')}, "
                      f"not a 64-bit little-endian Mach-O file (0x{MH_MAGIC_64:08x})")
    cputype &= 0xFFFFFFFF
    if cputype != CPU_TYPE_X86_64:
        name = CPU_NAMES.get(cputype, "unknown")
        raise BadFile(f"CPU type 0x{cputype:08x} ({name}), not x86-64 (0x{CPU_TYPE_X86_64:08x})")
    if filetype != MH_EXECUTE:
        raise BadFile(f"file type {filetype}, not an executable ({MH_EXECUTE})")
    if 32 + sizeofcmds > len(data):
        raise BadFile(f"load commands ({sizeofcmds} bytes) run past the end of the file")

    facts = {"build_versions": [], "dylibs": []}
    offset, end = 32, 32 + sizeofcmds
    for index in range(ncmds):
        if offset + 8 > end:
            raise BadFile(f"load command {index} starts past the load commands' end")
        cmd, cmdsize = struct.unpack_from("<II", data, offset)
        if cmdsize < 8 or offset + cmdsize > end:
            raise BadFile(f"load command {index} (0x{cmd:x}) has a bad size {cmdsize}")
        if cmd == LC_BUILD_VERSION:
            if cmdsize < 24:
                raise BadFile(f"LC_BUILD_VERSION of {cmdsize} bytes is too short")
            platform, minos, sdk = struct.unpack_from("<III", data, offset + 8)
            facts["build_versions"].append((platform, minos, sdk))
        elif cmd == LC_LOAD_DYLIB and cmdsize >= 24:
            (name_offset,) = struct.unpack_from("<I", data, offset + 8)
            name = data[offset + name_offset:offset + cmdsize].split(b"\0", 1)[0]
            facts["dylibs"].append(name.decode("utf-8", "replace"))
        offset += cmdsize
    return facts


def check(data, min_macos):
    """A one-line summary of a good file; BadFile otherwise."""
    facts = inspect(data)
    versions = facts["build_versions"]
    if not versions:
        raise BadFile("no LC_BUILD_VERSION load command")
    if len(versions) > 1:
        raise BadFile(f"{len(versions)} LC_BUILD_VERSION load commands; expected one")
    platform, minos, sdk = versions[0]
    if platform != PLATFORM_MACOS:
        raise BadFile(f"built for platform {platform} "
                      f"({PLATFORM_NAMES.get(platform, 'unknown')}), not macOS")
    if minos != min_macos:
        raise BadFile(f"minimum macOS {version_text(minos)}, "
                      f"expected {version_text(min_macos)}")
    libraries = ", ".join(facts["dylibs"]) or "none"
    return (f"64-bit Mach-O executable for x86-64, macOS {version_text(minos)} or later "
            f"(SDK {version_text(sdk)}); dynamic libraries: {libraries}")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("file")
    parser.add_argument("--min-macos", default="12.0", help="expected minimum macOS version")
    args = parser.parse_args(argv)
    try:
        min_macos = parse_version(args.min_macos)
    except ValueError:
        parser.error(f"--min-macos: not a version: {args.min_macos}")
    try:
        with open(args.file, "rb") as f:
            # The header and load commands come first; a megabyte holds them many times over.
            data = f.read(1 << 20)
        print(f"{args.file}: {check(data, min_macos)}")
        return 0
    except (OSError, BadFile) as e:
        print(f"{args.file}: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

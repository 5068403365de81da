#!/usr/bin/env python3
"""Packs PNG images into an Apple icon container (.icns).

Usage: pack_icns.py OUTPUT TYPE=FILE.png [TYPE=FILE.png ...]

Each TYPE is a four-character element type such as ic07 (128 px) or ic10
(1024 px); the PNG data is stored unchanged. The container is the magic
"icns" and the total length, followed by one element per image: its type,
its length including the 8-byte element header, and its data. All lengths
are 32-bit big-endian.
"""
import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def pack(entries):
    body = b""
    for kind, data in entries:
        if len(kind) != 4 or not kind.isascii():
            raise ValueError(f"element type must be four ASCII characters: {kind!r}")
        if not data.startswith(PNG_SIGNATURE):
            raise ValueError(f"not a PNG image for element {kind}")
        body += kind.encode("ascii") + struct.pack(">I", len(data) + 8) + data
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    entries = []
    for arg in argv[2:]:
        kind, sep, path = arg.partition("=")
        if not sep:
            sys.stderr.write(f"expected TYPE=FILE, got {arg!r}\n")
            return 2
        with open(path, "rb") as f:
            entries.append((kind, f.read()))
    data = pack(entries)
    tmp = argv[1] + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    import os

    os.replace(tmp, argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

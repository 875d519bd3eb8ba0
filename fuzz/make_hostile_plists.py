#!/usr/bin/python3
"""Property lists that ended the application through the TablePlus import, written to a folder.

By default the small ones kept in fuzz/corpus/fuzz_tableplus_import: arrays sharing their
children 40 levels deep (2^41 values once built, from 202 bytes), nesting a thousand deep
(enough for a fuzzer to start from; the crashes needed far more), a cycle, and XML that hides
tags where a reader might take them for something else. With --full, the three files as they
were found: the shared pairs, XML nested 1,000,000 deep (15 MB) and binary nested 100,000 deep
(900 KB), to import by hand.
"""
import os
import plistlib
import struct
import sys


def binary(objects, ref_size=4):
    """A binary property list of the given objects' bytes, the first one the root."""
    body = bytearray(b"bplist00")
    offsets = []
    for obj in objects:
        offsets.append(len(body))
        body += obj
    table = len(body)
    for offset in offsets:
        body += struct.pack(">I", offset)
    body += bytes(6) + bytes([4, ref_size]) + struct.pack(">QQQ", len(objects), 0, table)
    return bytes(body)


def array(refs):
    assert len(refs) < 15
    return bytes([0xA0 | len(refs)]) + b"".join(struct.pack(">I", r) for r in refs)


def shared_pairs(levels):
    a = []
    for _ in range(levels):
        a = [a, a]
    return plistlib.dumps(a, fmt=plistlib.FMT_BINARY)


def nested_binary(depth):
    return binary([array([i + 1]) for i in range(depth)] + [array([])])


def nested_xml(depth):
    return (b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">'
            + b"<array>" * depth + b"</array>" * depth + b"</plist>\n")


def deep_xml(open_tag, close_tag, before=b""):
    return b"<plist>" + before + open_tag * 1000 + close_tag * 1000 + b"</plist>"


def small():
    return {
        "shared-pairs-40.bplist": shared_pairs(40),
        "nested-1000.bplist": nested_binary(1000),
        "nested-1000.plist": nested_xml(1000),
        "cycle.bplist": binary([array([1]), array([0])]),
        "comments-hiding-ends.plist": deep_xml(b"<array><!-- </array> -->", b"</array>"),
        "empty-root-then-deep.plist": deep_xml(b"<array>", b"</array>", b"<array/>"),
        "cdata-hiding-an-end.plist": deep_xml(b"<array><string><![CDATA[</array>]]></string>", b"</array>"),
    }


def full():
    return {
        "shared-pairs-40.bplist": shared_pairs(40),
        "nested-1000000.plist": nested_xml(1000000),
        "nested-100000.bplist": nested_binary(100000),
    }


def main():
    args = [a for a in sys.argv[1:] if a != "--full"]
    if len(args) != 1:
        sys.exit("usage: make_hostile_plists.py [--full] FOLDER")
    os.makedirs(args[0], exist_ok=True)
    for name, data in (full() if "--full" in sys.argv else small()).items():
        with open(os.path.join(args[0], name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_scale: axis scales in each stream version.
Run from the repository root:
    python3 fuzz/seeds_scale.py fuzz/corpus
"""
import struct

from seedwriter import write_seeds


def logicle(version, t=262144.0, w=0.5, m=4.5, a=0.0, neg=-100.0, p=1.2):
    out = struct.pack("<i3d", version, t, w, m)
    if version >= 2:
        out += struct.pack("<d", a)
    out += struct.pack("<2d", neg, p)
    if version < 2:
        block = bytes(9) + struct.pack("<i", 1) + struct.pack("<d", 1.0) + struct.pack("<i", 0)
        out += block + block
    return out


def fields(version, scaletype, minval=0.5, maxval=1000.0, np_=-10.0, width=5.0, order=1):
    out = struct.pack("<5f", minval, 0.5, maxval, np_, 3.0)
    if version >= 6:
        out += struct.pack("<f", 2.0)
    out += struct.pack("<Bfi", scaletype, width, order)
    out += struct.pack("<5f", 0.25, 0.01, 0.0, 0.0, 1.99)
    return out


def scale(version, scaletype, logicle_version=2, **kw):
    if version == 3:
        out = struct.pack("<5fBfi5f", kw.get("minval", 0.5), 0.5, 1000.0, -10.0, 3.0,
                          scaletype, 5.0, 1, 0.25, 0.01, 0.0, 0.0, 1.99)
        return struct.pack("<i", 3) + out
    return struct.pack("<i", version) + logicle(logicle_version) + fields(version, scaletype, **kw)


def seeds():
    # Types are stored one higher before version 7.
    for t, name in enumerate(["lin", "log", "logplusone", "linlog", "explog", "sqrln", "hyperlog", "biexp"]):
        yield f"v7_{name}", scale(7, t)
    yield "v6_log", scale(6, 2)
    yield "v5_linlog", scale(5, 4, logicle_version=1)
    yield "v3_log", scale(3, 2)
    yield "v2_nothing", struct.pack("<i", 2)
    yield "v4_nothing", struct.pack("<i", 4)
    yield "v7_negative_range", scale(7, 3, minval=-50.0, np_=-50.0, width=0.0, order=0)


def main():
    write_seeds("scale", seeds())


if __name__ == "__main__":
    main()

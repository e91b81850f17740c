#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_classes: project files of the current and
of older versions, model database streams, feature maps and class streams
(the first byte picks the reader). Run from the repository root:
    python3 fuzz/seeds_classes.py fuzz/corpus
"""
import struct

from seedwriter import write_seeds
from seeds_plate import plate, small_colony
from seeds_svmmodel import block, i32, matrix, param, problem, record


def f64(*v):
    return struct.pack("<%dd" % len(v), *v)


def s(text):
    return i32(len(text)) + text


def doubles(values):
    return i32(len(values)) + f64(*values)


def fmap(groups):
    return i32(len(groups)) + b"".join(i32(len(g)) + b"".join(i32(i, sg) for i, sg in g) for g in groups)


def feature_list(ids, version=True):
    records = b"".join(i32(2) + fid + struct.pack("<q", 2) + b"\1\2" + doubles([]) for fid in ids)
    return (i32(11) if version else b"") + i32(len(ids)) + records


def pars():
    return i32(1, 1, 2) + f64(95.0) + b"\1" + f64(0.5, 0.9) + i32(0) + b"\1"


def svm():
    vecs = [[(1, 0.0)], [(1, 2.0)]]
    rec = record(param(kernel=0), vecs, [[0.5, -0.5]], [1.0], sv_indices=[1, 2])
    return (i32(7, 0, 5, 1) + matrix([]) + matrix([]) + i32(1) + rec + block(param(kernel=0)) +
            problem([1, 2], vecs))


def klass(name, plates):
    return i32(1) + s(name) + i32(len(plates)) + b"".join(plates)


def small_plate(device):
    return plate(13, [small_colony(11), small_colony(10)], image=False).replace(
        struct.pack("<i", 4), struct.pack("<i", device), 1)


def project_v13(with_svm=True, lists_versioned=True):
    b = b"DBP" + i32(13) + b"\1" + s(b"Model") + doubles([1, 2]) + doubles([0.5, -0.5])
    b += feature_list([b"HARALICK"], lists_versioned) + feature_list([b"HISTOEQU"], lists_versioned) + pars()
    b += b"\1" + matrix([[0.6, 0.8]]) + fmap([[(0, 1), (1, -1)]])
    b += (b"\1" + svm()) if with_svm else b"\0"
    return b + i32(2) + klass(b"Rods", [small_plate(4), small_plate(5)]) + klass(b"Cocci", [small_plate(6)])


def project_v3():
    return (b"DBP" + i32(3) + b"\1" + s(b"Old") + doubles([1, 2]) + doubles([3, 4]) + i32(2) + b"\1\0" +
            b"\7" * 41 + b"\2" + b"\0" * 96 + doubles([0.5, 0.5]) + doubles([-0.5, 0.5]) + b"\0" + i32(1) +
            klass(b"Empty", []))


def project_v6():
    record = bytearray(b"\1" * 59)
    record[41] = 0
    return (b"DBP" + i32(6) + b"\0" + s(b"Six") + doubles([]) + doubles([]) + i32(0) + bytes(record) + b"\1" +
            i32(2, 3) + f64(87.5) + i32(0) + b"\0" + i32(0))


def project_v10():
    return (b"DBP" + i32(10) + b"\0" + s(b"Ten") + doubles([1]) + doubles([2]) + i32(1) + b"\1" +
            feature_list([b"ZERNIKE*"]) + b"\1" + matrix([]) + fmap([[(0, 1)]]) + b"\0" + i32(0))


def db_stream(version):
    b = i32(version) + b"\1" + doubles([1, 2]) + doubles([0.5, 0.5])
    if version <= 10:
        b += i32(1) + b"\1"
    b += b"\1" + matrix([[1, 0], [0, 1]])
    if version > 9:
        b += fmap([[(0, 1), (1, 1)], [(2, -1)]])
    return b


def seeds():
    yield "project_v13", b"\0" + project_v13()
    yield "project_v13_no_svm", b"\0" + project_v13(with_svm=False)
    yield "project_v13_unversioned_lists", b"\0" + project_v13(lists_versioned=False)
    yield "project_v10", b"\0" + project_v10()
    yield "project_v6", b"\0" + project_v6()
    yield "project_v3", b"\0" + project_v3()
    yield "dbstream_v13", b"\1" + db_stream(13)
    yield "dbstream_v9", b"\1" + db_stream(9)
    yield "featuremap", b"\2" + fmap([[(0, 1), (3, -1)], [], [(2, 1)]])
    yield "featuremap_short", b"\2" + i32(3, 1, 5, 1)
    yield "class", b"\3" + klass(b"Rods", [small_plate(4), small_plate(5)])


def main():
    write_seeds("classes", seeds())


if __name__ == "__main__":
    main()

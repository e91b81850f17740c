#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_svmmodel: SVM model streams of the current
and of older versions. Run from the repository root:
    python3 fuzz/seeds_svmmodel.py fuzz/corpus
"""
import struct

from seedwriter import write_seeds


def i32(*v):
    return struct.pack("<%di" % len(v), *v)


def f64(*v):
    return struct.pack("<%dd" % len(v), *v)


def matrix(rows):
    return i32(len(rows)) + b"".join(i32(len(r)) + f64(*r) for r in rows)


def param(svm_type=0, kernel=0, gamma=0.5, C=1.0, probability=0, weights=()):
    out = i32(svm_type, kernel, 3) + f64(gamma, 0.0, 100.0, 0.001, C) + i32(len(weights))
    out += f64(0.5, 0.1) + i32(1, probability)
    out += b"".join(i32(w[0]) for w in weights) + b"".join(f64(w[1]) for w in weights)
    return out


def old_param(kernel=0, gamma=0.5, C=1.0, aligned=False):
    pad = b"\0" * 4 if aligned else b""
    return (i32(0, kernel, 3) + pad + f64(gamma, 0.0, 100.0, 0.001, C) + i32(0) + i32(0x1234, 0x5678) + pad +
            f64(0.5, 0.1) + i32(1, 0))


def nodes(vectors, size=12):
    out = b""
    for v in vectors:
        for index, value in list(v) + [(-1, 0.0)]:
            out += i32(index) + (b"\0" * 4 if size == 16 else b"") + f64(value)
    return out


def counted_f(values):
    return i32(len(values)) + f64(*values)


def counted_i(values):
    return i32(len(values)) + i32(*values)


def record(par, vectors, coefs, rho, probA=(), probB=(), sv_indices=(), labels=(1, 2), nsv=(1, 1), version=7, size=12):
    k = len(labels)
    out = par + i32(k, len(vectors)) + b"".join(f64(*row) for row in coefs)
    out += i32(sum(len(v) + 1 for v in vectors)) + nodes(vectors, size)
    out += counted_f(rho) + counted_f(probA) + counted_f(probB)
    if version >= 5:
        out += counted_i(sv_indices)
    return out + counted_i(labels) + counted_i(nsv)


def block(par, marker=True, metric=0):
    return (i32(100) + par + i32(metric) if marker else par) + i32(5) + f64(-5, 15, 2, -15, 3, 2)


def problem(labels, vectors):
    if not labels:
        return i32(0)
    n = max(len(v) + 1 for v in vectors)
    out = i32(len(labels)) + f64(*labels) + i32(n)
    for v in vectors:
        out += nodes([v]) + nodes([[]]) * (n - len(v) - 1)
    return out


def seeds():
    # An empty model.
    yield "empty_v7", i32(7, 0, 0, 0) + matrix([]) + matrix([]) + i32(0) + block(param(kernel=0)) + i32(0)

    # Two classes on a line, with probabilities and the training problem.
    vecs = [[(1, 0.0)], [(1, 2.0)]]
    rec = record(param(kernel=0, probability=1, weights=[(1, 2.0)]), vecs, [[0.5, -0.5]], [1.0], [-1.5], [0.25],
                 [1, 3])
    prob = problem([1, 1, 2], [[(1, 0.0)], [(1, -1.0), (2, 3.0)], [(1, 2.0)]])
    yield "linear_v7", (i32(7, 0, 5, 2) + matrix([[3, 0], [1, 2]]) + matrix([]) + i32(1) + rec +
                        block(param(kernel=0, probability=1)) + prob)

    # Three classes with the radial basis kernel.
    vecs3 = [[(1, 0.0), (2, 0.0)], [(1, 3.0)], [(2, 3.0)]]
    rec3 = record(param(kernel=2, gamma=0.25), vecs3, [[1, -1, 0.5], [0.5, 1, -1]], [0.1, 0.2, 0.3],
                  sv_indices=[1, 2, 3], labels=(1, 2, 3), nsv=(1, 1, 1))
    yield "rbf3_v6", i32(6, 0, 0, 0) + matrix([]) + i32(1) + rec3 + block(param(kernel=2)) + i32(0)

    # A precomputed kernel: support vectors start with their sample numbers.
    pre = record(param(kernel=4, gamma=0.1), [[(0, 1.0), (1, 1.0), (2, 0.5), (3, 0.2)], [(0, 3.0), (1, 0.2), (2, 0.4),
                 (3, 1.0)]], [[1, -1]], [0.0], sv_indices=[1, 3])
    yield "precomputed_v7", (i32(7, 1, 0, 0) + matrix([]) + matrix([[0, 0], [1, 1]]) + i32(1) + pre +
                             block(param(kernel=4), metric=1) + i32(0))

    # Version 4: packed old parameters, no sv_indices, with and without the marker.
    rec4 = record(old_param(), vecs, [[0.5, -0.5]], [1.0], version=4)
    yield "v4_marker", i32(4, 5, 3) + matrix([[2, 0], [0.5, 1.5]]) + i32(1) + rec4 + block(old_param(C=8)) + i32(0)
    yield "v4_plain", i32(4, 5, 3) + matrix([]) + i32(1) + rec4 + block(old_param(C=8), marker=False) + i32(0)
    # Version 2: aligned parameters and 16-byte nodes.
    rec2 = record(old_param(aligned=True), vecs, [[0.5, -0.5]], [1.0], version=2, size=16)
    yield "v2_aligned", i32(2) + i32(1) + rec2 + block(old_param(aligned=True), marker=False) + i32(0)

    # Version 1: libsvm's text model.
    text = (b"svm_type c_svc\nkernel_type linear\nnr_class 2\ntotal_sv 2\nrho 1\nlabel 1 2\nnr_sv 1 1\nSV\n"
            b"0.5 1:0 \n-0.5 1:2 \n")
    yield "v1_text", i32(1, len(text)) + text + block(old_param(), marker=False) + i32(0)


def main():
    write_seeds("svmmodel", seeds())


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Times SciPy's hierarchical clustering on the rows the benchmark wrote.

Arguments: raw file (rows x columns doubles), rows, columns, method (a
scipy.cluster.hierarchy.linkage method). Prints the seconds of one linkage
and the peak resident memory it added, in bytes.
"""
import sys
import time

import numpy as np
from scipy.cluster.hierarchy import linkage

path, rows, cols, method = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
x = np.fromfile(path, dtype=np.float64).reshape(rows, cols)


def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) * 1024
    return 0


base = status("VmRSS:")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
start = time.perf_counter()
linkage(x, method=method)
seconds = time.perf_counter() - start
print(seconds, status("VmHWM:") - base)

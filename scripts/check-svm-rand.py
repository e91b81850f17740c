#!/usr/bin/env python3
"""Fails when an executable that trains with libsvm does not export rand and
srand.

libsvm draws its random numbers from rand(); the program defines rand() and
srand() with a stream for each thread (analysis/libsvm.cpp), and libsvm's
calls reach them only when the executable exports them. An executable whose
dynamic symbols import svm_train or svm_cross_validation must therefore
define both in its dynamic symbol table.

    check-svm-rand.py BUILD_DIR

Prints each executable it checked and exits 1 when one of them lacks either
symbol, or when there is none to check.
"""
import os
import subprocess
import sys

TRAINING = {"svm_train", "svm_cross_validation"}
NEEDED = {"rand", "srand"}


def executables(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d != "CMakeFiles" and not d.endswith("_autogen")]
        for name in files:
            path = os.path.join(folder, name)
            if name.endswith((".so", ".a", ".o")) or ".so." in name or not os.access(path, os.X_OK):
                continue
            with open(path, "rb") as f:
                if f.read(4) != b"\x7fELF":
                    continue
            yield path


def dynamic_symbols(path):
    """(defined, undefined) names of the dynamic symbol table."""
    out = subprocess.run(["readelf", "--dyn-syms", "-W", path], capture_output=True, text=True, check=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        parts = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(parts) < 8 or not parts[0].endswith(":"):
            continue
        name = parts[7].split("@")[0]
        (undefined if parts[6] == "UND" else defined).add(name)
    return defined, undefined


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "build"
    checked = 0
    failed = 0
    for path in sorted(executables(root)):
        defined, undefined = dynamic_symbols(path)
        if not undefined & TRAINING:
            continue
        checked += 1
        missing = NEEDED - defined
        if missing:
            failed += 1
            print(f"{path}: does not export {', '.join(sorted(missing))}")
        else:
            print(f"{path}: exports rand and srand")
    if checked == 0:
        print(f"no executable under {root} trains with libsvm")
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env bash
# Installs the peers that only the benchmarks measure against: scikit-image
# (co-occurrence texture features), FFTW (the FFT), QCustomPlot (chart
# drawing; its package also pulls in Qt 5's development files), libsvm's own
# tools (svm-train -v for cross-validation) and SciPy (hierarchical
# clustering's linkage). The program and its tests never need them, so
# scripts/install-deps.sh leaves them out.
# Idempotent: does nothing when every package is already there.
set -euo pipefail

packages=(python3-skimage libfftw3-dev libqcustomplot-dev libsvm-tools python3-scipy)

. "$(dirname "$0")/../scripts/apt-lib.sh"
install_missing "Installing benchmark peers" "${packages[@]}"

#pragma once
// The two ALGLIB entry points the program uses, on plain matrices: the PCA
// basis and k-means. Their source is the only one that includes ALGLIB
// (about a second of compile time per translation unit).
#include "runtime/matrices.h"

#include <optional>

// ALGLIB's PCA basis of the first m columns of the n rows of data: s2 the
// variances, descending; v[i] axis i, a vector over the columns. False when ALGLIB
// could not compute it.
bool AlglibPcaBasis(const TDoubleMatrix& data, size_t n, size_t m, TVector& s2, TDoubleMatrix& v);

// Cluster number (0..K - 1) of every row of M by Euclidean k-means:
// k-means++ starts, Restarts runs of which the best is kept. The columns
// are those of the first row. Seed > 0 makes the runs repeatable; 0 or
// below seeds from the clock. Empty when ALGLIB ends without an assignment:
// fewer rows than K, K or Restarts below 1, an empty first row, a shorter
// row, or a start it cannot make.
std::optional<TIntArray> KMeansClusters(const TDoubleMatrix& M, int K, int Restarts, int Seed = 0);

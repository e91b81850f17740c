#pragma once
// The files of external clustering: the feature rows go out as the program
// writes every matrix (one CR LF line per row, values separated by "," and
// written with "." whatever the locale); one cluster number per line comes
// back.
#include "runtime/Result.h"
#include "runtime/matrices.h"

#include <QString>

struct TExternalClusters {
    TIntArray XYC; // cluster number of every row
    int kn = 0;    // clusters
};

// Writes the rows of M to FileName (through a temporary file).
TStatus WriteClusterExport(const QString& FileName, const TDoubleMatrix& M);

// Reads the cluster numbers of RowCount rows from FileName: line i holds the
// number of row i; rows beyond the last line stay in cluster 0, lines beyond
// the rows and blank lines at the end are not read. kn is the number of
// distinct numbers. Refused, with the line named, when a line is not an
// integer or a number lies outside 0..kn - 1 (the numbers must be 0..kn - 1
// without a gap), and when the file holds no number or cannot be read.
TResult<TExternalClusters> ReadClusterResult(const QString& FileName, int RowCount);

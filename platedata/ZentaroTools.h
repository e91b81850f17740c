#pragma once
// The correlation feature map: groups of strongly correlated feature columns,
// each group replaced by the signed mean of its members. The map is built
// greedily from the correlation matrix of a training matrix (strongest pairs
// first, each column in at most one pair per level), again on the reduced
// matrix until nothing more groups, and composed back onto the input columns.
//
// Stored models keep their maps and were built with these exact rules: the
// correlation is Pearson's coefficient times (n - 1) / n and the cut-off is
// compared with the signed value (strong negative correlations never pair).
#include "runtime/matrices.h"

#include <cstdint>
#include <vector>

class QIODevice;

struct TFeatureMapItem {
    int32_t ind = 0;  // a feature column
    int32_t sign = 1; // +1 or -1
    bool operator==(const TFeatureMapItem&) const = default;
};
using TFeatureMapGroup = std::vector<TFeatureMapItem>;
// Group i is reduced column i. No groups: no reduction.
using TFeatureMap = std::vector<TFeatureMapGroup>;

// m x m for n samples of m features: for c != d the sum of the products of
// deviations from the column means divided by both sample deviations and by
// n; 0 where a column is constant, and on the diagonal. Rows shorter than the
// first raise Exception.
TDoubleMatrix CorrelationMatrix(const TDoubleMatrix& rows);

// One element of the strict lower triangle of a correlation matrix.
struct TMatrixElement {
    double Value = 0;
    int32_t Row = 0;
    int32_t Col = 0;
};

// The candidate pairs of one level of the map: the elements of the lower
// triangle whose signed value reaches the cut-off (NaN never does).
class TMatrixElementList {
public:
    TMatrixElementList(const TDoubleMatrix& M, double CutOff);

    // Pairs taken strongest first, each column at most once; then every
    // column of no pair alone, in increasing order. No candidates: one group
    // per column.
    TFeatureMap CreateMap();
    // Strongest absolute value first; equal values keep their order.
    void SortByValue();

    int Count() const { return static_cast<int>(fCandidates.size()); }
    const TMatrixElement& Candidate(int i) const { return fElements[static_cast<size_t>(fCandidates[static_cast<size_t>(i)])]; }

    int32_t cmsize = 0;
    double cutoff = 0;

private:
    std::vector<TMatrixElement> fElements; // the whole lower triangle
    std::vector<int> fCandidates;          // indices into fElements
};

TFeatureMap BuildCorrelationFeatureMap(const TDoubleMatrix& rows, double cutoff);

// Without groups a copy of x; else per group the sum of x[ind] * sign, divided
// by the group size when it has more than one item. An index outside x
// raises Exception("Feature map index out of range").
TVector ReduceVectorByFeatureMap(const TVector& x, const TFeatureMap& map);
TDoubleMatrix ReduceMatrixByFeatureMap(const TDoubleMatrix& rows, const TFeatureMap& map);

// first then second as one map over first's input columns. An item of second
// naming no group of first raises Exception("Feature map index out of range").
TFeatureMap ComposeFeatureMaps(const TFeatureMap& first, const TFeatureMap& second);

// Int32 group count; per group Int32 item count and the items (Int32 ind,
// Int32 sign).
void WriteFeatureMap(QIODevice& st, const TFeatureMap& map);
// Empties map, then reads. No count or a count of 0: empty. A group whose
// count cannot be read or whose items are not all there ends the reading
// (it and the later groups stay empty). A negative count, more groups than
// bytes left for their counts, a negative column index or a sign other than
// -1, 0 and 1: "Stream Read Error", and the map is empty.
void ReadFeatureMap(QIODevice& st, TFeatureMap& map);

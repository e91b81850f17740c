#pragma once
// Principal axes and their variances of a data matrix (ALGLIB's PCA basis),
// and uncentred projections onto them.
#include "runtime/matrices.h"

class TPca {
public:
    // Builds the basis of the rows of data (each row a sample, the columns
    // given by the first row). With fewer than two rows everything stays
    // empty. Throws Exception for an empty first row, a row shorter than the
    // first, or a basis ALGLIB could not compute. option and Algorithm have
    // no effect.
    explicit TPca(const TDoubleMatrix& data, int option = 0, int Algorithm = 0);

    TVector evals;        // variance along each axis, descending
    TVector mean;         // not filled
    TVector StdDev;       // not filled
    TDoubleMatrix evects; // one axis per row, a vector over the columns
    TDoubleMatrix cormat; // not filled
    TStrVector Parnames;  // one empty name per column

    int Count() const { return static_cast<int>(evects.size()); }

    // Coordinate of Data on axis EVectorNumber over the shorter of the two
    // lengths (no centring). Throws Exception when there is no such axis.
    double Projection(int EVectorNumber, const TVector& Data) const;
    // Replaces every row of Data by its coordinates on the first m axes, m
    // being the length of Data's first row. Throws Exception when there are
    // fewer than m axes of m components or a row is shorter than m; Data is
    // then unchanged.
    void Projection(TDoubleMatrix& Data) const;
};

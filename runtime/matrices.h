#pragma once
// The shared vector and matrix types, conversions, range copies, row and
// column swaps and Gauss-Jordan inversion. A matrix is a vector of rows, row
// index first; its column count is the length of row 0. Index ranges are
// inclusive (Lb..Ub) and are the caller's to respect.
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

using Float = double;
using TVector = std::vector<double>;
using PVector = TVector*;
using TByteVector = std::vector<uint8_t>;
using TStrVector = std::vector<QString>;
using TByteMatrix = std::vector<TByteVector>;
// Objective function of several variables, used by the minimisers.
using TFuncNVar = std::function<Float(const TVector& X)>;

using TIntArray = std::vector<int32_t>;
using TSingleArray = std::vector<float>;
using TDoubleMatrix = std::vector<TVector>;
using TSingleMatrix = std::vector<TSingleArray>;

TVector IntToDoubleArray(const TIntArray& A);
TSingleArray DoubleToSingleArray(const TVector& A);
TVector SingleToDoubleArray(const TSingleArray& A);
// Ub < 0 empties V; otherwise V gets Ub + 1 zeros.
void AllocVector(TVector& V, int Ub);
void AllocIntVector(TIntArray& V, int Ub);

void SwapRows(int I, int J, TDoubleMatrix& A, int Lb, int Ub);
void SwapCols(int I, int J, TDoubleMatrix& A, int Lb, int Ub);
// Dest must already be long enough.
void CopyVectorRange(TVector& Dest, const TVector& Src, int Lb, int Ub);
void CopyMatrixRange(TDoubleMatrix& Dest, const TDoubleMatrix& Src, int Lb1, int Lb2, int Ub1, int Ub2);
TDoubleMatrix CopyDoubleMatrix(const TDoubleMatrix& A);

// Sample standard deviation (n - 1); 0 for fewer than two elements.
void MeanAndStdDev(const TVector& A, double& Mean, double& SD);
// V[Lb] when Ub <= Lb.
double MaxInRange(const TVector& V, int Lb, int Ub);
// Rows of the result = length of A[0]; elements missing from short rows become 0.
TDoubleMatrix TransposeMatrix(const TDoubleMatrix& A);
// Inverse of the square block A[Lb..Ub][Lb..Ub] into Ainv (grown to
// Ub + 1 by Ub + 1 when smaller). 0, or -1 for a singular matrix or one
// holding NaN or infinity (Ainv then holds partial results).
int InvertMatrixGaussJordan(const TDoubleMatrix& A, int Lb, int Ub, TDoubleMatrix& Ainv);

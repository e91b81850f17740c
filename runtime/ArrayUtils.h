#pragma once
// Array and matrix helpers of the analysis layer: cumulative positions,
// scaling, column standardisation, min/max scans, rescaling, byte matrices,
// bilinear sampling and percentiles.
#include "runtime/matrices.h"

#include <cstdint>

// Fractional index where the running sum of V first reaches Q times the
// total; 0 when it never does.
double CumulativePosition(const TVector& V, double Q);
// Total / sum(V) * V[i]; all zeros when the sum is 0.
TVector ScaleToTotal(const TVector& V, double Total);
// Z-scores of each column in place (sample SD); Means and Factors (1 / SD,
// 1 for a constant column, which stays as it is) get one value per column.
void StandardizeColumns(TDoubleMatrix& M, TVector& Means, TVector& Factors);
// V divided by abs(sum(V)); an unchanged copy when the sum is 0.
TVector NormalizeL1(const TVector& V);
// 0 for an empty array.
double MaxOfArray(const TVector& V);
// Rows * Cols (Cols = length of row 0; 0 for an empty matrix).
int MatrixDims(const TDoubleMatrix& M, int& Rows, int& Cols);
int MatrixDimsSingle(const TSingleMatrix& M, int& Rows, int& Cols);
// The first element of the first non-empty row; false when there is none.
bool FirstMatrixValue(const TDoubleMatrix& M, double& Value);
void MinMaxMatrix(const TDoubleMatrix& M, double& Min, double& Max, bool IgnoreZeros);
void MinMaxSingle(const TSingleArray& V, float& Min, float& Max, bool IgnoreZeros);
// Maps V linearly from its range onto Lo..Hi. For a constant V every element
// and Slope become that value clamped to Lo..Hi.
void RescaleSingleArray(TSingleArray& V, double Lo, double Hi, double& Slope, double& Min);
void RescaleMatrix(TDoubleMatrix& M, double Lo, double Hi);
// M rescaled to 0..255 and rounded (halves to even).
TByteMatrix MatrixToByteMatrix(const TDoubleMatrix& M);
// Bilinear sample of a square N x N image stored row after row (element
// (x, y) at Data[x + N * y]); Default outside [0, N - 1] or for NaN.
double BilinearByte(const uint8_t* Data, int N, double X, double Y, double Default);
// The P-th percentile (0..100) of the negative elements; 0 when there are
// none or P is outside 0..100.
float NegativePercentile(const TSingleArray& V, float P);

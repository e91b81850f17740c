#pragma once
// Distances between two vectors (histograms or feature vectors) for
// clustering and the support-vector model, and the signed distance of a
// point from a line. Vectors of different lengths are compared over the
// shorter one.
#include "numerics/Points.h"
#include "runtime/matrices.h"

#include <cstdint>

using TDistanceFunction = double (*)(const TVector& a, const TVector& b);

// Chooses SelectedDistance: 0 Euclidean, 1 relative Euclidean, 2 earth
// mover, 3 Kolmogorov-Smirnov, 4 Kullback-Leibler, others Euclidean.
extern uint8_t DistanceKind;

double EuclideanDistance(const TVector& a, const TVector& b);
// Euclidean distance d divided by the length of a + b when d > 0.
double RelativeEuclideanDistance(const TVector& a, const TVector& b);
// Both scaled to unit absolute sum; sum of the differences of the running sums.
double EarthMoverDistance(const TVector& a, const TVector& b);
// Both L1-normalised; largest difference of the running sums.
double KolmogorovSmirnovDistance(const TVector& a, const TVector& b);
// Both L1-normalised; sum of a log2(a / b) over the bins where both are > 0.
double KullbackLeiblerDistance(const TVector& a, const TVector& b);
double SelectedDistance(const TVector& a, const TVector& b);

// Signed distance of P from the line through P1 and P2; the plain distance
// from P1 when P1 and P2 coincide.
double PointLineDistance(const TPointF& P1, const TPointF& P2, const TPointF& P);

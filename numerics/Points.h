#pragma once
// A point with an index and double-precision coordinates, its arithmetic,
// and a list of such points with the least-squares circle fit.
#include "runtime/matrices.h"

#include <QPoint>

#include <complex>
#include <cstdint>
#include <vector>

// A pair of single-precision coordinates.
struct TPointF {
    float X = 0;
    float Y = 0;
};

// Trivial on purpose: colony records overlay it on their own fields.
// Points built from coordinates only get Index 0.
struct TPointDouble {
    int32_t Index;
    double X;
    double Y;

    TPointDouble() = default;
    TPointDouble(int32_t Ind, double AX, double AY) : Index(Ind), X(AX), Y(AY) {}
    TPointDouble(const std::complex<double>& c) : Index(0), X(c.real()), Y(c.imag()) {}

    void Assign(int32_t Ind, double AX, double AY)
    {
        Index = Ind;
        X = AX;
        Y = AY;
    }

    // Rounded halves to even.
    operator QPoint() const { return Round(); }
    QPoint Round() const;
    operator std::complex<double>() const { return {X, Y}; }
    std::complex<double> AsComplex() const { return {X, Y}; }

    // Distance to p, without overflow for large coordinates.
    double Dist(const TPointDouble& p) const;
    // The point seen from a new origin.
    TPointDouble Shift(double NewOX, double NewOY) const;
    // X: distance from the origin, Y: angle in [0, 2 pi).
    TPointDouble Polar() const;
    // Turns the point anticlockwise about the origin; TurnBack undoes it.
    TPointDouble Turn(double alfa) const;
    TPointDouble TurnBack(double alfa) const { return Turn(-alfa); }
};

TPointDouble PointDouble(double X, double Y);

TPointDouble operator+(const TPointDouble& a, const TPointDouble& b);
TPointDouble operator-(const TPointDouble& a, const TPointDouble& b);
TPointF operator+(const TPointDouble& a, const TPointF& b);
TPointF operator+(const TPointF& a, const TPointDouble& b);
TPointF operator-(const TPointDouble& a, const TPointF& b);
TPointF operator-(const TPointF& a, const TPointDouble& b);
TPointDouble operator*(double d, const TPointDouble& p);
TPointDouble operator/(const TPointDouble& p, double d);
// Compares X and Y exactly; Index is not compared.
bool operator==(const TPointDouble& a, const TPointDouble& b);

// Angle of (X, Y) in [0, 2 pi).
double PositiveAngle(double Y, double X);

class TPointDoubleList : public std::vector<TPointDouble> {
public:
    // Return the position of the new point.
    int Add(double x, double y);
    int Add(double x, double y, int32_t index);
    int AddPolar(double R, double PHI);

    // 0 for an empty list.
    double MinX() const;
    double MinY() const;
    TVector XAsVector() const;
    TVector YAsVector() const;
    TVector PhiAsVector() const;
    void SortByIndex();
    // Index -1 when no point has Index n.
    TPointDouble FindByIndex(int32_t n) const;
    std::vector<TPointF> AsPointFList() const;

    // Circle-fit objective for x = (cx, cy, s): sum of ((X - cx)^2 + (Y - cy)^2 - s)^2.
    double FuncNVar(const TVector& x) const;
    // Gradient of FuncNVar into G[0..2]; Func is not needed.
    void Derivative(const TFuncNVar& Func, const TVector& X, int Lbound, int Ubound, TVector& G) const;
    // Least-squares circle through the points: returns its radius and moves
    // p0 (the start centre) to its centre. Three points give their
    // circumcircle. 0 and p0 unchanged for fewer than three points, three
    // collinear points, or a fit that does not converge.
    double Radius(TPointDouble& p0) const;
};

// Radius of the circle through three points; 0 when they are collinear.
// Centre receives the circle's centre when the radius is not 0.
double Circumradius(const TPointDouble& P0, const TPointDouble& P1, const TPointDouble& P2, TPointDouble& Centre);

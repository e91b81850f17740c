#pragma once
// Small shared types of the plate model: the colony coordinate record, the
// pixel list of one detected spot and the list of spots of a plate image,
// and the 14-digit date stamps of the plate hash and the database.
#include "numerics/Points.h"
#include "runtime/Colors.h"
#include "runtime/DateTime.h"

#include <QPoint>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QIODevice;

// Centre, diameter and roundness of a colony or spot. The first three fields
// are also read as a TPointDouble (point()).
struct TSampleCoords {
    int32_t ind = 0;
    double X = 0;
    double Y = 0;
    double D = 0;
    double R = 0;

    TPointDouble point() const { return TPointDouble(ind, X, Y); }
    void SetPoint(const TPointDouble& p)
    {
        ind = p.Index;
        X = p.X;
        Y = p.Y;
    }
    TPointF AsPointF() const { return {static_cast<float>(X), static_cast<float>(Y)}; }

    // 40 bytes: Int32 ind, 4 bytes of padding (written as 0), X, Y, D, R.
    void SaveToStream(QIODevice& s) const;
    void LoadFromStream(QIODevice& s);
};

// The pixels of one spot and its measures.
class TPointList {
public:
    TPointList() { DisconnectFromSampleList(); }

    void DisconnectFromSampleList();

    int Count() const { return fcount; }
    // Sets both the count and the capacity.
    void SetCount(int n);
    int Capacity() const { return static_cast<int>(list.size()); }

    // The capacity grows by 100 when full.
    void Add(const QPoint& p);
    void Add(int x, int y) { Add(QPoint(x, y)); }
    void Add(const TPointList& other);
    // Point i; not checked.
    const QPoint& Getdata(int i) const { return list[static_cast<size_t>(i)]; }
    void Setdata(int i, const QPoint& p) { list[static_cast<size_t>(i)] = p; }

    // Mean of the points, Index 0; (0, 0) for an empty list.
    TPointDouble MassCenter() const;
    // Diameter of the disc of the same area.
    double EffectiveDiameter() const;
    // Bounding box with Right and Bottom the last column and row (inclusive);
    // all 0 for an empty list.
    TRect GetRect() const;
    // Fill of the inscribed ellipse of the bounding box times its aspect ratio.
    double GetRoundness() const;
    // Orientation in radians from the upper and lower halves about the mass centre.
    double Angle() const;
    bool IsPointIn(int x, int y) const;
    // First principal direction of the points; (0, 0) for fewer than two.
    TPointDouble FirstPC() const;

    // Version 3: Int32 version, Boolean Ok, Boolean AreaOk, xydr (40 bytes),
    // Double SuperPar, Int32 count, count x (Int32 X, Int32 Y). Versions 1
    // (no AreaOk, no SuperPar) and 2 (no SuperPar) are read too.
    void SaveToStream(QIODevice& s) const;
    void LoadFromStream(QIODevice& s);

    bool Ok = false;
    bool AreaOk = false;
    TSampleCoords xydr;
    int32_t SampleIndex = -1;
    double StageX = -1.0;
    double StageY = -1.0;
    float NeighbourDist = 0;
    double Radius = 0;
    double SuperPar = 0;
    TPointDouble ActualPoint{0, 0, 0};
    TColor Color = 0;

private:
    std::vector<QPoint> list; // its length is the capacity
    int fcount = 0;
};

// The spots of a plate image; it owns them.
class TSpotList {
public:
    int Count() const { return static_cast<int>(spots.size()); }
    TPointList* operator[](int i) const { return spots[static_cast<size_t>(i)].get(); }
    TPointList* Items(int i) const { return spots[static_cast<size_t>(i)].get(); }
    // A new empty spot, appended.
    TPointList* Add();
    void Delete(int i);
    void Clear();

    // The spot at ItemIndex, null when out of range.
    TPointList* ActiveSpot() const;
    int SelectedCount() const;

    void DisconnectFromSampleList();
    int FindSpotBySampleIndex(int ind) const;
    // Index of the spot whose mass centre is nearest (the first of equals),
    // among all spots or only the Ok ones; -1 when none qualifies.
    int FindClosest(const TPointDouble& p, bool IncludeAll) const;
    int FindClosest(double x, double y, bool IncludeAll) const { return FindClosest(TPointDouble(0, x, y), IncludeAll); }
    // The i-th Ok spot, null when there are fewer.
    TPointList* GetSelected(int i) const;
    // Deletes every spot that is not Ok.
    void Purge();
    TPointDouble PlateMassCenter() const;
    // Plate coordinates with y pointing up.
    TPointDouble Centered(const TPointDouble& p) const;
    // The spot with most points among those rounder than 0.7; -1 when none.
    int TheBiggestDot() const;
    // NeighbourDist of every spot (in plate units: pixels / dpm; in pixels
    // when dpm is 0), and minDist / MaxDist over the list.
    void SetNeighbourDist(float dpm);
    // Merges overlapping spots until none overlap; true when any merged.
    bool MergeOverlapped();
    void SortByRoundness();
    void SortByRadius();
    void SortBySuperPar(float dpm);

    // Version 2: Int32 version, Origin (24 bytes: Int32 Index, 4 bytes of
    // padding, X, Y; absent in version 1), Int32 count, the spots. A failed
    // read leaves the list as it was.
    void SaveToStream(QIODevice& s) const;
    void LoadFromStream(QIODevice& s);

    int ItemIndex = -1;
    TPointDouble Origin{0, 0, 0};
    float minDist = 0;
    float MaxDist = 0;

private:
    template <typename Before>
    void SortAndNumber(Before before);

    std::vector<std::unique_ptr<TPointList>> spots;
};

// yyyymmddhhnnss of a date-time (milliseconds dropped).
QString DateTimeToStampDigits(TDateTime dt);
// A text of the form yyyy-mm-dd hh:nn:ss (separators not checked, blanks
// around it ignored); 0 for a shorter text and for the database's zero date
// 0000-00-00 00:00:00. A field that is no number or fields that form no
// date or time throw Exception.
TDateTime StampTextToDateTime(const QString& text);

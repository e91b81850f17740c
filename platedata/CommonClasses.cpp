#include "platedata/CommonClasses.h"

#include "numerics/pcasvd.h"
#include "runtime/Exception.h"
#include "runtime/Rounding.h"
#include "runtime/Streamtools.h"

#include <QIODevice>
#include <QTimeZone>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

static_assert(std::endian::native == std::endian::little, "the spot streams assume a little-endian host");
static_assert(sizeof(QPoint) == 8, "a point is stored as two Int32");

namespace {

constexpr int32_t kPointListVersion = 3;
constexpr int32_t kSpotListVersion = 2;
// Bytes of the shortest spot stream: version 1 without points.
constexpr qint64 kMinSpotBytes = 4 + 1 + 40 + 4;
constexpr float kLargestSingle = std::numeric_limits<float>::max();





// Int32 Index, 4 bytes of padding, X, Y.
void WritePointDouble(QIODevice& s, const TPointDouble& p)
{
    WriteInt32(s, p.Index);
    WriteInt32(s, 0);
    WriteDouble(s, p.X);
    WriteDouble(s, p.Y);
}

TPointDouble ReadPointDouble(QIODevice& s)
{
    TPointDouble p;
    p.Index = ReadInt32(s);
    ReadInt32(s);
    p.X = ReadDouble(s);
    p.Y = ReadDouble(s);
    return p;
}

// Orders of the sorts: NaN (only from damaged streams) counts as the
// smallest value, so the orders stay strict weak orders.
bool Greater(double a, double b) { return std::isnan(b) ? !std::isnan(a) : (!std::isnan(a) && a > b); }
bool Less(double a, double b) { return std::isnan(b) ? !std::isnan(a) : (!std::isnan(a) && a < b); }

void SetMergeMeasures(TPointList& p)
{
    p.Radius = p.EffectiveDiameter() / 2;
    p.ActualPoint = p.MassCenter();
}

} // namespace

// ---------------------------------------------------------------- TSampleCoords

void TSampleCoords::SaveToStream(QIODevice& s) const
{
    WriteInt32(s, ind);
    WriteInt32(s, 0);
    WriteDouble(s, X);
    WriteDouble(s, Y);
    WriteDouble(s, D);
    WriteDouble(s, R);
}

void TSampleCoords::LoadFromStream(QIODevice& s)
{
    TSampleCoords c;
    c.ind = ReadInt32(s);
    ReadInt32(s);
    c.X = ReadDouble(s);
    c.Y = ReadDouble(s);
    c.D = ReadDouble(s);
    c.R = ReadDouble(s);
    *this = c;
}

// ---------------------------------------------------------------- TPointList

void TPointList::DisconnectFromSampleList()
{
    SampleIndex = -1;
    StageX = -1.0;
    StageY = -1.0;
}

void TPointList::SetCount(int n)
{
    n = std::max(n, 0);
    list.resize(static_cast<size_t>(n));
    list.shrink_to_fit();
    fcount = n;
}

void TPointList::Add(const QPoint& p)
{
    if (fcount >= Capacity())
        list.resize(list.size() + 100);
    list[static_cast<size_t>(fcount++)] = p;
}

void TPointList::Add(const TPointList& other)
{
    const int n = other.fcount; // other may be this list
    for (int i = 0; i < n; ++i)
        Add(QPoint(other.list[static_cast<size_t>(i)]));
}

TPointDouble TPointList::MassCenter() const
{
    if (fcount == 0)
        return TPointDouble(0, 0, 0);
    int64_t sx = 0, sy = 0;
    for (int i = 0; i < fcount; ++i) {
        sx += list[static_cast<size_t>(i)].x();
        sy += list[static_cast<size_t>(i)].y();
    }
    return TPointDouble(0, double(sx) / fcount, double(sy) / fcount);
}

double TPointList::EffectiveDiameter() const { return 2 * std::sqrt(fcount / std::numbers::pi); }

TRect TPointList::GetRect() const
{
    if (fcount == 0)
        return TRect{};
    TRect r{list[0].x(), list[0].y(), list[0].x(), list[0].y()};
    for (int i = 1; i < fcount; ++i) {
        const QPoint& p = list[static_cast<size_t>(i)];
        r.Left = std::min(r.Left, p.x());
        r.Top = std::min(r.Top, p.y());
        r.Right = std::max(r.Right, p.x());
        r.Bottom = std::max(r.Bottom, p.y());
    }
    return r;
}

double TPointList::GetRoundness() const
{
    const TRect r = GetRect();
    const double w = double(r.Right) - r.Left + 1, h = double(r.Bottom) - r.Top + 1;
    return (fcount / (std::numbers::pi * w * h / 4)) * (std::min(w, h) / std::max(w, h));
}

double TPointList::Angle() const
{
    const TPointDouble m = MassCenter();
    double upX = 0, upY = 0, loX = 0, loY = 0;
    int nUp = 0, nLo = 0;
    for (int i = 0; i < fcount; ++i) {
        const double dx = list[static_cast<size_t>(i)].x() - m.X;
        const double dy = m.Y - list[static_cast<size_t>(i)].y();
        if (dy >= 0) {
            upX += dx;
            upY += dy;
            ++nUp;
        } else {
            loX += dx;
            loY += dy;
            ++nLo;
        }
    }
    if (nUp > 0) {
        upX /= nUp;
        upY /= nUp;
    }
    if (nLo > 0) {
        loX /= nLo;
        loY /= nLo;
    }
    const double a = upX - loX, b = upY - loY;
    return a != 0 ? std::atan2(b, a) : std::numbers::pi / 2;
}

bool TPointList::IsPointIn(int x, int y) const
{
    const QPoint p(x, y);
    return std::find(list.begin(), list.begin() + fcount, p) != list.begin() + fcount;
}

TPointDouble TPointList::FirstPC() const
{
    if (fcount < 2)
        return TPointDouble(0, 0, 0);
    TDoubleMatrix data(static_cast<size_t>(fcount));
    for (int i = 0; i < fcount; ++i)
        data[static_cast<size_t>(i)] = {double(list[static_cast<size_t>(i)].x()), double(list[static_cast<size_t>(i)].y())};
    const TPca pca(data, 1, 0);
    if (pca.Count() == 0 || pca.evects[0].size() < 2)
        return TPointDouble(0, 0, 0);
    return TPointDouble(0, pca.evects[0][0], pca.evects[0][1]);
}

void TPointList::SaveToStream(QIODevice& s) const
{
    WriteInt32(s, kPointListVersion);
    WriteByte(s, Ok);
    WriteByte(s, AreaOk);
    xydr.SaveToStream(s);
    WriteDouble(s, SuperPar);
    WriteInt32(s, fcount);
    WriteStreamBytes(s, list.data(), qint64(fcount) * 8);
}

void TPointList::LoadFromStream(QIODevice& s)
{
    const int32_t version = ReadInt32(s);
    const bool ok = ReadByte(s) != 0;
    const bool areaOk = version > 1 ? ReadByte(s) != 0 : true;
    TSampleCoords coords;
    coords.LoadFromStream(s);
    const double superPar = version > 2 ? ReadDouble(s) : SuperPar;
    const int32_t count = ReadInt32(s);
    if (count < 0 || qint64(count) * 8 > StreamBytesLeft(s))
        RaiseStreamReadError();
    std::vector<QPoint> points(static_cast<size_t>(count));
    ReadStreamBytes(s, points.data(), qint64(count) * 8);

    Ok = ok;
    AreaOk = areaOk;
    xydr = coords;
    SuperPar = superPar;
    list.swap(points);
    fcount = count;
}

// ---------------------------------------------------------------- TSpotList

TPointList* TSpotList::Add()
{
    spots.push_back(std::make_unique<TPointList>());
    return spots.back().get();
}

void TSpotList::Delete(int i) { spots.erase(spots.begin() + i); }

void TSpotList::Clear() { spots.clear(); }

TPointList* TSpotList::ActiveSpot() const
{
    return ItemIndex >= 0 && ItemIndex < Count() ? spots[static_cast<size_t>(ItemIndex)].get() : nullptr;
}

int TSpotList::SelectedCount() const
{
    return static_cast<int>(std::count_if(spots.begin(), spots.end(), [](const auto& p) { return p->Ok; }));
}

void TSpotList::DisconnectFromSampleList()
{
    for (auto& p : spots)
        p->DisconnectFromSampleList();
}

int TSpotList::FindSpotBySampleIndex(int ind) const
{
    for (int i = 0; i < Count(); ++i)
        if (spots[static_cast<size_t>(i)]->SampleIndex == ind)
            return i;
    return -1;
}

int TSpotList::FindClosest(const TPointDouble& p, bool IncludeAll) const
{
    int best = -1;
    double bestDist = 2147483647.0;
    for (int i = 0; i < Count(); ++i) {
        const TPointList& spot = *spots[static_cast<size_t>(i)];
        if (!IncludeAll && !spot.Ok)
            continue;
        const TPointDouble c = spot.MassCenter();
        const double d = std::hypot(c.X - p.X, c.Y - p.Y);
        if (d < bestDist) {
            bestDist = d;
            best = i;
        }
    }
    return best;
}

TPointList* TSpotList::GetSelected(int i) const
{
    for (const auto& p : spots)
        if (p->Ok && i-- == 0)
            return p.get();
    return nullptr;
}

void TSpotList::Purge()
{
    for (int i = Count() - 1; i >= 0; --i)
        if (!spots[static_cast<size_t>(i)]->Ok)
            Delete(i);
}

TPointDouble TSpotList::PlateMassCenter() const
{
    if (spots.empty())
        return TPointDouble(0, 0, 0);
    double sx = 0, sy = 0;
    for (const auto& p : spots) {
        const TPointDouble c = p->MassCenter();
        sx += c.X;
        sy += c.Y;
    }
    return TPointDouble(0, sx / Count(), sy / Count());
}

TPointDouble TSpotList::Centered(const TPointDouble& p) const { return TPointDouble(0, p.X - Origin.X, Origin.Y - p.Y); }

int TSpotList::TheBiggestDot() const
{
    int best = -1, bestCount = -1;
    for (int i = 0; i < Count(); ++i) {
        const TPointList& p = *spots[static_cast<size_t>(i)];
        if (p.GetRoundness() > 0.7 && p.Count() > bestCount) {
            best = i;
            bestCount = p.Count();
        }
    }
    return best;
}

void TSpotList::SetNeighbourDist(float dpm)
{
    for (auto& p : spots)
        p->NeighbourDist = kLargestSingle;
    for (size_t j = 0; j < spots.size(); ++j)
        for (size_t k = j + 1; k < spots.size(); ++k) {
            TPointList& a = *spots[j];
            TPointList& b = *spots[k];
            const double dx = a.xydr.X - b.xydr.X, dy = a.xydr.Y - b.xydr.Y;
            const double d2 = dx * dx + dy * dy;
            if (d2 < a.NeighbourDist)
                a.NeighbourDist = static_cast<float>(d2);
            if (d2 < b.NeighbourDist)
                b.NeighbourDist = static_cast<float>(d2);
        }
    // dpm 0 (no calibration) leaves the distances in pixels.
    const double scale = dpm != 0 ? dpm : 1.0;
    minDist = kLargestSingle;
    MaxDist = 0;
    for (auto& p : spots) {
        p->NeighbourDist = static_cast<float>(std::sqrt(double(p->NeighbourDist)) / scale);
        minDist = std::min(minDist, p->NeighbourDist);
        MaxDist = std::max(MaxDist, p->NeighbourDist);
    }
}

bool TSpotList::MergeOverlapped()
{
    for (auto& p : spots)
        SetMergeMeasures(*p);
    bool merged = false;
    for (bool found = true; found;) {
        found = false;
        for (size_t i = 0; i < spots.size() && !found; ++i)
            for (size_t j = i + 1; j < spots.size() && !found; ++j) {
                TPointList& a = *spots[i];
                const TPointList& b = *spots[j];
                if (a.ActualPoint.Dist(b.ActualPoint) < a.Radius + b.Radius) {
                    a.Add(b);
                    SetMergeMeasures(a);
                    spots.erase(spots.begin() + static_cast<std::ptrdiff_t>(j));
                    found = merged = true;
                }
            }
    }
    return merged;
}

template <typename Before>
void TSpotList::SortAndNumber(Before before)
{
    if (spots.size() < 2)
        return;
    std::stable_sort(spots.begin(), spots.end(), [&](const auto& a, const auto& b) { return before(*a, *b); });
    for (size_t i = 0; i < spots.size(); ++i)
        spots[i]->ActualPoint.Index = static_cast<int32_t>(i);
}

void TSpotList::SortByRoundness()
{
    SortAndNumber([](const TPointList& a, const TPointList& b) { return Greater(a.xydr.R, b.xydr.R); });
}

void TSpotList::SortByRadius()
{
    SortAndNumber([](const TPointList& a, const TPointList& b) { return Less(a.Radius, b.Radius); });
}

void TSpotList::SortBySuperPar(float dpm)
{
    if (spots.size() < 2)
        return;
    SetNeighbourDist(dpm);
    double maxD = spots[0]->xydr.D, maxR = spots[0]->Radius;
    for (const auto& p : spots) {
        maxD = std::max(maxD, p->xydr.D);
        maxR = std::max(maxR, p->Radius);
    }
    if (maxD == 0)
        maxD = 1;
    if (maxR == 0)
        maxR = 1;
    for (auto& p : spots)
        p->SuperPar = p->xydr.D / maxD + (maxR - p->Radius) / maxR + p->xydr.R;
    SortAndNumber([](const TPointList& a, const TPointList& b) {
        if (a.NeighbourDist > 4.0f && b.NeighbourDist > 4.0f)
            return Greater(a.SuperPar, b.SuperPar);
        return Greater(a.NeighbourDist, b.NeighbourDist);
    });
}

void TSpotList::SaveToStream(QIODevice& s) const
{
    WriteInt32(s, kSpotListVersion);
    WritePointDouble(s, Origin);
    WriteInt32(s, Count());
    for (const auto& p : spots)
        p->SaveToStream(s);
}

void TSpotList::LoadFromStream(QIODevice& s)
{
    const int32_t version = ReadInt32(s);
    const TPointDouble origin = version > 1 ? ReadPointDouble(s) : Origin;
    const int32_t count = ReadInt32(s);
    if (count < 0 || qint64(count) * kMinSpotBytes > StreamBytesLeft(s))
        RaiseStreamReadError();
    std::vector<std::unique_ptr<TPointList>> loaded;
    loaded.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        auto p = std::make_unique<TPointList>();
        p->LoadFromStream(s);
        loaded.push_back(std::move(p));
    }
    spots.swap(loaded);
    Origin = origin;
    ItemIndex = -1;
}

// ---------------------------------------------------------------- date stamps

QString DateTimeToStampDigits(TDateTime dt)
{
    // Whole days and the time of day counted away from zero, as DateTimeToQt
    // does, but without a time zone that could move a time in a DST gap.
    // Beyond the years 1..9999 by far: no calendar date to show.
    if (!(std::fabs(dt) < 1e8))
        throw Exception("Invalid argument to date decode");
    const double whole = std::trunc(dt);
    int64_t ms = RoundHalfEven(std::fabs(dt - whole) * 86400000.0);
    QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(whole));
    if (ms >= 86400000) {
        ms -= 86400000;
        date = date.addDays(1);
    }
    const int64_t secs = ms / 1000;
    auto pad = [](int64_t v, int n) { return QString::number(v).rightJustified(n, QLatin1Char('0')); };
    return pad(date.year(), 4) + pad(date.month(), 2) + pad(date.day(), 2) + pad(secs / 3600, 2) +
           pad(secs / 60 % 60, 2) + pad(secs % 60, 2);
}

TDateTime StampTextToDateTime(const QString& text)
{
    const QString t = text.trimmed();
    if (t.size() <= 18)
        return 0;
    auto field = [&t](int pos, int len) {
        const QString f = t.mid(pos - 1, len);
        bool ok = false;
        const int v = f.toInt(&ok);
        if (!ok)
            throw Exception(("'" + f + "' is not a valid integer value").toStdString());
        return v;
    };
    const int y = field(1, 4), m = field(6, 2), d = field(9, 2);
    const int h = field(12, 2), n = field(15, 2), sec = field(18, 2);
    // MySQL's zero date stands for "no date".
    if (y == 0 && m == 0 && d == 0)
        return 0;
    const QDate date(y, m, d);
    if (!date.isValid())
        throw Exception("Invalid argument to date encode");
    const QTime time(h, n, sec);
    if (!time.isValid())
        throw Exception("Invalid argument to time encode");
    return DateTimeFromQt(QDateTime(date, time, QTimeZone::utc()));
}

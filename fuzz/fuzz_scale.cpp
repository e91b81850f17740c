// libFuzzer target for the axis scale stream (every version). What the reader
// accepts is written back and read again: the second writing must give the
// same bytes and the same hash; the scale then transforms a few values both
// ways, converts to every other scale type and drives its slider. Exception
// is how the reader and the squared logarithm refuse, and is caught; anything
// else (a sanitizer report, a broken invariant below) is a crash.
#include "FuzzStreams.h"
#include "components/Scales.h"

#include <QBuffer>

#include <cstdint>

namespace {

template <class F> void Refusable(F f)
{
    try {
        f();
    } catch (const Exception&) {
    }
}

void WorkOn(const TScale& s)
{
    const TVector xs{-1e30, -1, 0, 1e-30, 0.5, 1, 10, 1e6, 1e30};
    Refusable([&] {
        for (double x : s.InvTransform(s.Transform(xs)))
            (void)x;
    });
    Refusable([&] { (void)s.Transform(TSingleArray{-2.0f, 0.0f, 3.0f}); });
    Refusable([&] { (void)s.InvTransform(TSingleArray{-2.0f, 0.0f, 3.0f}); });
    (void)s.LinearRangeInfo();
    (void)s.ParToBarVCL();
    for (int position : {-5, 0, 500, 1000, 2000}) {
        TScale bar = s;
        Refusable([&] { bar.BarToPar(position); });
    }
    for (uint8_t type = stLin; type <= stBiExp + 1; ++type) {
        TScale other = s;
        Refusable([&] { other.ChangeScaleType(type); });
        Refusable([&] { (void)s.ConvertTo(xs, other); });
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    TScale s;
    const uint32_t fresh = s.Hash();
    if (!Accepts(in, [&](QIODevice& d) { s.LoadFromStream(d); })) {
        FUZZ_CHECK(s.Hash() == fresh);
        return 0;
    }
    CheckRoundTrip(s);
    TScale again;
    QByteArray once = WrittenBy([&](QIODevice& o) { s.SaveToStream(o); });
    QBuffer back(&once);
    back.open(QIODevice::ReadOnly);
    again.LoadFromStream(back);
    FUZZ_CHECK(again.Hash() == s.Hash());
    WorkOn(s);
    return 0;
}

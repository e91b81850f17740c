// libFuzzer target for the SVM model stream (every version; the first one
// holds libsvm's text model, which is checked before libsvm reads it). What
// the reader accepts is written back and read again: the second writing must
// give the same bytes, and the model predicts a few vectors with and without
// probabilities. LoadFromStream never raises: any exception, a sanitizer
// report or an allocation beyond -malloc_limit_mb is a crash.
#include "FuzzStreams.h"
#include "analysis/svmface.h"

#include <QBuffer>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    TSVMmodel m;
    if (!m.LoadFromStream(in)) {
        FUZZ_CHECK(m.Model() == nullptr && m.Problem().Empty());
        return 0;
    }
    FUZZ_CHECK(in.pos() <= in.size());
    const QByteArray once = WrittenBy([&](QIODevice& o) { m.SaveToStream(o); });
    QByteArray copy = once;
    QBuffer again(&copy);
    again.open(QIODevice::ReadOnly);
    TSVMmodel second;
    FUZZ_CHECK(second.LoadFromStream(again));
    FUZZ_CHECK(again.atEnd());
    FUZZ_CHECK(WrittenBy([&](QIODevice& o) { second.SaveToStream(o); }) == once);
    FUZZ_CHECK(second.SVCount() == m.SVCount());

    if (m.Model()) {
        for (const TVector& x : {TVector{}, TVector{0.0, 1.0, 2.0}, TVector{-1.0, 0.5}}) {
            double probability = 0;
            m.Test(x, probability);
            FUZZ_CHECK(probability == -1.0 || !(probability < 0.0 || probability > 1.0));
        }
        for (int n = 0; n < m.SVCount(); ++n)
            FUZZ_CHECK(m.IndexOfSV(n) >= -1);
    }
    return 0;
}

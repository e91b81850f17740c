// libFuzzer target for the streams of classes and models. The first byte
// picks the reader: 0 the project file ("DBP", every version), 1 the model's
// database stream, 2 the feature map, 3 a class stream. What a reader accepts
// is written again and read back: the second writing must give the same
// bytes (the project file from version 13 on). A refused stream must leave
// the model as it was.
#include "FuzzStreams.h"
#include "analysis/ZentaroClasses.h"
#include "platedata/ZentaroTools.h"

#include <cstdint>

namespace {

// Reads what save wrote of first into a fresh object and checks that it is
// all read and that writing it again gives the same bytes.
// With sameBytes false only that it is all read.
template <class T, class Load, class Save>
void CheckSecondWriting(T& first, Load load, Save save, bool sameBytes = true)
{
    const QByteArray once = WrittenBy([&](QIODevice& o) { save(first, o); });
    QByteArray copy = once;
    QBuffer again(&copy);
    again.open(QIODevice::ReadOnly);
    T second;
    load(second, again);
    FUZZ_CHECK(again.atEnd());
    if (sameBytes)
        FUZZ_CHECK(WrittenBy([&](QIODevice& o) { save(second, o); }) == once);
}

// Older plate files stored diameters in another unit, told apart by being
// above the plate's largest diameter: such a diameter is converted again on
// every read, so a plate holding one is not written back byte for byte.
bool ConvertsDiametersAgain(const TPlateList& c)
{
    for (int i = 0; i < c.Count(); ++i) {
        const TPlate& p = *c[i];
        for (int j = 0; j < p.Count(); ++j)
            if (p.DiameterFromStored(p[j]->xydr.D) != p[j]->xydr.D)
                return true;
    }
    return false;
}

bool ConvertsDiametersAgain(const TClassList& m)
{
    for (int k = 0; k < m.Count(); ++k)
        if (ConvertsDiametersAgain(*m[k]))
            return true;
    return false;
}

void FuzzProject(QBuffer& in)
{
    TClassList m;
    m.LastName = QStringLiteral("kept");
    if (!Accepts(in, [&](QIODevice& s) { m.LoadFromStream(s); })) {
        FUZZ_CHECK(m.LastName == QStringLiteral("kept") && m.IsEmpty() && !m.SVM);
        return;
    }
    m.Hash();
    m.SelTotal();
    CheckSecondWriting(
        m, [](TClassList& x, QIODevice& in) { x.LoadFromStream(in); },
        [](TClassList& x, QIODevice& o) { x.SaveToStream(o); }, !ConvertsDiametersAgain(m));
}

void FuzzDBStream(QBuffer& in)
{
    TClassList m;
    if (!Accepts(in, [&](QIODevice& s) { m.LoadFromDBStream(s); }))
        return;
    CheckSecondWriting(
        m, [](TClassList& x, QIODevice& in) { x.LoadFromDBStream(in); },
        [](TClassList& x, QIODevice& o) { x.SaveToDBStream(o); });
}

void FuzzFeatureMap(QBuffer& in)
{
    TFeatureMap map;
    if (!Accepts(in, [&](QIODevice& s) { ReadFeatureMap(s, map); })) {
        FUZZ_CHECK(map.empty());
        return;
    }
    CheckSecondWriting(
        map, [](TFeatureMap& x, QIODevice& in) { ReadFeatureMap(in, x); },
        [](const TFeatureMap& x, QIODevice& o) { WriteFeatureMap(o, x); });
    // Applying a map read from anywhere refuses what does not fit.
    try {
        ReduceVectorByFeatureMap(TVector(4, 1.0), map);
        ComposeFeatureMaps(map, map);
    } catch (const Exception&) {
    }
}

void FuzzClass(QBuffer& in)
{
    TPlateList c;
    if (!Accepts(in, [&](QIODevice& s) { c.LoadFromStream(s); }))
        return;
    c.Hash();
    CheckSecondWriting(
        c, [](TPlateList& x, QIODevice& in) { x.LoadFromStream(in); },
        [](TPlateList& x, QIODevice& o) { x.SaveToStream(o); }, !ConvertsDiametersAgain(c));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    TFuzzInput input(data, size);
    switch (input.Kind % 4) {
    case 0:
        FuzzProject(input.Stream);
        break;
    case 1:
        FuzzDBStream(input.Stream);
        break;
    case 2:
        FuzzFeatureMap(input.Stream);
        break;
    default:
        FuzzClass(input.Stream);
        break;
    }
    return 0;
}

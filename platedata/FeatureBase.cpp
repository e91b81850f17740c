/*
 * Turns images into feature records (identifier, parameter bytes, values) and keeps the filters
 * and extractors that do so in two global lists. Parameters read from a stream, an ini file or a
 * model's records are decoded and checked as a whole before they are stored. Init has to set the
 * image size first; then checked filters change the pixels in place and checked extractors add one
 * record each, both in list order. Loading older record layouts yields the same records, but can
 * also reorder or check items of the global filter list. TRegistryRollback puts that order and the
 * check marks back.
 */
#include "platedata/FeatureBase.h"

#include "platedata/UTolvBitmap.h"
#include "runtime/AnsiCodec.h"
#include "runtime/Exception.h"
#include "runtime/IniFile.h"
#include "runtime/Rounding.h"
#include "runtime/Streamtools.h"
#include "runtime/Syslogger.h"

#include <QBuffer>
#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <climits>
#include <cmath>

// Both lists are null before InitializeFeatureRegistries and after FinalizeFeatureRegistries, so
// code that reaches FilterRegistry from a load or save tests it first.
std::unique_ptr<TFeatureExtractorList> FilterRegistry;
std::unique_ptr<TFeatureExtractorList> ExtractorRegistry;

namespace {

[[noreturn]] void ReadError() { throw Exception("Stream Read Error"); }

// Bytes from the position to the end. This needs a device with a known size, such as a file or a
// buffer.
qint64 Left(const QIODevice& st) { return st.size() - st.pos(); }

// Smallest TFeatureData stream: version, identifier, byte count (the value
// array may be missing at the end of the data).
constexpr qint64 kMinRecordBytes = 4 + 8 + 8;
// Version-1 records nest filter lists; real data has one level.
constexpr int kMaxNesting = 4;

// Identifiers of the extractors that the old fixed feature layout names.
const QString kZernikeID = QStringLiteral("Zernike ");
// The three texts are exactly eight characters long, hence the blank that ends the Zernike one:
// FeatureIDFromText would fill a shorter text with '*' and give a different identifier.
const QString kHaralickID = QStringLiteral("Haralick");
const QString kKorvashID = QStringLiteral("TestTest");

void ReadRaw(QIODevice& st, void* buf, qint64 n)
{
    // The size is compared first, so a short stream throws before any byte is taken from it.
    if (Left(st) < n || st.read(static_cast<char*>(buf), n) != n)
        ReadError();
}

void WriteRaw(QIODevice& st, const void* buf, qint64 n)
{
    if (st.write(static_cast<const char*>(buf), n) != n)
        throw Exception("Stream Write Error");
}

// Record count of a list, checked against the bytes left.
int32_t ReadRecordCount(QIODevice& st)
{
    const int32_t count = ReadInt32(st);
    // Dividing the bytes left, rather than multiplying the count, cannot overflow. With 100 bytes
    // left at most 100 / 20 = 5 records are accepted, so a damaged count is refused before the
    // loop over the records starts.
    if (count < 0 || count > Left(st) / kMinRecordBytes)
        ReadError();
    return count;
}

bool IsEmptyVar(const QVariant& v) { return !v.isValid() || v.isNull(); }

bool IsFloatVar(const QVariant& v)
{
    const int id = v.metaType().id();
    return id == QMetaType::Double || id == QMetaType::Float;
}

bool IsTextVar(const QVariant& v)
{
    const int id = v.metaType().id();
    return id == QMetaType::QString || id == QMetaType::QByteArray || id == QMetaType::QChar;
}

// Numbers in texts are read with "." or ",", as older ini files hold either.
double TextToDouble(QString text, bool* ok = nullptr)
{
    text = text.trimmed();
    // "1,5" reads as 1.5. A text with both marks, such as "1.234,5", becomes "1.234.5", which is
    // no number and gives 0 with ok set to false.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool good = false;
    const double d = text.toDouble(&good);
    if (ok)
        *ok = good;
    return good ? d : 0.0;
}

double VarToDouble(const QVariant& v)
{
    if (IsEmptyVar(v))
        return 0.0;
    if (IsTextVar(v))
        return TextToDouble(v.toString());
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool() ? 1.0 : 0.0;
    return v.toDouble();
}

// Floats and texts go through double, so that the range can be tested before rounding; NaN,
// infinities and values outside 32 bits give 0.
int32_t VarToInt(const QVariant& v)
{
    if (IsEmptyVar(v))
        return 0;
    if (IsFloatVar(v) || IsTextVar(v)) {
        const double d = VarToDouble(v);
        if (!std::isfinite(d) || d < INT32_MIN || d > INT32_MAX)
            return 0;
        return RoundToInt(d);
    }
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    return v.toInt();
}

// Words are compared without regard to case, and other texts count by their number: "2" is true,
// "0,0" is false, and a text that is no number is false because it reads as 0.
bool VarToBool(const QVariant& v)
{
    if (IsEmptyVar(v))
        return false;
    if (IsTextVar(v)) {
        const QString t = v.toString().trimmed();
        if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || t.isEmpty())
            return false;
        return VarToDouble(v) != 0.0;
    }
    if (IsFloatVar(v))
        return v.toDouble() != 0.0;
    return v.toBool();
}

} // namespace

// Booleans become "True" or "False", the words VarToBool understands, so a value written to an ini
// file as text reads back the same.
QString VarText(const QVariant& v)
{
    if (IsEmptyVar(v))
        return QString();
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    return v.toString();
}

namespace {

// The value as a variant of the parameter type.
QVariant ToParType(TParType t, const QVariant& v)
{
    // Conversion does not fail: a text that is no number becomes 0 for the numeric types, and an
    // empty variant becomes false, 0 or an empty text.
    switch (t) {
    case ptBoolean:
        return QVariant(VarToBool(v));
    case ptInteger:
        return QVariant(VarToInt(v));
    case ptSingle:
        return QVariant(static_cast<float>(VarToDouble(v)));
    case ptString:
        return QVariant(VarText(v));
    }
    return v;
}

// a < b, by text for texts and by number otherwise; empty is below all.
bool VarLess(const QVariant& a, const QVariant& b)
{
    // Two empty values are not less than each other. A text against a number is compared by
    // number, so "10" is above 9, while the texts "10" and "9" compare the other way round.
    if (IsEmptyVar(a))
        return !IsEmptyVar(b);
    if (IsEmptyVar(b))
        return false;
    if (IsTextVar(a) && IsTextVar(b))
        return a.toString() < b.toString();
    return VarToDouble(a) < VarToDouble(b);
}

} // namespace

// ---------------------------------------------------------------------------
// Identifiers

uint64_t FeatureIDFromText(const QString& Text)
{
    // Longer texts are cut to eight ANSI bytes and shorter ones filled with '*', so texts that
    // differ only after the eighth byte share an identifier.
    QByteArray bytes = ToAnsi(Text).left(8);
    while (bytes.size() < 8)
        bytes.append('*');
    uint64_t id = 0;
    // Going from the last byte to the first leaves the first character in the lowest byte. "AB"
    // gives 0x2A2A2A2A2A2A4241, where 41 is A, 42 is B and 2A is the filling.
    for (int i = 7; i >= 0; --i)
        id = (id << 8) | static_cast<uint8_t>(bytes[i]);
    return id;
}

// Reads the lowest byte first, the reverse of FeatureIDFromText. The filling is kept, so "AB"
// comes back as "AB******".
QString FeatureIDToText(uint64_t ID)
{
    char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>((ID >> (8 * i)) & 0xFF);
    return FromAnsi(bytes, 8);
}

// ---------------------------------------------------------------------------
// TFeatureData

std::unique_ptr<TFeatureData> TFeatureData::CreateFromStream(QIODevice& st)
{
    auto fd = std::make_unique<TFeatureData>();
    fd->LoadFromStream(st);
    return fd;
}

// Data is left alone: only the identity and the settings are taken over, not the computed values.
void TFeatureData::CopyParsFrom(const TFeatureData& src)
{
    FeatureID = src.FeatureID;
    Pars = src.Pars;
}

// Two records are equal when the same item with the same settings made them; their values in Data
// are not compared.
bool TFeatureData::Equal(const TFeatureData& fp) const
{
    return FeatureID == fp.FeatureID && Pars == fp.Pars;
}

// Writes the version 2 layout, which has no filter list between the parameter bytes and the
// values. The byte count takes 64 bits, as the reader expects.
void TFeatureData::SaveToStream(QIODevice& st) const
{
    WriteInt32(st, 2);
    WriteInt64(st, static_cast<int64_t>(FeatureID));
    WriteInt64(st, Pars.size());
    WriteRaw(st, Pars.constData(), Pars.size());
    WriteDoubleArray(st, Data);
}

void TFeatureData::LoadFromStream(QIODevice& st) { LoadFromStream(st, 0); }

// Reads both record versions. Version 1 holds a list of filter records before its values, and
// these are read by the same method one level deeper. A failure part way leaves this record partly
// filled, so callers discard it.
void TFeatureData::LoadFromStream(QIODevice& st, int depth)
{
    const int32_t version = ReadInt32(st);
    FeatureID = static_cast<uint64_t>(ReadInt64(st));
    const int64_t count = ReadInt64(st);
    Pars.clear();
    if (count > 0) {
        // Tested before the resize, so that a damaged count cannot ask for a huge block of memory.
        // A count of zero or below leaves Pars empty.
        if (count > Left(st))
            ReadError();
        Pars.resize(static_cast<qsizetype>(count));
        ReadRaw(st, Pars.data(), count);
    }

    if (version == 1) {
        // Version 1 records are accepted at depths 0 to 3 and refused at depth 4, which bounds the
        // recursion on damaged data.
        if (depth >= kMaxNesting)
            ReadError();
        const int32_t n = ReadRecordCount(st);
        TFeatureDataList filters;
        for (int32_t i = 0; i < n; ++i) {
            auto fd = std::make_unique<TFeatureData>();
            fd->LoadFromStream(st, depth + 1);
            filters.Add(std::move(fd));
        }
        // One byte stands between the filter records and the values. It is read only to bring the
        // position to the value array.
        ReadByte(st);
        // Loading a record therefore has an effect outside it: the global filter list is reordered
        // to follow the stored filters. Their check marks and parameters are not changed, and an
        // empty list changes nothing.
        if (FilterRegistry)
            FilterRegistry->ApplyData(filters);
    }
    Data = ReadDoubleArray(st);
}

// ---------------------------------------------------------------------------
// TClassifierPars

void TClassifierPars::SaveToStream(QIODevice& st) const
{
    // LoadFromStream reads the same fields in the same order without looking at this word, so any
    // change of layout needs a test of the version there.
    WriteInt32(st, 1);
    WriteInt32(st, PCAReduction);
    WriteInt32(st, PCACount);
    WriteDouble(st, PCAPercent);
    WriteByte(st, Reduction);
    WriteDouble(st, Resolution);
    WriteDouble(st, Correlation);
    WriteInt32(st, MaxParNumber);
    WriteByte(st, NormalizeColumns);
}

void TClassifierPars::LoadFromStream(QIODevice& st)
{
    ReadInt32(st); // version, not needed yet
    PCAReduction = ReadInt32(st);
    PCACount = ReadInt32(st);
    PCAPercent = ReadDouble(st);
    Reduction = ReadByte(st) != 0;
    Resolution = ReadDouble(st);
    Correlation = ReadDouble(st);
    MaxParNumber = ReadInt32(st);
    NormalizeColumns = ReadByte(st) != 0;
}

// ---------------------------------------------------------------------------
// Legacy records

void TFeatureset::SaveToStream(QIODevice& st) const
{
    WriteInt32(st, 5);
    WriteInt32(st, ScaleDown);
    WriteInt32(st, SquareSize);
    WriteByte(st, Features);
    // The order of this list is the file layout and has to match the list of pointers in
    // LoadFromStream.
    for (int32_t v : {ZOrder, HMode, HDistanceMin, HDistanceMax, HDistanceStep, TolvNum, HScaleMax, HScaleStep})
        WriteInt32(st, v);
    WriteByte(st, HistogramEqualization);
    WriteByte(st, NormalizeColumns);
    WriteInt32(st, PCAReduction);
    WriteInt32(st, PCACount);
    WriteDouble(st, PCAPercent);
}

void TFeatureset::LoadFromStream(QIODevice& st)
{
    const int32_t version = ReadInt32(st);
    ScaleDown = ReadInt32(st);
    SquareSize = ReadInt32(st);
    Features = ReadByte(st);
    for (int32_t* v : {&ZOrder, &HMode, &HDistanceMin, &HDistanceMax, &HDistanceStep, &TolvNum, &HScaleMax, &HScaleStep})
        *v = ReadInt32(st);
    HistogramEqualization = ReadByte(st) != 0;
    // Version 5 has this byte before the PCA fields, version 4 has only the PCA fields and earlier
    // versions neither. Members missing from the stream keep the values they had before the call.
    if (version > 4)
        NormalizeColumns = ReadByte(st) != 0;
    if (version >= 4) {
        PCAReduction = ReadInt32(st);
        PCACount = ReadInt32(st);
        PCAPercent = ReadDouble(st);
    }
}

// The order Zernike, Haralick, Korvash is fixed, so a position in the result means the same
// feature only while the lengths of the three parts stay the same.
std::vector<double> TFeatureVectors::AsOneVector() const
{
    std::vector<double> v;
    v.reserve(Zernike.size() + Haralick.size() + Korvash.size());
    v.insert(v.end(), Zernike.begin(), Zernike.end());
    v.insert(v.end(), Haralick.begin(), Haralick.end());
    v.insert(v.end(), Korvash.begin(), Korvash.end());
    return v;
}

void TFeatureVectors::SaveToStream(QIODevice& st) const
{
    WriteInt32(st, 2);
    WriteDoubleArray(st, Zernike);
    WriteDoubleArray(st, Haralick);
    WriteDoubleArray(st, Korvash);
}

void TFeatureVectors::LoadFromStream(QIODevice& st)
{
    const int32_t version = ReadInt32(st);
    Zernike = ReadDoubleArray(st);
    Haralick = ReadDoubleArray(st);
    // Cleared because version 1 has no such array and the object may hold values from an earlier
    // load.
    Korvash.clear();
    if (version > 1)
        Korvash = ReadDoubleArray(st);
}

// ---------------------------------------------------------------------------
// TFeatureDataList

TFeatureDataList& TFeatureDataList::operator=(const TFeatureDataList& src)
{
    // Copy leaves VersionOld alone, so it is set separately here.
    if (this != &src) {
        Copy(src);
        VersionOld = src.VersionOld;
    }
    return *this;
}

// Takes ownership and returns the index of the new record. Identifiers may repeat, in which case
// lookups find the first one.
int TFeatureDataList::Add(std::unique_ptr<TFeatureData> item)
{
    fItems.push_back(std::move(item));
    return Count() - 1;
}

void TFeatureDataList::Delete(int i) { fItems.erase(fItems.begin() + i); }

// The record stays owned by the list, so the pointer ends with Delete, Clear, Copy or a new load.
TFeatureData* TFeatureDataList::GetFeatureData(uint64_t ID) const
{
    const int i = IndexOf(ID);
    return i < 0 ? nullptr : Items(i);
}

int TFeatureDataList::IndexOf(uint64_t ID) const
{
    for (int i = 0; i < Count(); ++i)
        if (fItems[static_cast<size_t>(i)]->FeatureID == ID)
            return i;
    return -1;
}

// Makes new records instead of sharing them, so later changes to either list do not show in the
// other. The test for the list itself is needed because clearing first would destroy the source.
void TFeatureDataList::Copy(const TFeatureDataList& src)
{
    if (this == &src)
        return;
    fItems.clear();
    fItems.reserve(src.fItems.size());
    for (const auto& fd : src.fItems)
        fItems.push_back(std::make_unique<TFeatureData>(*fd));
}

// Changes no member of this list, hence const, but checks a filter in the global list. Without
// that list or that filter it does nothing.
void TFeatureDataList::AddHistoEqualization() const
{
    if (!FilterRegistry)
        return;
    if (TFeatureExtractor* f = FilterRegistry->Extractor(QStringLiteral("HISTOEQU")))
        f->Checked = true;
}

// Turns the fixed feature set into records that hold only an identifier, with empty parameters and
// values. The records are appended, so the caller has to clear the list first.
void TFeatureDataList::ConvertFromOld(const TFeatureset& old, TClassifierPars& cpars)
{
    // Only the PCA settings are carried over; the members after them get fixed values.
    cpars.PCAReduction = old.PCAReduction;
    cpars.PCACount = old.PCACount;
    cpars.PCAPercent = old.PCAPercent;
    cpars.Reduction = false;
    cpars.Resolution = 0.5;
    cpars.Correlation = 0.9;
    cpars.MaxParNumber = 0;
    cpars.NormalizeColumns = true;

    // By identifier: registry positions depend on the registration order.
    const std::pair<TFeature, const QString*> kinds[] = {
        {fZernike, &kZernikeID}, {fHaralick, &kHaralickID}, {fKorvash, &kKorvashID}};
    for (const auto& [feature, id] : kinds) {
        // Features is a bit set with one bit per kind. Records come in the order of the table
        // above, whichever bits are set.
        if (!(old.Features & FeatureBit(feature)))
            continue;
        auto fd = std::make_unique<TFeatureData>();
        fd->FeatureID = FeatureIDFromText(*id);
        Add(std::move(fd));
    }
    if (old.HistogramEqualization)
        AddHistoEqualization();
}

int TFeatureDataList::Size() const
{
    int n = 0;
    for (const auto& fd : fItems)
        n += fd->Size();
    return n;
}

// Values follow each other in record order without any separator, so two vectors can be compared
// only when their lists have the same records in the same order.
std::vector<double> TFeatureDataList::AsOneVector() const
{
    std::vector<double> v;
    v.reserve(static_cast<size_t>(Size()));
    for (const auto& fd : fItems)
        v.insert(v.end(), fd->Data.begin(), fd->Data.end());
    return v;
}

// The same order as AsOneVector, with each value narrowed to float and so rounded to about seven
// digits.
std::vector<float> TFeatureDataList::AsOneSingleVector() const
{
    std::vector<float> v;
    v.reserve(static_cast<size_t>(Size()));
    for (const auto& fd : fItems)
        for (double d : fd->Data)
            v.push_back(static_cast<float>(d));
    return v;
}

void TFeatureDataList::SaveToStream(QIODevice& st) const
{
    // The reader takes the first word as the version (above 10: count follows).
    WriteInt32(st, kFeatureListVersion);
    WriteInt32(st, Count());
    for (const auto& fd : fItems)
        fd->SaveToStream(st);
}

void TFeatureDataList::LoadFromStream(QIODevice& st)
{
    // For callers that want only the records: classifier settings found in older layouts are read
    // to keep the position right and then dropped.
    TClassifierPars scratch;
    LoadFromStream(st, scratch);
}

namespace {

// Whether the list at the stream's position was written without its version
// word (the count first, as older writers did): an empty one is the word 0
// (no versioned form starts so), any other has a record version (1 or 2)
// second and the text of an identifier third, where every versioned form has
// small numbers. The position is kept.
bool CountFirstList(QIODevice& st)
{
    // A peek leaves the position alone, so the caller can read the same bytes again in whichever
    // layout is found.
    const QByteArray head = st.peek(12);
    if (head.size() < 4)
        return false;
    const int32_t w0 = qFromLittleEndian<int32_t>(head.constData());
    if (w0 == 0)
        return true;
    // A list with records has at least 20 bytes after its count, so fewer than 12 bytes in all
    // cannot be one.
    if (w0 < 0 || head.size() < 12)
        return false;
    const int32_t w1 = qFromLittleEndian<int32_t>(head.constData() + 4);
    if (w1 != 1 && w1 != 2)
        return false;
    // The second word alone does not decide: a versioned list of two records also has 2 there. Its
    // third word is then a record version, whose bytes include zeros, whereas the first four
    // characters of an identifier such as "Zern" are all 0x20 or above.
    return std::all_of(head.begin() + 8, head.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20; });
}

} // namespace

// The first word selects the layout: up to 5 an old feature set, 6 nothing more, 7 to 10
// classifier settings and then records, above 10 records at once. Members of cpars that the layout
// does not hold keep the caller's values. The list is cleared first, so a failed load does not
// bring back the old records.
void TFeatureDataList::LoadFromStream(QIODevice& st, TClassifierPars& cpars)
{
    Clear();
    if (CountFirstList(st)) {
        VersionOld = kFeatureListVersion; // the current layout without its word
        ReadRecords(st);
        return;
    }
    // Kept because the old feature set reads its version word itself, so the position has to go
    // back to before it.
    const qint64 start = st.pos();
    const int32_t v = ReadInt32(st);
    VersionOld = v;
    if (v <= 5) {
        // An old fixed feature set whose own version word is v.
        st.seek(start);
        TFeatureset old;
        old.LoadFromStream(st);
        ConvertFromOld(old, cpars);
        return;
    }
    // Version 6 gives an empty list; nothing after the word is read and cpars is left as it was.
    if (v == 6)
        return;
    // The settings grew by version: 7 has the three PCA fields, 8 adds the next four and 9 adds
    // NormalizeColumns. Each test has to match what was written, or the record count would be read
    // from the wrong place.
    if (v <= 10) {
        cpars.PCAReduction = ReadInt32(st);
        cpars.PCACount = ReadInt32(st);
        cpars.PCAPercent = ReadDouble(st);
        if (v > 7) {
            cpars.Reduction = ReadByte(st) != 0;
            cpars.Resolution = ReadDouble(st);
            cpars.Correlation = ReadDouble(st);
            cpars.MaxParNumber = ReadInt32(st);
        }
        if (v > 8)
            cpars.NormalizeColumns = ReadByte(st) != 0;
    }
    ReadRecords(st);
}

// Either all records are read or the list ends up empty; a half-read list is not left behind when
// the exception goes on.
void TFeatureDataList::ReadRecords(QIODevice& st)
{
    const int32_t count = ReadRecordCount(st);
    try {
        for (int32_t i = 0; i < count; ++i)
            Add(TFeatureData::CreateFromStream(st));
    } catch (...) {
        Clear();
        throw;
    }
}

// ---------------------------------------------------------------------------
// Reading settings: every value is read and checked before any is stored, so
// a refusal leaves the item (or the whole list) as it was.

namespace {

// The first refusal among values for parameters 0, 1, ...; empty when none.
QString ValuesRefusal(const TFeatureExtractor& item, const std::vector<QVariant>& values)
{
    for (size_t n = 0; n < values.size(); ++n)
        if (QString refusal = item.ParRefusal(static_cast<int>(n), values[n]); !refusal.isEmpty())
            return refusal;
    return QString();
}

// The values of item's parameter stream at st, one per parameter.
std::vector<QVariant> ReadStreamValues(const TFeatureExtractor& item, QIODevice& st)
{
    // The stream holds neither names nor types. The item's own ParType decides how many bytes each
    // value takes, so the item has to declare the same parameters in the same order as when the
    // stream was written.
    std::vector<QVariant> values;
    for (int n = 0; n < item.ParCount(); ++n) {
        switch (item.ParType(n)) {
        case ptBoolean:
            values.emplace_back(ReadByte(st) != 0);
            break;
        case ptInteger:
            values.emplace_back(ReadInt32(st));
            break;
        case ptSingle:
            if (Left(st) < 4)
                ReadError();
            values.emplace_back(ReadSingle(st));
            break;
        case ptString: {
            const int32_t count = ReadInt32(st);
            // The count is in 16-bit units. Comparing it with half the bytes left keeps count * 2
            // from going past the data and refuses negative counts.
            if (count < 0 || count > Left(st) / 2)
                ReadError();
            QByteArray bytes(static_cast<qsizetype>(count) * 2, Qt::Uninitialized);
            ReadRaw(st, bytes.data(), bytes.size());
            QString text(count, Qt::Uninitialized);
            // Units are put together low byte first whatever the byte order of the machine: the
            // bytes 41 00 give the character 0x0041, an A.
            for (int32_t i = 0; i < count; ++i)
                text[i] = QChar(static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                                      (static_cast<uint8_t>(bytes[2 * i + 1]) << 8)));
            values.emplace_back(text);
            break;
        }
        }
    }
    return values;
}

// Raises Exception with the first refusal among values.
void CheckValues(const TFeatureExtractor& item, const std::vector<QVariant>& values)
{
    if (const QString refusal = ValuesRefusal(item, values); !refusal.isEmpty())
        throw Exception(refusal.toStdString());
}

// The values of the stream, read and checked; Exception when it is short or a
// value is refused.
std::vector<QVariant> ReadValues(const TFeatureExtractor& item, QIODevice& st)
{
    std::vector<QVariant> values = ReadStreamValues(item, st);
    CheckValues(item, values);
    return values;
}

// Goes through SetParValue, so each value is checked once more, and while the owner's run is
// active the values are logged and dropped instead of stored.
void StoreValues(TFeatureExtractor& item, const std::vector<QVariant>& values)
{
    for (size_t n = 0; n < values.size(); ++n)
        item.SetParValue(static_cast<int>(n), values[n]);
}

// What an ini section holds for an item.
struct TIniSettings {
    int32_t Index = 0;
    bool Checked = false;
    std::vector<QVariant> Values;
};

// The item's section, read and checked; missing keys give the current
// values. Exception when a value is refused.
TIniSettings ReadIniSettings(const TFeatureExtractor& item, const TIniFile& ini)
{
    const QString section = item.IniSection();
    TIniSettings read;
    read.Index = ini.ReadInteger(section, QStringLiteral("Index"), item.Index);
    read.Checked = ini.ReadBool(section, QStringLiteral("Checked"), item.Checked);
    for (int n = 0; n < item.ParCount(); ++n) {
        // The default is the current value as text, so a missing key takes the same conversion and
        // check as a key that is present.
        const QString text = ini.ReadString(section, item.ParName(n), VarText(item.GetParValue(n)));
        // The text is converted before the check: "1,5" is checked as 1.5 for a single, and a text
        // that is no number is checked as 0.
        read.Values.push_back(ToParType(item.ParType(n), QVariant(text)));
    }
    CheckValues(item, read.Values);
    return read;
}

// Expects settings that ReadIniSettings has already checked. Index is only stored here; the list
// has to be sorted by it afterwards.
void StoreIniSettings(TFeatureExtractor& item, const TIniSettings& read)
{
    item.Index = read.Index;
    item.Checked = read.Checked;
    StoreValues(item, read.Values);
}

} // namespace

// ---------------------------------------------------------------------------
// TFeatureExtractor

TFeatureExtractor::TFeatureExtractor(bool isFilter) : fIsFilter(isFilter) {}

// The value array is empty until the first store, so a parameter that was never set gives an
// invalid variant instead of an error.
QVariant TFeatureExtractor::GetParValue(int n) const
{
    if (n < 0 || n >= static_cast<int>(fParValue.size()))
        return QVariant();
    return fParValue[static_cast<size_t>(n)];
}

// The checked way to change a parameter. A refused value throws, but a change during a run is only
// logged and dropped, because the extraction may be reading the parameters.
void TFeatureExtractor::SetParValue(int n, const QVariant& Value)
{
    // An item that is in no list has no owner and can be changed at any time.
    if (fOwner && fOwner->RunActive()) {
        LogLine(QStringLiteral("Parameter %1 of %2 not changed: features are being extracted").arg(n).arg(GetFeatureName()));
        return;
    }
    if (const QString refusal = ParRefusal(n, Value); !refusal.isEmpty())
        throw Exception(refusal.toStdString());
    StoreParValue(n, Value);
}

// Stores without the run test and the refusal test of SetParValue. The first store makes room for
// all parameters: setting number 1 of 4 gives four entries, three of them still invalid.
void TFeatureExtractor::StoreParValue(int n, const QVariant& Value)
{
    if (n < 0)
        return;
    // Sized here: a constructor cannot ask the subclass for ParCount.
    if (n >= static_cast<int>(fParValue.size()))
        fParValue.resize(static_cast<size_t>(std::max(n + 1, ParCount())));
    fParValue[static_cast<size_t>(n)] = Value;
}

// Defaults are whole numbers without bounds and without a value list. CheckPar skips a bound that
// is an empty variant, so such a parameter is not limited there.
TParType TFeatureExtractor::ParType(int) const { return ptInteger; }
QVariant TFeatureExtractor::ParMax(int) const { return QVariant(); }
QVariant TFeatureExtractor::ParMin(int) const { return QVariant(); }
std::optional<QStringList> TFeatureExtractor::ParValueList(int) const { return std::nullopt; }

// An item that is checked for extraction without its own version of this ends the whole Extract
// call with the exception.
void TFeatureExtractor::Extraction(const uint8_t*, TFeatureData&) const { throw Exception("Abstract Error"); }

// Leaves the image as it is, so an item without its own version has no effect on the pixels in
// ApplyFilters.
void TFeatureExtractor::Filter(uint8_t*) const {}

// Takes the image side and then brings every parameter into its allowed range, so that the work on
// the image starts from valid settings. Parameters never set get a value here where CheckPar
// supplies one.
bool TFeatureExtractor::InitRoot(int Side)
{
    fWidth = Side;
    for (int n = 0; n < ParCount(); ++n)
        CheckPar(n);
    return true;
}

// Gives the nearest allowed value without storing it. With bounds 1 and 10, 0 becomes 1 and 12
// becomes 10. An empty value counts as below everything, so it becomes the lower bound when there
// is one.
QVariant TFeatureExtractor::CheckPar(int n, const QVariant& Value) const
{
    QVariant result = Value;
    if (const std::optional<QStringList> list = ParValueList(n)) {
        // A value outside the list is replaced by the middle entry: index 1 of three entries,
        // index 2 of four. The comparison ignores case, so a match in other letters is kept as it
        // was given.
        if (list->isEmpty())
            result = QString();
        else if (!list->contains(VarText(Value), Qt::CaseInsensitive))
            result = list->at(list->size() / 2);
    } else if (ParType(n) != ptBoolean) {
        const QVariant mn = ParMin(n);
        if (!IsEmptyVar(mn) && VarLess(Value, mn))
            result = mn;
        const QVariant mx = ParMax(n);
        if (!IsEmptyVar(mx) && VarLess(mx, Value))
            result = mx;
    }
    // Left empty on purpose: the conversion below would turn a missing value into 0, false or an
    // empty text.
    if (IsEmptyVar(result))
        return result;
    return ToParType(ParType(n), result);
}

QVariant TFeatureExtractor::CheckPar(int n)
{
    const QVariant value = GetParValue(n);
    const QVariant checked = CheckPar(n, value);
    // The type is compared as well, since a whole 3 and a float 3 can count as equal variants
    // while the parameter type calls for one of them.
    if (checked != value || checked.metaType() != value.metaType())
        SetParValue(n, checked);
    // Read again instead of returning the checked value, because SetParValue drops the change
    // while a run is active.
    return GetParValue(n);
}

QString TFeatureExtractor::GetFeatureName() const
{
    const QString name = FeatureName();
    return name.isEmpty() ? FeatureIDToText(FeatureID()) : name;
}

void TFeatureExtractor::GetParList(QStringList& List) const
{
    List.clear();
    for (int n = 0; n < ParCount(); ++n)
        List.append(ParName(n) + QLatin1Char('=') + VarText(GetParValue(n)));
}

// The name has to match exactly, including case; -1 means there is no such parameter.
int TFeatureExtractor::GetParByName(const QString& pname) const
{
    for (int n = 0; n < ParCount(); ++n)
        if (ParName(n) == pname)
            return n;
    return -1;
}

// Gives an empty text both for an index outside the list and for a parameter that has no list.
QString TFeatureExtractor::ParValueByIndex(int n, int ind) const
{
    const std::optional<QStringList> list = ParValueList(n);
    if (!list || ind < 0 || ind >= list->size())
        return QString();
    return list->at(ind);
}

// Writes bare values in parameter order, the form ReadStreamValues takes apart again. A parameter
// never set is written as 0, false or an empty text, so the later ones keep their places.
void TFeatureExtractor::SaveToStream(QIODevice& st) const
{
    for (int n = 0; n < ParCount(); ++n) {
        const QVariant v = GetParValue(n);
        switch (ParType(n)) {
        case ptBoolean:
            WriteByte(st, VarToBool(v));
            break;
        case ptInteger:
            WriteInt32(st, VarToInt(v));
            break;
        case ptSingle:
            WriteSingle(st, static_cast<float>(VarToDouble(v)));
            break;
        case ptString:
            WriteUnicodeString(st, VarText(v));
            break;
        }
    }
}

// All values are read and checked before the first one is stored, so a short stream or a refused
// value leaves the item unchanged.
void TFeatureExtractor::LoadFromStream(QIODevice& st) { StoreValues(*this, ReadValues(*this, st)); }

QByteArray TFeatureExtractor::ParBytes() const
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    SaveToStream(buf);
    return bytes;
}

// Fills in the identifier and settings only; Data stays as it is for Extraction to fill.
void TFeatureExtractor::CopyParsTo(TFeatureData& fp) const
{
    fp.FeatureID = FeatureID();
    fp.Pars = ParBytes();
}

std::unique_ptr<TFeatureData> TFeatureExtractor::CreateParsCopy() const
{
    auto fd = std::make_unique<TFeatureData>();
    CopyParsTo(*fd);
    return fd;
}

// Compares the encoded bytes, so the settings are the same only if every parameter is written
// identically; a small difference in a float already counts.
bool TFeatureExtractor::SamePars(const TFeatureData& fp) const { return CreateParsCopy()->Equal(fp); }

// The prefix keeps a filter and an extractor with the same identifier apart. The histogram filter,
// for instance, uses the section Filter_HISTOEQU.
QString TFeatureExtractor::IniSection() const
{
    return (fIsFilter ? QStringLiteral("Filter_") : QStringLiteral("Extractor_")) + FeatureIDToText(FeatureID());
}

void TFeatureExtractor::SaveToIni(TIniFile& ini) const
{
    const QString section = IniSection();
    ini.WriteInteger(section, QStringLiteral("Index"), Index);
    ini.WriteBool(section, QStringLiteral("Checked"), Checked);
    for (int n = 0; n < ParCount(); ++n)
        ini.WriteString(section, ParName(n), VarText(GetParValue(n)));
    // An extractor's section also notes which filters are registered and their order, as
    // FilterID0, FilterID1 and so on, whether or not they are checked.
    if (!fIsFilter) {
        const int count = FilterRegistry ? FilterRegistry->Count() : 0;
        ini.WriteInteger(section, QStringLiteral("FilterCount"), count);
        for (int i = 0; i < count; ++i)
            ini.WriteString(section, QStringLiteral("FilterID%1").arg(i),
                            FeatureIDToText(FilterRegistry->Items(i)->FeatureID()));
    }
}

void TFeatureExtractor::LoadFromIni(const TIniFile& ini) { StoreIniSettings(*this, ReadIniSettings(*this, ini)); }

// Puts the registered filters of the list into registry order while everything else, null entries
// included, keeps its place. With the registry A, B the list B, X, A becomes A, X, B.
void TFeatureExtractor::SortList(std::vector<TFeatureExtractor*>& List)
{
    if (!FilterRegistry)
        return;
    const auto position = [](const TFeatureExtractor* item) {
        for (int i = 0; i < FilterRegistry->Count(); ++i)
            if (FilterRegistry->Items(i) == item)
                return i;
        return -1;
    };
    std::vector<size_t> places;
    std::vector<std::pair<int, TFeatureExtractor*>> filters;
    for (size_t i = 0; i < List.size(); ++i) {
        const int pos = List[i] ? position(List[i]) : -1;
        if (pos >= 0) {
            places.push_back(i);
            filters.emplace_back(pos, List[i]);
        }
    }
    std::stable_sort(filters.begin(), filters.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Places were gathered in rising order, so handing them the sorted filters one by one fills
    // exactly the slots that held filters.
    for (size_t k = 0; k < places.size(); ++k)
        List[places[k]] = filters[k].second;
}

// ---------------------------------------------------------------------------
// TFeatureExtractorList

int TFeatureExtractorList::Add(std::unique_ptr<TFeatureExtractor> Item)
{
    // Index starts as the position in the list, and the back pointer lets SetParValue see whether
    // this list has a run active. Both are set before the item is moved, as Item is empty
    // afterwards.
    Item->Index = Count();
    Item->fOwner = this;
    fItems.push_back(std::move(Item));
    return Count() - 1;
}

void TFeatureExtractorList::CheckAll(bool Check)
{
    for (const auto& item : fItems)
        item->Checked = Check;
}

int TFeatureExtractorList::CheckedCount() const
{
    int n = 0;
    for (const auto& item : fItems)
        n += item->Checked ? 1 : 0;
    return n;
}

// Returns the number of checked items prepared, or -1 when a run is active and nothing was
// touched. Items checked later need another call, since unchecked ones are skipped here.
int TFeatureExtractorList::Init(int width)
{
    if (RunActive()) {
        LogLine(QStringLiteral("Filters and extractors not initialised: features are being extracted"));
        return -1;
    }
    // Bytes of one square image at one byte per pixel: a width of 64 gives 4096. The overloads
    // below use it as the distance between images and as the least image size.
    size = width * width;
    int n = 0;
    for (const auto& item : fItems) {
        if (!item->Checked)
            continue;
        item->Init(width);
        ++n;
    }
    return n;
}

// Works in place and in list order, so each filter sees the result of the one before and the order
// matters. When Data is given it receives one record of settings per filter used, without values.
void TFeatureExtractorList::ApplyFilters(uint8_t* M, TFeatureDataList* Data) const
{
    if (Data)
        Data->Clear();
    for (const auto& item : fItems) {
        if (!item->Checked)
            continue;
        item->Filter(M);
        if (Data)
            Data->Add(item->CreateParsCopy());
    }
}

void TFeatureExtractorList::ApplyFilters(uint8_t* M, int amount) const
{
    // Images lie one after another, size bytes each, so image 2 starts at 2 * size. The cast comes
    // before the product so that a large batch does not overflow int.
    for (int i = 0; i < amount; ++i)
        ApplyFilters(M + static_cast<ptrdiff_t>(i) * size, nullptr);
}

std::unique_ptr<TSampleBitmap> TFeatureExtractorList::ApplyFilters(const TSampleBitmap& Im) const
{
    // The filters write over their input, so they get a copy and the caller's image stays
    // unchanged.
    auto copy = Im.CreateCopy();
    // The filters work on size bytes: a smaller image would be overrun.
    if (CheckedCount() > 0 && copy->Size() < size)
        throw Exception("Image Size Error");
    ApplyFilters(copy->Matrix(), nullptr);
    return copy;
}

void TFeatureExtractorList::Extract(const uint8_t* M, TFeatureDataList& Data) const
{
    Data.Clear();
    for (const auto& item : fItems) {
        if (!item->Checked)
            continue;
        // The record is added with its identifier and settings before the extractor fills in the
        // values. Records therefore follow the order of the checked items, which SameExtractors
        // relies on.
        const int i = Data.Add(item->CreateParsCopy());
        item->Extraction(M, *Data[i]);
    }
}

std::vector<double> TFeatureExtractorList::Extract(const TSampleBitmap& M) const
{
    // Extractors read size bytes, so a smaller image would be read past its end. With nothing
    // checked the image is not read and the result is empty.
    if (CheckedCount() > 0 && M.Size() < size)
        throw Exception("Image Size Error");
    TFeatureDataList list;
    Extract(M.Matrix(), list);
    return list.AsOneVector();
}

// Returns the first item with the identifier, or null. The list keeps ownership.
TFeatureExtractor* TFeatureExtractorList::Extractor(uint64_t ID) const
{
    const int i = IndexOfExtractor(ID);
    return i < 0 ? nullptr : Items(i);
}

TFeatureExtractor* TFeatureExtractorList::Extractor(const QString& ID) const { return Extractor(FeatureIDFromText(ID)); }

int TFeatureExtractorList::IndexOfExtractor(uint64_t ID) const
{
    for (int i = 0; i < Count(); ++i)
        if (fItems[static_cast<size_t>(i)]->FeatureID() == ID)
            return i;
    return -1;
}

// The text is cut or filled to eight characters like any identifier, so "AB" finds the item whose
// identifier reads "AB******".
int TFeatureExtractorList::IndexOfExtractor(const QString& ID) const { return IndexOfExtractor(FeatureIDFromText(ID)); }

QString TFeatureExtractorList::ExtractorName(uint64_t ID) const
{
    const TFeatureExtractor* item = Extractor(ID);
    // An identifier that is not registered still gives a readable text, its own eight characters.
    return item ? item->GetFeatureName() : FeatureIDToText(ID);
}

// The lines hold plain pointers to items the list owns, so they must not be used after the list is
// gone.
std::vector<TExtractorLine> TFeatureExtractorList::GetList() const
{
    std::vector<TExtractorLine> lines;
    lines.reserve(fItems.size());
    for (const auto& item : fItems)
        lines.push_back({item->GetFeatureName(), item.get()});
    return lines;
}

// Getter is only compared, not used, until it is found among the items; a pointer from another
// list leaves List empty.
void TFeatureExtractorList::GetParList(QStringList& List, const TFeatureExtractor* Getter) const
{
    List.clear();
    for (const auto& item : fItems)
        if (item.get() == Getter) {
            item->GetParList(List);
            return;
        }
}

// Checked items in list order have to match the records one by one in identifier and settings.
// With A and C checked, the records A, C match, but C, A do not.
bool TFeatureExtractorList::SameExtractors(const TFeatureDataList& data) const
{
    int j = 0;
    for (const auto& item : fItems) {
        if (!item->Checked)
            continue;
        if (j >= data.Count() || !item->SamePars(*data[j]))
            return false;
        ++j;
    }
    // Records left over mean that the data came from more extractors than are checked now.
    return j == data.Count();
}

// Moves items that have a record to the front in record order; the others follow in their present
// order. Items A, B, C, D with the records C, A become C, A, B, D. Check marks and parameters stay
// as they are.
void TFeatureExtractorList::ApplyData(const TFeatureDataList& Data)
{
    if (Data.IsEmpty())
        return;
    const auto key = [&Data](const std::unique_ptr<TFeatureExtractor>& item) {
        const int i = Data.IndexOf(item->FeatureID());
        // The largest int puts items without a record behind all others, and the stable sort keeps
        // these equal keys in order.
        return i < 0 ? INT_MAX : i;
    };
    std::stable_sort(fItems.begin(), fItems.end(), [&key](const auto& a, const auto& b) { return key(a) < key(b); });
    // Index has to follow the new positions, or the next SortByIndex would undo the order.
    for (int i = 0; i < Count(); ++i)
        fItems[static_cast<size_t>(i)]->Index = i;
}

void TFeatureExtractorList::SortByIndex()
{
    // Items with the same Index, as an edited ini file may hold, keep their present order. Index
    // itself is not renumbered.
    std::stable_sort(fItems.begin(), fItems.end(), [](const auto& a, const auto& b) { return a->Index < b->Index; });
}

namespace {

// The values of a record's parameter stream for item, not checked.
std::vector<QVariant> RecordValues(const TFeatureExtractor& item, const TFeatureData& fd)
{
    // A copy, because QBuffer needs a byte array it may change while the record is const.
    QByteArray pars = fd.Pars;
    QBuffer b(&pars);
    b.open(QIODevice::ReadOnly);
    return ReadStreamValues(item, b);
}

QString SettingsRefusalText(const TFeatureExtractor& item, const QString& reason)
{
    return QStringLiteral("The model's settings of %1 cannot be read: %2").arg(item.GetFeatureName(), reason);
}

} // namespace

// Decodes and checks the records without changing an item. Records of items not registered here
// are passed over. With ValuesOnly a record whose bytes cannot be decoded is passed over too, but
// a decoded value that is refused still makes the call fail.
TResult<std::vector<TFeatureExtractorList::TItemValues>>
TFeatureExtractorList::ReadSettings(const TFeatureDataList& Set, bool ValuesOnly) const
{
    std::vector<TItemValues> read;
    for (const auto& fd : Set) {
        TFeatureExtractor* item = Extractor(fd->FeatureID);
        if (!item)
            continue;
        std::vector<QVariant> values;
        try {
            values = RecordValues(*item, *fd);
        } catch (const Exception& e) {
            if (ValuesOnly)
                continue;
            return Failure(SettingsRefusalText(*item, QString::fromUtf8(e.what())));
        }
        if (const QString refusal = ValuesRefusal(*item, values); !refusal.isEmpty())
            return Failure(SettingsRefusalText(*item, refusal));
        read.push_back({item, std::move(values)});
    }
    return read;
}

// A trial of ApplySettings that reports the same refusals for the records but changes nothing and
// does not look at a running extraction.
TStatus TFeatureExtractorList::CheckSettings(const TFeatureDataList& Set, bool ValuesOnly) const
{
    if (const auto read = ReadSettings(Set, ValuesOnly); !read)
        return Failure(read.Error());
    return {};
}

// Makes order, check marks and parameters follow the records, and unchecks items that have none. A
// refusal comes before the first change, so on failure the list is as it was.
TStatus TFeatureExtractorList::ApplySettings(const TFeatureDataList& Set)
{
    if (RunActive())
        return Failure(QStringLiteral("Features are being extracted already"));
    // Every record read and taken before any item changes.
    const auto read = ReadSettings(Set, false);
    if (!read)
        return Failure(read.Error());
    // Sorting moves the owning pointers, not the items themselves, so the item pointers gathered
    // above stay valid.
    ApplyData(Set);
    // Cleared before the loop below, which uses Checked to tell whether an item has already had
    // its first record applied.
    for (const auto& item : fItems)
        item->Checked = false;
    for (const TItemValues& r : *read) {
        if (r.Item->Checked) // an item's first record is its settings
            continue;
        r.Item->Checked = true;
        StoreValues(*r.Item, r.Values);
    }
    // An item that is not registered here is reported in the log only; the call still succeeds
    // with the rest.
    for (const auto& fd : Set)
        if (!Extractor(fd->FeatureID))
            LogLine(QStringLiteral("The model's %1 is not available here").arg(fd->FeatureName()));
    return {};
}

void TFeatureExtractorList::SaveToIni(TIniFile& ini) const
{
    for (const auto& item : fItems)
        item->SaveToIni(ini);
}

void TFeatureExtractorList::SaveToIni(const QString& FileName) const
{
    TIniFile ini(FileName);
    SaveToIni(ini);
}

// Reads all sections before storing any, so a refused value in the last one leaves every item
// unchanged.
void TFeatureExtractorList::LoadFromIni(const TIniFile& ini)
{
    std::vector<TIniSettings> read;
    read.reserve(fItems.size());
    for (const auto& item : fItems)
        read.push_back(ReadIniSettings(*item, ini));
    for (size_t i = 0; i < fItems.size(); ++i)
        StoreIniSettings(*fItems[i], read[i]);
    // Comes last, because the settings were paired with the items by position and sorting earlier
    // would mix them up.
    SortByIndex();
}

void TFeatureExtractorList::LoadFromIni(const QString& FileName)
{
    const TIniFile ini(FileName);
    LoadFromIni(ini);
}

// ---------------------------------------------------------------------------
// TRegistryRollback

TRegistryRollback::TRegistryRollback(TFeatureExtractorList* List) : fList(List)
{
    // A null list makes both the constructor and the destructor do nothing, so a registry that
    // does not exist can be passed.
    if (!fList)
        return;
    fPlaces.reserve(fList->fItems.size());
    for (const auto& item : fList->fItems)
        fPlaces.push_back({item.get(), item->Index, item->Checked});
}

// Restores order, Index and Checked as they were at construction. Parameter values are not
// recorded, so changes to them stay.
TRegistryRollback::~TRegistryRollback()
{
    if (!fList)
        return;
    auto& items = fList->fItems;
    // Items are neither added nor removed while a model is read: only their
    // order, Index and Checked move.
    if (items.size() != fPlaces.size())
        return;
    // Nothing is written when nothing moved: workers of a run may be reading.
    bool moved = false;
    // Stops at the first difference; it only reads, and it covers the three things that are
    // written below.
    for (size_t i = 0; i < fPlaces.size() && !moved; ++i)
        moved = items[i].get() != fPlaces[i].Item || items[i]->Index != fPlaces[i].Index ||
                items[i]->Checked != fPlaces[i].Checked;
    if (!moved)
        return;
    // Places before i are already right, so the search starts at i and a swap brings the wanted
    // item there. For the saved order A, B, C and the present C, A, B the steps give A, C, B and
    // then A, B, C.
    for (size_t i = 0; i < fPlaces.size(); ++i) {
        const auto at = std::find_if(items.begin() + static_cast<ptrdiff_t>(i), items.end(),
                                     [&](const auto& item) { return item.get() == fPlaces[i].Item; });
        if (at == items.end())
            return;
        std::iter_swap(items.begin() + static_cast<ptrdiff_t>(i), at);
        items[i]->Index = fPlaces[i].Index;
        items[i]->Checked = fPlaces[i].Checked;
    }
}

// ---------------------------------------------------------------------------
// Registries

void InitializeFeatureRegistries()
{
    // Has to run before items are added. A second call replaces both lists with empty ones and
    // destroys the items of the old lists.
    FilterRegistry = std::make_unique<TFeatureExtractorList>();
    ExtractorRegistry = std::make_unique<TFeatureExtractorList>();
}

void FinalizeFeatureRegistries()
{
    // Destroys the items with their lists, so pointers obtained from Extractor or GetList end
    // here.
    ExtractorRegistry.reset();
    FilterRegistry.reset();
}

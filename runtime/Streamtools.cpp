/*
 * Turns scalars, strings, arrays and lists into packed bytes on a QIODevice and back. Writers end
 * in WriteRaw and readers in ReadRaw. Counts go out through CountFor and come back either through
 * ReadInt32, which insists on four bytes, or through ReadInt32OrEnd, which lets a stream end
 * early. Array readers share ReadArrayBody, which compares the count with the bytes left before it
 * sizes the vector. Nothing but the device position carries over from one call to the next.
 */
#include "runtime/Streamtools.h"

#include "runtime/AnsiCodec.h"
#include "runtime/Exception.h"

#include <QBuffer>
#include <QIODevice>

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

// The formats are memory images of little-endian IEEE values.
static_assert(std::endian::native == std::endian::little, "stream formats assume a little-endian host");
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);
static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559);
// QString data goes to the device as raw memory, two bytes per code unit.
static_assert(sizeof(QChar) == 2);

namespace {

const char* const kReadError = "Stream Read Error";
const char* const kReadErrorInteger = "Stream Read Error (integer)";
const char* const kWriteError = "Stream Write Error";

[[noreturn]] void ReadError() { throw Exception(kReadError); }
[[noreturn]] void WriteError() { throw Exception(kWriteError); }

// Bytes between the position and the end of the stream.
qint64 Left(QIODevice& s)
{
    // The position can lie past the end, for instance after a seek in a file. Callers then get 0
    // rather than a negative bound.
    const qint64 left = s.size() - s.pos();
    return left > 0 ? left : 0;
}

void WriteRaw(QIODevice& s, const void* data, qint64 bytes)
{
    // Zero bytes never reach the device, so the null pointer an empty vector may return from
    // data() is not used. A short write is an error, but the bytes already taken stay in the
    // stream.
    if (bytes > 0 && s.write(static_cast<const char*>(data), bytes) != bytes)
        WriteError();
}

// One read call; the number of bytes read, or -1 when the device failed.
qint64 ReadRaw(QIODevice& s, void* data, qint64 bytes)
{
    return s.read(static_cast<char*>(data), bytes);
}

// A fixed-size value that must be there in full.
template <typename T>
T ReadFull(QIODevice& s)
{
    T value;
    // A short read throws before the return, so uninitialised bytes never leave this function.
    if (ReadRaw(s, &value, sizeof value) != static_cast<qint64>(sizeof value))
        ReadError();
    return value;
}

// A count or length that may be missing at the end: `value` is left as it
// is when nothing is left; a partial value is an error, and a failing device
// raises `deviceError`.
void ReadInt32OrEnd(QIODevice& s, int32_t& value, const char* deviceError)
{
    // Read into a local, so a partial read cannot overwrite half of value.
    int32_t v;
    const qint64 got = ReadRaw(s, &v, sizeof v);
    if (got == static_cast<qint64>(sizeof v))
        value = v;
    else if (got != 0)
        throw Exception(got < 0 ? deviceError : kReadError);
}

int32_t CountFor(size_t size)
{
    // The stored count is a signed Int32, so 2147483647 is its limit. A larger size throws before
    // any count is written.
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        WriteError();
    return static_cast<int32_t>(size);
}

template <typename T>
void WriteArray(QIODevice& s, const std::vector<T>& a)
{
    const int32_t count = CountFor(a.size());
    WriteInt32(s, count);
    // Widened before multiplying: 300,000,000 doubles take 2,400,000,000 bytes, which an int32_t
    // cannot hold.
    WriteRaw(s, a.data(), static_cast<qint64>(count) * static_cast<qint64>(sizeof(T)));
}

// Fills `a` (already empty) with `count` elements read in one call, after
// checking that they are there; `a` stays empty on error.
template <typename T>
void ReadArrayBody(QIODevice& s, std::vector<T>& a, int32_t count)
{
    const qint64 bytes = static_cast<qint64>(count) * static_cast<qint64>(sizeof(T));
    // A negative count gives negative bytes, which would pass the second test, so it has its own.
    // With 20 bytes left, 2 doubles need 16 and pass, while 3 need 24 and fail.
    if (count < 0 || bytes > Left(s))
        ReadError();
    if (count == 0)
        return;
    a.resize(static_cast<size_t>(count));
    // The device can still deliver less than size() promised. The vector is emptied then, so the
    // caller does not see half-filled elements.
    if (ReadRaw(s, a.data(), bytes) != bytes) {
        a.clear();
        ReadError();
    }
}

// The checked array readers: the count must be readable.
template <typename T>
void ReadCheckedArray(QIODevice& s, std::vector<T>& a)
{
    // Cleared before the count is read, so a failure in ReadInt32 leaves no old contents either.
    a.clear();
    ReadArrayBody(s, a, ReadInt32(s));
}

} // namespace

// --- Int32, Int64, point -------------------------------------------------

void WriteInt32(QIODevice& s, int32_t value) { WriteRaw(s, &value, sizeof value); }

int32_t ReadInt32(QIODevice& s) { return ReadFull<int32_t>(s); }

void ReadInt32Var(QIODevice& s, int32_t& value) { ReadInt32OrEnd(s, value, kReadErrorInteger); }

void WriteInt64(QIODevice& s, int64_t value) { WriteRaw(s, &value, sizeof value); }

int64_t ReadInt64(QIODevice& s) { return ReadFull<int64_t>(s); }

void WritePoint(QIODevice& s, int32_t x, int32_t y)
{
    // X comes first, so ReadInt64 returns x in the low half and y in the high half: x = 1, y = 2
    // reads back as 0x200000001.
    const int32_t xy[2] = {x, y};
    WriteRaw(s, xy, sizeof xy);
}

void WritePoint(QIODevice& s, const QPoint& p) { WritePoint(s, p.x(), p.y()); }

// --- Double, Single, Byte ------------------------------------------------

void WriteDouble(QIODevice& s, double value) { WriteRaw(s, &value, sizeof value); }

double ReadDouble(QIODevice& s) { return ReadFull<double>(s); }

// ReadFull throws before the assignment takes place, which is how the target keeps its value on
// error.
void ReadDoubleVar(QIODevice& s, double& value) { value = ReadFull<double>(s); }

void WriteSingle(QIODevice& s, float value) { WriteRaw(s, &value, sizeof value); }

float ReadSingle(QIODevice& s)
{
    float value;
    const qint64 got = ReadRaw(s, &value, sizeof value);
    if (got == static_cast<qint64>(sizeof value))
        return value;
    // Only an exact 0 counts as a missing value; -1 from a failing device and a partial read fall
    // through to the error.
    if (got == 0)
        return 0.0f;
    ReadError();
}

// At the end of the stream the target becomes 0.0, where ReadInt32Var would leave it as it was.
void ReadSingleVar(QIODevice& s, float& value) { value = ReadSingle(s); }

void WriteByte(QIODevice& s, uint8_t value) { WriteRaw(s, &value, sizeof value); }

uint8_t ReadByte(QIODevice& s) { return ReadFull<uint8_t>(s); }

void ReadByteVar(QIODevice& s, uint8_t& value) { value = ReadFull<uint8_t>(s); }

void ReadByteVar(QIODevice& s, bool& value) { value = ReadFull<uint8_t>(s) != 0; }

// --- Strings ---------------------------------------------------------------

void WriteAnsiString(QIODevice& s, const QByteArray& bytes)
{
    const int32_t length = CountFor(static_cast<size_t>(bytes.size()));
    WriteInt32(s, length);
    WriteRaw(s, bytes.constData(), length);
}

// The count is taken after the conversion, so it is the number of converted bytes, not of UTF-16
// units.
void WriteWideAsAnsi(QIODevice& s, const QString& text) { WriteAnsiString(s, ToAnsi(text)); }

QString ReadAnsiString(QIODevice& s)
{
    qint64 length = ReadInt32(s);
    // A length that is too large is clipped, not rejected: 10 stored with 4 bytes left gives a
    // 4-byte string. A negative one ends as an empty string below.
    length = std::min(length, Left(s));
    if (length <= 0)
        return QString();
    QByteArray bytes(length, Qt::Uninitialized);
    if (ReadRaw(s, bytes.data(), length) != length)
        ReadError();
    return FromAnsi(bytes);
}

void WriteUnicodeString(QIODevice& s, const QString& text)
{
    // Counts code units, so a character stored as a surrogate pair counts as 2 and takes four
    // bytes.
    const int32_t length = CountFor(static_cast<size_t>(text.size()));
    WriteInt32(s, length);
    WriteRaw(s, text.utf16(), static_cast<qint64>(length) * 2);
}

void ReadUnicodeStringVar(QIODevice& s, QString& text)
{
    text.clear();
    int32_t stored = 0;
    ReadInt32OrEnd(s, stored, kReadError);
    // The division rounds down: with 7 bytes left, a stored length of 5 becomes 3 units and the
    // odd byte stays unread.
    const qint64 length = std::min<qint64>(stored, Left(s) / 2);
    if (length <= 0)
        return;
    // Filled apart from text and moved in only once complete, so an error leaves text empty.
    QString read(length, Qt::Uninitialized);
    if (ReadRaw(s, read.data(), length * 2) != length * 2)
        ReadError();
    text = std::move(read);
}

QString ReadUnicodeString(QIODevice& s)
{
    QString text;
    ReadUnicodeStringVar(s, text);
    return text;
}

// --- Arrays -----------------------------------------------------------------

void WriteSingleArray(QIODevice& s, const std::vector<float>& a) { WriteArray(s, a); }

void ReadSingleArrayVar(QIODevice& s, std::vector<float>& a) { ReadCheckedArray(s, a); }

std::vector<float> ReadSingleArray(QIODevice& s)
{
    std::vector<float> a;
    ReadCheckedArray(s, a);
    return a;
}

void WriteDoubleArray(QIODevice& s, const std::vector<double>& a) { WriteArray(s, a); }

void ReadDoubleArrayVar(QIODevice& s, std::vector<double>& a) { ReadCheckedArray(s, a); }

std::vector<double> ReadDoubleArray(QIODevice& s)
{
    std::vector<double> a;
    // Lets a reader accept an older format that ended before this array.
    if (Left(s) < 4)
        return a;
    ReadCheckedArray(s, a);
    return a;
}

std::vector<double> ReadDoubleArrayRaw(QIODevice& s)
{
    // Keeps its 0 when the stream has ended, which gives an empty vector. One to three stray bytes
    // throw here, whereas ReadDoubleArray takes them for the end.
    int32_t count = 0;
    ReadInt32Var(s, count);
    std::vector<double> a;
    ReadArrayBody(s, a, count);
    return a;
}

void WriteIntegerArray(QIODevice& s, const std::vector<int32_t>& a) { WriteArray(s, a); }

std::vector<int32_t> ReadIntegerArray(QIODevice& s)
{
    std::vector<int32_t> a;
    ReadCheckedArray(s, a);
    return a;
}

void ReadBooleanArrayVar(QIODevice& s, std::vector<uint8_t>& a) { ReadCheckedArray(s, a); }

std::vector<uint8_t> ReadBooleanArray(QIODevice& s)
{
    std::vector<uint8_t> a;
    ReadCheckedArray(s, a);
    return a;
}

// --- Matrix -----------------------------------------------------------------

void WriteDoubleMatrix(QIODevice& s, const std::vector<std::vector<double>>& m)
{
    WriteInt32(s, CountFor(m.size()));
    // Each row stores its own count, so rows may differ in length.
    for (const auto& row : m)
        WriteDoubleArray(s, row);
}

void ReadDoubleMatrixVar(QIODevice& s, std::vector<std::vector<double>>& m)
{
    m.clear();
    const int32_t rows = ReadInt32(s);
    // A row missing at the end reads as empty and takes no bytes, so the row
    // count is bounded by the bytes left rather than by what rows need: a bad
    // count still cannot size the matrix.
    if (rows < 0 || rows > Left(s))
        ReadError();
    try {
        m.resize(static_cast<size_t>(rows));
        for (auto& row : m)
            row = ReadDoubleArray(s);
    } catch (...) {
        // Rows read before the failure go too: the caller sees the whole matrix or an empty one.
        m.clear();
        throw;
    }
}

std::vector<std::vector<double>> ReadDoubleMatrix(QIODevice& s)
{
    std::vector<std::vector<double>> m;
    ReadDoubleMatrixVar(s, m);
    return m;
}

// --- Lists ------------------------------------------------------------------

void WriteAnsiStringList(QIODevice& s, const QStringList& list)
{
    WriteInt32(s, CountFor(static_cast<size_t>(list.size())));
    for (const QString& line : list)
        WriteWideAsAnsi(s, line);
}

void ReadAnsiStringList(QIODevice& s, QStringList& list)
{
    list.clear();
    int32_t count = 0;
    ReadInt32Var(s, count);
    // A loose bound, since each line takes at least four bytes for its length. With 10 bytes left
    // a count of 9 passes, and ReadAnsiString throws when a length is missing.
    if (count > Left(s))
        ReadError();
    try {
        for (int32_t i = 0; i < count; ++i)
            list.append(ReadAnsiString(s));
    } catch (...) {
        list.clear();
        throw;
    }
}

void WriteStringList(QIODevice& s, const QStringList* list)
{
    if (!list) {
        WriteByte(s, 0);
        return;
    }
    WriteByte(s, 1);
    WriteInt32(s, CountFor(static_cast<size_t>(list->size())));
    for (const QString& line : *list)
        WriteUnicodeString(s, line);
}

std::unique_ptr<QStringList> ReadStringList(QIODevice& s)
{
    // Null differs from an empty list, which is stored as byte 1 and count 0 and comes back as an
    // empty QStringList.
    if (ReadByte(s) == 0)
        return nullptr;
    auto list = std::make_unique<QStringList>();
    int32_t count = 0;
    ReadInt32Var(s, count);
    // This bounds the loop below. Lines missing at the end read as empty without an error, so a
    // count of 2,000,000,000 in a short stream would otherwise append that many strings.
    if (count > Left(s))
        ReadError();
    for (int32_t i = 0; i < count; ++i)
        list->append(ReadUnicodeString(s));
    return list;
}

void WriteIntList(QIODevice& s, const std::vector<int32_t>& list) { WriteArray(s, list); }

void ReadIntList(QIODevice& s, std::vector<int32_t>& list)
{
    list.clear();
    int32_t count = 0;
    ReadInt32Var(s, count);
    // Negative counts end here as an empty list; ReadArrayBody would throw on them, as it does for
    // ReadIntegerArray.
    if (count <= 0)
        return;
    // Every item must be there in full (an item read at the end is an error).
    ReadArrayBody(s, list, count);
}

qint64 StreamBytesLeft(QIODevice& s) { return Left(s); }

void WriteStreamBytes(QIODevice& s, const void* data, qint64 n) { WriteRaw(s, data, n); }

void ReadStreamBytes(QIODevice& s, void* data, qint64 n)
{
    if (n > 0 && ReadRaw(s, data, n) != n)
        ReadError();
}

void RaiseStreamReadError() { ReadError(); }

void RaiseStreamWriteError() { WriteError(); }

QByteArray WrittenBytes(const std::function<void(QIODevice&)>& write)
{
    QByteArray bytes;
    QBuffer b(&bytes);
    // The buffer writes straight into bytes. If write throws, the exception passes to the caller
    // and the partial bytes are dropped.
    b.open(QIODevice::WriteOnly);
    write(b);
    return bytes;
}

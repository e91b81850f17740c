// Golden bytes of every stream primitive, the end-of-data rules of every
// reader, round trips over memory and file streams, and write failures.
#include "runtime/Exception.h"
#include "runtime/Streamtools.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>

namespace {

// "01 02 ff" -> bytes; spaces and '|' are only for reading.
QByteArray Hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace('|', ' ')); }

// Lower-case hex with a space between bytes, so a failed comparison prints both streams in
// readable form.
std::string HexOf(const QByteArray& bytes) { return bytes.toHex(' ').toStdString(); }

// --- result texts --------------------------------------------------------

std::string Text(double v)
{
    // 17 significant digits are enough to tell any two different doubles apart, while simple
    // values still print briefly, such as 1 or -2.5.
    std::ostringstream out;
    out.precision(17);
    out << v;
    return out.str();
}

// The quotes make an empty string visible as "" in a result text and keep it distinct from an
// empty list.
std::string Text(const QString& s) { return "\"" + s.toStdString() + "\""; }

// Renders nested vectors by calling itself for each row, so {{1}, {}} becomes [[1],[]]. Elements
// of type uint8_t go through std::to_string and appear as numbers, not characters.
template <typename T>
std::string Text(const std::vector<T>& a)
{
    std::string out = "[";
    for (size_t i = 0; i < a.size(); ++i) {
        if (i)
            out += ",";
        // The branches are chosen at compile time, because std::to_string would not compile for a
        // row of doubles and would print floating-point values with six fixed decimals.
        if constexpr (std::is_floating_point_v<T>)
            out += Text(static_cast<double>(a[i]));
        else if constexpr (std::is_same_v<T, std::vector<double>>)
            out += Text(a[i]);
        else
            out += std::to_string(a[i]);
    }
    return out + "]";
}

std::string Text(const QStringList& list)
{
    std::string out = "[";
    for (qsizetype i = 0; i < list.size(); ++i)
        out += (i ? "," : "") + Text(list[i]);
    return out + "]";
}

// Must match the text that ReadsAsExpected builds: "throws " followed by the message of the
// exception.
const std::string kReadError = "throws Stream Read Error";
const std::string kReadErrorInteger = "throws Stream Read Error (integer)";

// --- writers ---------------------------------------------------------------

struct WriteCase {
    const char* name;
    // Takes the device as its only argument, so one test body can drive writers with quite
    // different parameter lists.
    std::function<void(QIODevice&)> write;
    // Expected stream in the notation that Hex accepts. The bars separate counts from payload and
    // vanish before the comparison.
    const char* bytes;
};

class StreamWriters : public ::testing::TestWithParam<WriteCase> {};

// Runs one writer on an empty buffer and compares everything it produced, so extra trailing bytes
// fail as well as wrong ones.
TEST_P(StreamWriters, WritesGoldenBytes)
{
    const WriteCase& c = GetParam();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    c.write(buffer);
    // The expected text is parsed and printed again, which brings both sides to the same spacing
    // before they are compared.
    EXPECT_EQ(HexOf(buffer.data()), HexOf(Hex(c.bytes)));
}

// The second line holds a non-ASCII letter, so the two list formats differ visibly: é is the
// single byte e9 in the 8-bit list and the pair e9 00 in the UTF-16 list.
const QStringList kLines = {"a", QString::fromUtf8("é")};

// Numbers are little-endian, so -2 is fe ff ff ff. A count comes before its payload and counts
// elements, not bytes: "ab" in UTF-16 has count 2 and four bytes, and an emoji counts as 2 because
// it needs a surrogate pair. Matrix rows each carry their own count after the row count. The 8-bit
// text stores the euro sign as 80 and replaces an unmappable character with 3f, a question mark.
const WriteCase kWriteCases[] = {
    {"Int32", [](QIODevice& s) { WriteInt32(s, 42); }, "2a 00 00 00"},
    {"Int32Negative", [](QIODevice& s) { WriteInt32(s, -2); }, "fe ff ff ff"},
    {"Int64", [](QIODevice& s) { WriteInt64(s, 0x0102030405060708); }, "08 07 06 05 04 03 02 01"},
    {"Point", [](QIODevice& s) { WritePoint(s, QPoint(1, -2)); }, "01 00 00 00 fe ff ff ff"},
    {"PointXY", [](QIODevice& s) { WritePoint(s, 3, 4); }, "03 00 00 00 04 00 00 00"},
    {"Double", [](QIODevice& s) { WriteDouble(s, 1.0); }, "00 00 00 00 00 00 f0 3f"},
    {"DoubleNegative", [](QIODevice& s) { WriteDouble(s, -2.5); }, "00 00 00 00 00 00 04 c0"},
    {"Single", [](QIODevice& s) { WriteSingle(s, 1.0f); }, "00 00 80 3f"},
    {"Byte", [](QIODevice& s) { WriteByte(s, 255); }, "ff"},
    {"BooleanTrue", [](QIODevice& s) { WriteByte(s, true); }, "01"},
    {"BooleanFalse", [](QIODevice& s) { WriteByte(s, false); }, "00"},
    {"AnsiString", [](QIODevice& s) { WriteAnsiString(s, "abc"); }, "03 00 00 00 | 61 62 63"},
    {"AnsiStringEmpty", [](QIODevice& s) { WriteAnsiString(s, QByteArray()); }, "00 00 00 00"},
    {"WideAsAnsi", [](QIODevice& s) { WriteWideAsAnsi(s, QString::fromUtf8("€é")); }, "02 00 00 00 | 80 e9"},
    {"WideAsAnsiUnmappable", [](QIODevice& s) { WriteWideAsAnsi(s, QString::fromUtf8("日")); }, "01 00 00 00 | 3f"},
    {"WideAsAnsiEmpty", [](QIODevice& s) { WriteWideAsAnsi(s, QString()); }, "00 00 00 00"},
    {"UnicodeString", [](QIODevice& s) { WriteUnicodeString(s, "ab"); }, "02 00 00 00 | 61 00 62 00"},
    {"UnicodeStringEuro", [](QIODevice& s) { WriteUnicodeString(s, QString::fromUtf8("€")); }, "01 00 00 00 | ac 20"},
    {"UnicodeStringSurrogates", [](QIODevice& s) { WriteUnicodeString(s, QString::fromUtf8("😀")); },
     "02 00 00 00 | 3d d8 00 de"},
    {"UnicodeStringEmpty", [](QIODevice& s) { WriteUnicodeString(s, QString()); }, "00 00 00 00"},
    {"SingleArray", [](QIODevice& s) { WriteSingleArray(s, {1.0f, 2.0f}); }, "02 00 00 00 | 00 00 80 3f | 00 00 00 40"},
    {"SingleArrayEmpty", [](QIODevice& s) { WriteSingleArray(s, {}); }, "00 00 00 00"},
    {"DoubleArray", [](QIODevice& s) { WriteDoubleArray(s, {1.0, -2.5}); },
     "02 00 00 00 | 00 00 00 00 00 00 f0 3f | 00 00 00 00 00 00 04 c0"},
    {"DoubleArrayEmpty", [](QIODevice& s) { WriteDoubleArray(s, {}); }, "00 00 00 00"},
    {"IntegerArray", [](QIODevice& s) { WriteIntegerArray(s, {1, -1}); }, "02 00 00 00 | 01 00 00 00 | ff ff ff ff"},
    {"IntegerArrayEmpty", [](QIODevice& s) { WriteIntegerArray(s, {}); }, "00 00 00 00"},
    {"DoubleMatrix", [](QIODevice& s) { WriteDoubleMatrix(s, {{1.0}, {}}); },
     "02 00 00 00 | 01 00 00 00 | 00 00 00 00 00 00 f0 3f | 00 00 00 00"},
    {"DoubleMatrixEmpty", [](QIODevice& s) { WriteDoubleMatrix(s, {}); }, "00 00 00 00"},
    {"AnsiStringList", [](QIODevice& s) { WriteAnsiStringList(s, kLines); },
     "02 00 00 00 | 01 00 00 00 61 | 01 00 00 00 e9"},
    {"AnsiStringListEmpty", [](QIODevice& s) { WriteAnsiStringList(s, {}); }, "00 00 00 00"},
    {"StringListNone", [](QIODevice& s) { WriteStringList(s, nullptr); }, "00"},
    {"StringList", [](QIODevice& s) { WriteStringList(s, &kLines); },
     "01 | 02 00 00 00 | 01 00 00 00 61 00 | 01 00 00 00 e9 00"},
    {"StringListEmpty",
     [](QIODevice& s) {
         // WriteStringList takes a pointer, so the empty list needs a named object. It yields the
         // presence byte 01 and a zero count, whereas a null pointer yields just 00.
         const QStringList empty;
         WriteStringList(s, &empty);
     },
     "01 | 00 00 00 00"},
    {"IntList", [](QIODevice& s) { WriteIntList(s, {5, 6}); }, "02 00 00 00 | 05 00 00 00 | 06 00 00 00"},
    {"IntListEmpty", [](QIODevice& s) { WriteIntList(s, {}); }, "00 00 00 00"},
};

// The case name becomes part of the test name. GoogleTest accepts only unique names made of
// letters, digits and underscores here, so new rows must follow that.
INSTANTIATE_TEST_SUITE_P(Streamtools, StreamWriters, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- readers ---------------------------------------------------------------

struct ReadCase {
    const char* name;
    const char* bytes;  // the whole stream
    // Starting beyond the first byte lets a case put the reader at the exact end of a stream that
    // is not empty, or in front of a short tail.
    qint64 start;       // position before the read
    // Returns the value as text. Some of these functions catch the exception themselves in order
    // to report what the variable held afterwards.
    std::function<std::string(QIODevice&)> read;
    std::string result; // Text() of the value, or kReadError
    // For successful reads this pins how much was consumed, including cases where a reader must
    // leave a short tail untouched.
    qint64 end;         // position afterwards; -1 not checked (errors)
};

class StreamReaders : public ::testing::TestWithParam<ReadCase> {};

// Positions a buffer over the given bytes, runs the reader and turns an escaping exception into
// text, so values and errors are compared in the same way.
TEST_P(StreamReaders, ReadsAsExpected)
{
    const ReadCase& c = GetParam();
    // The buffer works directly on this array through a pointer, so the array has to be declared
    // first and outlive it.
    QByteArray data = Hex(c.bytes);
    QBuffer buffer(&data);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    // Seeking to the size of the data is allowed and leaves the buffer at its end, which the
    // "exact end" cases rely on.
    ASSERT_TRUE(buffer.seek(c.start));
    std::string result;
    try {
        result = c.read(buffer);
    } catch (const Exception& e) {
        // Includes the message, so a reader that throws with a different text fails the case.
        result = std::string("throws ") + e.what();
    }
    EXPECT_EQ(result, c.result);
    if (c.end >= 0) {
        EXPECT_EQ(buffer.pos(), c.end);
    }
}

// Readers as functions of the stream giving a result text.
std::string Int32(QIODevice& s) { return std::to_string(ReadInt32(s)); }
// At a clean end of data the variable keeps its 99 and nothing is thrown. With one to three bytes
// left the value is damaged rather than absent, and the exception escapes to the test body.
std::string Int32Var(QIODevice& s)
{
    int32_t v = 99; // the value the variable held before
    ReadInt32Var(s, v);
    return std::to_string(v);
}
// Also reads a point back: x = 1 fills the low half and y = -2 the high half, giving -2 * 2^32 + 1
// = -8589934591.
std::string Int64(QIODevice& s) { return std::to_string(ReadInt64(s)); }
// Unlike the single-precision reader, a double has no default at the end of the data: both nothing
// left and a partial value throw.
std::string Double(QIODevice& s) { return Text(ReadDouble(s)); }
// Starts from 5 so that the result shows whether a failed read touched the variable. The expected
// "kept 5" means that it did not.
std::string DoubleVar(QIODevice& s)
{
    double v = 5;
    try {
        ReadDoubleVar(s, v);
    } catch (const Exception&) {
        return "kept " + Text(v) + " " + kReadError;
    }
    return Text(v);
}
// Gives 0 when nothing is left, but two remaining bytes count as a broken value and throw.
std::string Single(QIODevice& s) { return Text(ReadSingle(s)); }
// Starts from 5, because the missing value must overwrite the variable with 0. This differs from
// the Int32 variable, which keeps its content at the end.
std::string SingleVar(QIODevice& s)
{
    float v = 5;
    ReadSingleVar(s, v);
    return Text(v);
}
std::string Byte(QIODevice& s) { return std::to_string(ReadByte(s)); }
// There is no default for a missing byte: the read throws and the variable still holds its 7.
std::string ByteVar(QIODevice& s)
{
    uint8_t v = 7;
    try {
        ReadByteVar(s, v);
    } catch (const Exception&) {
        return "kept " + std::to_string(v) + " " + kReadError;
    }
    return std::to_string(v);
}
// Passes a bool where ByteVar passes a uint8_t. A stored 02 must come out as true, not only 01.
std::string BoolVar(QIODevice& s)
{
    bool v = false;
    ReadByteVar(s, v);
    return v ? "true" : "false";
}
// The length is clipped to what remains: a length of 10 with two bytes left gives "ab" and ends at
// 6. A negative length gives an empty string and leaves the following bytes unread. An incomplete
// length field throws.
std::string AnsiString(QIODevice& s) { return Text(ReadAnsiString(s)); }
// Clipping works in whole UTF-16 units. A length of 10 with five bytes left gives 5 / 2 = 2 units,
// so the result is "ab" and the position stops at 8, before the odd byte. No data at all means an
// empty string, but a partial length throws.
std::string UnicodeString(QIODevice& s) { return Text(ReadUnicodeString(s)); }
// On failure the old text must be gone, so "left" is followed by an empty string and not by "old".
std::string UnicodeStringVar(QIODevice& s)
{
    QString v = "old";
    try {
        ReadUnicodeStringVar(s, v);
    } catch (const Exception&) {
        return "left " + Text(v) + " " + kReadError;
    }
    return Text(v);
}
// Arrays are not clipped as strings are. A count of 3 with eight bytes left would need 12 bytes,
// so the read throws, as it does for a negative count or a missing one.
std::string SingleArray(QIODevice& s) { return Text(ReadSingleArray(s)); }
// The 9 is there to be lost: a successful read replaces it, and a failed read must leave the
// vector empty instead of keeping old or partial elements.
std::string SingleArrayVar(QIODevice& s)
{
    std::vector<float> v = {9};
    try {
        ReadSingleArrayVar(s, v);
    } catch (const Exception&) {
        return "left " + Text(v) + " " + kReadError;
    }
    return Text(v);
}
// Fewer than four bytes left means there is no count, which gives an empty array without moving
// the position: three bytes read from 0 still end at 0. Once a count is there, it has to fit the
// remaining bytes.
std::string DoubleArray(QIODevice& s) { return Text(ReadDoubleArray(s)); }
// Stricter than the reader that returns its array: here an empty stream or a three-byte tail
// throws, and the vector is cleared.
std::string DoubleArrayVar(QIODevice& s)
{
    std::vector<double> v = {9};
    try {
        ReadDoubleArrayVar(s, v);
    } catch (const Exception&) {
        return "left " + Text(v) + " " + kReadError;
    }
    return Text(v);
}
// Sits between the other two double readers: an exact end gives an empty array, but a partial
// count throws.
std::string DoubleArrayRaw(QIODevice& s) { return Text(ReadDoubleArrayRaw(s)); }
// Count times element size has to be calculated in more than 32 bits. For 2^30 + 1 elements a
// 32-bit product would wrap to 4, which would seem to fit the four bytes that follow.
std::string IntegerArray(QIODevice& s) { return Text(ReadIntegerArray(s)); }
// The stored bytes come back unchanged, so 00 01 02 reads as [0,1,2] and is not reduced to zeros
// and ones.
std::string BooleanArray(QIODevice& s) { return Text(ReadBooleanArray(s)); }
// A count of 127 with a single byte left must clear the old element as well as throw.
std::string BooleanArrayVar(QIODevice& s)
{
    std::vector<uint8_t> v = {9};
    try {
        ReadBooleanArrayVar(s, v);
    } catch (const Exception&) {
        return "left " + Text(v) + " " + kReadError;
    }
    return Text(v);
}
// The row count is checked against the remaining bytes: three rows with two bytes left throw,
// while two rows with two bytes left pass. Each row then follows the rules of ReadDoubleArray, so
// rows whose count is missing come out empty, and a row that promises more doubles than remain
// makes the whole read throw.
std::string DoubleMatrix(QIODevice& s) { return Text(ReadDoubleMatrix(s)); }
// A bad row must clear the whole matrix, including the old row and any rows that were read before
// the error.
std::string DoubleMatrixVar(QIODevice& s)
{
    std::vector<std::vector<double>> v = {{9}};
    try {
        ReadDoubleMatrixVar(s, v);
    } catch (const Exception&) {
        return "left " + Text(v) + " " + kReadError;
    }
    return Text(v);
}
// No data or a negative count gives an empty list. A missing line throws, and the list ends up
// empty even though an earlier line, such as "a", was read correctly.
std::string AnsiStringList(QIODevice& s)
{
    QStringList v = {"old"};
    try {
        ReadAnsiStringList(s, v);
    } catch (const Exception&) {
        return "left " + Text(v) + " " + kReadError;
    }
    return Text(v);
}
// Keeps an absent list apart from an empty one: a presence byte of 00 gives "none", and any other
// value, such as 07, is followed by a count. Lines missing at the end become empty strings,
// following the UTF-16 reader, so two lines with only one zero length stored still give two
// entries.
std::string StringList(QIODevice& s)
{
    const auto list = ReadStringList(s);
    return list ? Text(*list) : "none";
}
// Each promised item must be there in full. With a count of 2 and only the 5 stored, the result is
// an empty list and not [5]. A negative count simply means no items.
std::string IntList(QIODevice& s)
{
    std::vector<int32_t> v = {9};
    try {
        ReadIntList(s, v);
    } catch (const Exception&) {
        return "left " + Text(v) + " " + kReadError;
    }
    return Text(v);
}

// Shows that a failed read emptied the variable instead of leaving its 9. Built from kReadError,
// so it must stay below that definition: globals in one file are initialised from top to bottom.
const std::string kVarError = "left [] " + kReadError;

// The rows hold a name, stream bytes, start position, reader, expected text and end position. For
// nearly every reader they cover a normal value, an exact end, a partial field, and negative or
// oversized counts. The readers treat missing data differently, so check the neighbouring rows
// before copying an expectation from one type to another. Error rows use -1 because the position
// after an exception is not part of the contract.
const ReadCase kReadCases[] = {
    // Int32
    {"Int32", "2a 00 00 00", 0, Int32, "42", 4},
    {"Int32Negative", "ff ff ff ff", 0, Int32, "-1", 4},
    {"Int32AtEnd", "", 0, Int32, kReadError, -1},
    {"Int32AtExactEnd", "01 00 00 00", 4, Int32, kReadError, -1},
    {"Int32OneByteLeft", "01", 0, Int32, kReadError, -1},
    {"Int32ThreeBytesLeft", "01 02 03", 0, Int32, kReadError, -1},
    {"Int32Var", "07 00 00 00", 0, Int32Var, "7", 4},
    {"Int32VarAtEndKeepsValue", "", 0, Int32Var, "99", 0},
    {"Int32VarAtExactEndKeepsValue", "07 00 00 00", 4, Int32Var, "99", 4},
    {"Int32VarTwoBytesLeft", "01 02", 0, Int32Var, kReadError, -1},
    // Int64 and the point read back as one
    {"Int64", "08 07 06 05 04 03 02 01", 0, Int64, "72623859790382856", 8},
    {"Int64AtEnd", "", 0, Int64, kReadError, -1},
    {"Int64SevenBytesLeft", "01 02 03 04 05 06 07", 0, Int64, kReadError, -1},
    {"PointReadAsInt64", "01 00 00 00 fe ff ff ff", 0, Int64, "-8589934591", 8},
    // Double
    {"Double", "00 00 00 00 00 00 f0 3f", 0, Double, "1", 8},
    {"DoubleAtEnd", "", 0, Double, kReadError, -1},
    {"DoubleFourBytesLeft", "00 00 f0 3f", 0, Double, kReadError, -1},
    {"DoubleVar", "00 00 00 00 00 00 04 c0", 0, DoubleVar, "-2.5", 8},
    {"DoubleVarAtEndKeepsValue", "", 0, DoubleVar, "kept 5 " + kReadError, -1},
    // Single
    {"Single", "00 00 80 3f", 0, Single, "1", 4},
    {"SingleAtEndIsZero", "", 0, Single, "0", 0},
    {"SingleAtExactEndIsZero", "00 00 80 3f", 4, Single, "0", 4},
    {"SingleTwoBytesLeft", "00 00", 0, Single, kReadError, -1},
    {"SingleVar", "00 00 00 40", 0, SingleVar, "2", 4},
    {"SingleVarAtEndIsZero", "", 0, SingleVar, "0", 0},
    // Byte and Boolean
    {"Byte", "ff", 0, Byte, "255", 1},
    {"ByteAtEnd", "", 0, Byte, kReadError, -1},
    {"ByteVar", "2a", 0, ByteVar, "42", 1},
    {"ByteVarAtEndKeepsValue", "", 0, ByteVar, "kept 7 " + kReadError, -1},
    {"BooleanTrue", "01", 0, BoolVar, "true", 1},
    {"BooleanFalse", "00", 0, BoolVar, "false", 1},
    {"BooleanAnyNonZeroIsTrue", "02", 0, BoolVar, "true", 1},
    // 8-bit text
    {"AnsiString", "03 00 00 00 | 61 62 63", 0, AnsiString, "\"abc\"", 7},
    {"AnsiStringEmpty", "00 00 00 00", 0, AnsiString, "\"\"", 4},
    {"AnsiStringNegativeLength", "ff ff ff ff | 61", 0, AnsiString, "\"\"", 4},
    {"AnsiStringCodePage", "03 00 00 00 | 80 e9 9f", 0, AnsiString, "\"€éŸ\"", 7},
    {"AnsiStringClippedToRest", "0a 00 00 00 | 61 62", 0, AnsiString, "\"ab\"", 6},
    {"AnsiStringClippedToNothing", "0a 00 00 00", 0, AnsiString, "\"\"", 4},
    {"AnsiStringAtEnd", "", 0, AnsiString, kReadError, -1},
    {"AnsiStringPartialLength", "01 00", 0, AnsiString, kReadError, -1},
    // UTF-16 text
    {"UnicodeString", "02 00 00 00 | 61 00 62 00", 0, UnicodeString, "\"ab\"", 8},
    {"UnicodeStringEuro", "01 00 00 00 | ac 20", 0, UnicodeString, "\"€\"", 6},
    {"UnicodeStringEmpty", "00 00 00 00", 0, UnicodeString, "\"\"", 4},
    {"UnicodeStringNegativeLength", "fe ff ff ff | 61 00", 0, UnicodeString, "\"\"", 4},
    {"UnicodeStringAtEndIsEmpty", "", 0, UnicodeString, "\"\"", 0},
    {"UnicodeStringFiveBytesLeftLengthTen", "0a 00 00 00 | 61 00 62 00 63", 0, UnicodeString, "\"ab\"", 8},
    {"UnicodeStringOneByteLeft", "05 00 00 00 | 61", 0, UnicodeString, "\"\"", 4},
    {"UnicodeStringPartialLength", "01 00", 0, UnicodeString, kReadError, -1},
    {"UnicodeStringVar", "01 00 00 00 | 78 00", 0, UnicodeStringVar, "\"x\"", 6},
    {"UnicodeStringVarAtEnd", "", 0, UnicodeStringVar, "\"\"", 0},
    {"UnicodeStringVarErrorClears", "01 00 00", 0, UnicodeStringVar, "left \"\" " + kReadError, -1},
    // Single arrays
    {"SingleArray", "02 00 00 00 | 00 00 80 3f | 00 00 00 40", 0, SingleArray, "[1,2]", 12},
    {"SingleArrayEmpty", "00 00 00 00", 0, SingleArray, "[]", 4},
    {"SingleArrayAtEnd", "", 0, SingleArray, kReadError, -1},
    {"SingleArrayPartialCount", "01 00 00", 0, SingleArray, kReadError, -1},
    {"SingleArrayTooLong", "03 00 00 00 | 00 00 80 3f | 00 00 00 40", 0, SingleArray, kReadError, -1},
    {"SingleArrayNegativeCount", "ff ff ff ff | 00 00 80 3f", 0, SingleArray, kReadError, -1},
    // 2^30 + 1 elements of 4 bytes: the 32-bit product would wrap to 4.
    {"SingleArrayCount2Pow30Plus1", "01 00 00 40 | 00 00 80 3f", 0, SingleArray, kReadError, -1},
    {"SingleArrayCountMax", "ff ff ff 7f | 00 00 80 3f 00 00 80 3f", 0, SingleArray, kReadError, -1},
    {"SingleArrayVar", "01 00 00 00 | 00 00 80 3f", 0, SingleArrayVar, "[1]", 8},
    {"SingleArrayVarErrorClears", "02 00 00 00 | 00 00 80 3f", 0, SingleArrayVar, kVarError, -1},
    {"SingleArrayVarAtEnd", "", 0, SingleArrayVar, kVarError, -1},
    // Double arrays
    {"DoubleArray", "01 00 00 00 | 00 00 00 00 00 00 f0 3f", 0, DoubleArray, "[1]", 12},
    {"DoubleArrayEmpty", "00 00 00 00", 0, DoubleArray, "[]", 4},
    {"DoubleArrayNothingLeftIsEmpty", "aa bb cc dd", 4, DoubleArray, "[]", 4},
    {"DoubleArrayOneByteLeftIsEmpty", "aa bb cc dd | 01", 4, DoubleArray, "[]", 4},
    {"DoubleArrayThreeBytesLeftIsEmpty", "01 00 00", 0, DoubleArray, "[]", 0},
    {"DoubleArrayTooLong", "02 00 00 00 | 00 00 00 00 00 00 f0 3f", 0, DoubleArray, kReadError, -1},
    {"DoubleArrayNegativeCount", "ff ff ff ff", 0, DoubleArray, kReadError, -1},
    // 2^29 + 1 elements of 8 bytes: the 32-bit product would wrap to 8.
    {"DoubleArrayCountWraps", "01 00 00 20 | 00 00 00 00 00 00 f0 3f", 0, DoubleArray, kReadError, -1},
    {"DoubleArrayVar", "01 00 00 00 | 00 00 00 00 00 00 f0 3f", 0, DoubleArrayVar, "[1]", 12},
    {"DoubleArrayVarNothingLeft", "", 0, DoubleArrayVar, kVarError, -1},
    {"DoubleArrayVarThreeBytesLeft", "01 00 00", 0, DoubleArrayVar, kVarError, -1},
    {"DoubleArrayVarTooLong", "02 00 00 00 | 00 00 00 00 00 00 f0 3f", 0, DoubleArrayVar, kVarError, -1},
    {"DoubleArrayRaw", "01 00 00 00 | 00 00 00 00 00 00 f0 3f", 0, DoubleArrayRaw, "[1]", 12},
    {"DoubleArrayRawAtEndIsEmpty", "", 0, DoubleArrayRaw, "[]", 0},
    {"DoubleArrayRawZero", "00 00 00 00", 0, DoubleArrayRaw, "[]", 4},
    {"DoubleArrayRawPartialCount", "01 00", 0, DoubleArrayRaw, kReadError, -1},
    {"DoubleArrayRawTooLong", "02 00 00 00 | 00 00 00 00 00 00 f0 3f", 0, DoubleArrayRaw, kReadError, -1},
    {"DoubleArrayRawCountMax", "ff ff ff 7f", 0, DoubleArrayRaw, kReadError, -1},
    {"DoubleArrayRawNegativeCount", "ff ff ff ff", 0, DoubleArrayRaw, kReadError, -1},
    // Int32 arrays
    {"IntegerArray", "02 00 00 00 | 01 00 00 00 | ff ff ff ff", 0, IntegerArray, "[1,-1]", 12},
    {"IntegerArrayEmpty", "00 00 00 00", 0, IntegerArray, "[]", 4},
    {"IntegerArrayAtEnd", "", 0, IntegerArray, kReadError, -1},
    {"IntegerArrayTooLong", "02 00 00 00 | 01 00 00 00 | ff ff ff", 0, IntegerArray, kReadError, -1},
    {"IntegerArrayCountWraps", "01 00 00 40 | 01 00 00 00", 0, IntegerArray, kReadError, -1},
    // Boolean arrays
    {"BooleanArray", "03 00 00 00 | 00 01 02", 0, BooleanArray, "[0,1,2]", 7},
    {"BooleanArrayEmpty", "00 00 00 00", 0, BooleanArray, "[]", 4},
    {"BooleanArrayAtEnd", "", 0, BooleanArray, kReadError, -1},
    {"BooleanArrayTooLong", "04 00 00 00 | 00 01 02", 0, BooleanArray, kReadError, -1},
    {"BooleanArrayNegativeCount", "ff ff ff ff | 00", 0, BooleanArray, kReadError, -1},
    {"BooleanArrayVar", "01 00 00 00 | 01", 0, BooleanArrayVar, "[1]", 5},
    {"BooleanArrayVarErrorClears", "7f 00 00 00 | 01", 0, BooleanArrayVar, kVarError, -1},
    // Double matrices
    {"DoubleMatrix", "02 00 00 00 | 01 00 00 00 00 00 00 00 00 00 f0 3f | 00 00 00 00", 0, DoubleMatrix, "[[1],[]]",
     20},
    {"DoubleMatrixEmpty", "00 00 00 00", 0, DoubleMatrix, "[]", 4},
    {"DoubleMatrixRowsMissingAtEnd", "03 00 00 00 | 01 00 00 00 00 00 00 00 00 00 f0 3f", 0, DoubleMatrix,
     "[[1],[],[]]", 16},
    {"DoubleMatrixRowsInShortTail", "02 00 00 00 | 00 00", 0, DoubleMatrix, "[[],[]]", 4},
    {"DoubleMatrixAtEnd", "", 0, DoubleMatrix, kReadError, -1},
    {"DoubleMatrixPartialCount", "01 00", 0, DoubleMatrix, kReadError, -1},
    {"DoubleMatrixNegativeRows", "ff ff ff ff", 0, DoubleMatrix, kReadError, -1},
    {"DoubleMatrixMoreRowsThanBytes", "03 00 00 00 | 00 00", 0, DoubleMatrix, kReadError, -1},
    {"DoubleMatrixRowCountMax", "ff ff ff 7f | 00 00 00 00", 0, DoubleMatrix, kReadError, -1},
    {"DoubleMatrixBadRow", "01 00 00 00 | 05 00 00 00 | 00 00 00 00", 0, DoubleMatrix, kReadError, -1},
    {"DoubleMatrixVar", "01 00 00 00 | 00 00 00 00", 0, DoubleMatrixVar, "[[]]", 8},
    {"DoubleMatrixVarErrorClears", "01 00 00 00 | 05 00 00 00 | 00", 0, DoubleMatrixVar, kVarError, -1},
    // Lists of 8-bit strings
    {"AnsiStringList", "02 00 00 00 | 01 00 00 00 61 | 02 00 00 00 80 e9", 0, AnsiStringList, "[\"a\",\"€é\"]", 15},
    {"AnsiStringListEmpty", "00 00 00 00", 0, AnsiStringList, "[]", 4},
    {"AnsiStringListAtEndIsEmpty", "", 0, AnsiStringList, "[]", 0},
    {"AnsiStringListNegativeCount", "ff ff ff ff", 0, AnsiStringList, "[]", 4},
    {"AnsiStringListPartialCount", "01 00 00", 0, AnsiStringList, "left [] " + kReadError, -1},
    {"AnsiStringListCountBeyondBytes", "05 00 00 00 | 00 00 00 00", 0, AnsiStringList, "left [] " + kReadError, -1},
    {"AnsiStringListLineMissing", "02 00 00 00 | 01 00 00 00 61 | 00 00", 0, AnsiStringList,
     "left [] " + kReadError, -1},
    // Lists that may be absent
    {"StringListNone", "00 | 01 00 00 00", 0, StringList, "none", 1},
    {"StringList", "01 | 02 00 00 00 | 01 00 00 00 61 00 | 01 00 00 00 e9 00", 0, StringList, "[\"a\",\"é\"]", 17},
    {"StringListAnyPresenceByte", "07 | 00 00 00 00", 0, StringList, "[]", 5},
    {"StringListCountAtEnd", "01", 0, StringList, "[]", 1},
    {"StringListLinesAtEndAreEmpty", "01 | 02 00 00 00 | 00 00 00 00", 0, StringList, "[\"\",\"\"]", 9},
    {"StringListNegativeCount", "01 | ff ff ff ff", 0, StringList, "[]", 5},
    {"StringListAtEnd", "", 0, StringList, kReadError, -1},
    {"StringListCountBeyondBytes", "01 | ff ff ff 7f | 00 00", 0, StringList, kReadError, -1},
    {"StringListPartialLine", "01 | 01 00 00 00 | 01 00", 0, StringList, kReadError, -1},
    // Lists of Int32
    {"IntList", "02 00 00 00 | 05 00 00 00 | 06 00 00 00", 0, IntList, "[5,6]", 12},
    {"IntListAtEndIsEmpty", "", 0, IntList, "[]", 0},
    {"IntListNegativeCount", "ff ff ff ff", 0, IntList, "[]", 4},
    {"IntListItemMissing", "02 00 00 00 | 05 00 00 00", 0, IntList, kVarError, -1},
    {"IntListItemPartial", "01 00 00 00 | 05 00", 0, IntList, kVarError, -1},
    {"IntListCountMax", "ff ff ff 7f | 05 00 00 00", 0, IntList, kVarError, -1},
};

// The suite name is shared with the writer cases. The two do not clash because the fixture name is
// also part of the full test name.
INSTANTIATE_TEST_SUITE_P(Streamtools, StreamReaders, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- device failures ----------------------------------------------------------

// A device that takes at most `capacity` bytes, like a disk that fills up,
// and counts the calls that reach it.
class LimitedDevice : public QIODevice {
public:
    explicit LimitedDevice(qint64 capacity) : capacity_(capacity) {}
    // Public so that a test can compare what was actually accepted with the output of an unlimited
    // buffer.
    QByteArray data;
    int writes = 0;

protected:
    // The device is only written to, so a read reports an error.
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* bytes, qint64 length) override
    {
        ++writes;
        const qint64 room = capacity_ - data.size();
        // Once full, the device reports an error instead of accepting zero bytes, so callers meet
        // both kinds of failure: a short count and -1.
        if (room <= 0)
            return -1;
        // Takes what still fits and returns that smaller number. With capacity 6 an eight-byte
        // value stores six bytes and returns 6, which the writer has to recognise as a failure.
        const qint64 n = std::min(room, length);
        data.append(bytes, n);
        return n;
    }

private:
    qint64 capacity_;
};

TEST(Streamtools, ShortWriteThrows)
{
    // Each writer produces at least four bytes, so the loop below can stop it inside a count,
    // between fields and inside the payload.
    const std::vector<std::function<void(QIODevice&)>> writers = {
        [](QIODevice& s) { WriteInt32(s, 1); },
        [](QIODevice& s) { WriteInt64(s, 1); },
        [](QIODevice& s) { WritePoint(s, QPoint(1, 2)); },
        [](QIODevice& s) { WriteDouble(s, 1); },
        [](QIODevice& s) { WriteSingle(s, 1); },
        [](QIODevice& s) { WriteAnsiString(s, "abcdef"); },
        [](QIODevice& s) { WriteUnicodeString(s, "abc"); },
        [](QIODevice& s) { WriteSingleArray(s, {1, 2}); },
        [](QIODevice& s) { WriteDoubleArray(s, {1}); },
        [](QIODevice& s) { WriteIntegerArray(s, {1, 2}); },
        [](QIODevice& s) { WriteDoubleMatrix(s, {{1}}); },
        [](QIODevice& s) { WriteAnsiStringList(s, {"ab", "cd"}); },
        [](QIODevice& s) { WriteStringList(s, &kLines); },
        [](QIODevice& s) { WriteIntList(s, {1, 2}); },
    };
    for (size_t i = 0; i < writers.size(); ++i) {
        // A run without a limit supplies both the size to cut short and the bytes to expect when
        // there is enough room.
        QBuffer whole;
        whole.open(QIODevice::WriteOnly);
        writers[i](whole);
        // Every capacity short of the whole value fails, wherever it stops.
        for (qint64 capacity = 0; capacity < whole.size(); ++capacity) {
            // A new device for each capacity, so bytes from the previous attempt do not use up
            // room. The string "abcdef" takes 4 + 6 = 10 bytes: capacities 0 to 3 break its
            // length, 4 refuses the text entirely, and 5 to 9 break the text.
            LimitedDevice device(capacity);
            device.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
            try {
                writers[i](device);
                // Reports without leaving the loop, so a single run lists each capacity at which
                // the failure went unnoticed.
                ADD_FAILURE() << "writer " << i << " did not throw at capacity " << capacity;
            } catch (const Exception& e) {
                EXPECT_STREQ(e.what(), "Stream Write Error") << "writer " << i;
            }
        }
        // Exactly enough room must succeed, which rules out a writer that needs spare space or
        // makes an extra write afterwards.
        LimitedDevice roomy(whole.size());
        roomy.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        EXPECT_NO_THROW(writers[i](roomy));
        EXPECT_EQ(roomy.data, whole.data());
    }
    // These two calls write a single byte, so there is no partial length to try and a device
    // without room is the only failing case.
    LimitedDevice full(0);
    full.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    EXPECT_THROW(WriteByte(full, 1), Exception);
    EXPECT_THROW(WriteStringList(full, nullptr), Exception);
}

// Here the device refuses the write because of its open mode, not for lack of room, and the writer
// must report the same message.
TEST(Streamtools, WriteToReadOnlyStreamThrows)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    try {
        WriteInt32(buffer, 1);
        // Ends the test when the write returns normally. Without it, a missing exception would
        // pass unnoticed.
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Stream Write Error");
    }
}

TEST(Streamtools, FullDiskThrows)
{
    // This special file exists on Linux but not on every platform, so the test is skipped where it
    // is absent.
    if (!QFileInfo::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    QFile file("/dev/full");
    // Unbuffered matters here: with buffering, QFile could accept the bytes into memory and meet
    // the full device only at a later flush, after the writer had returned.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    EXPECT_THROW(WriteDoubleArray(file, {1, 2, 3}), Exception);
}

TEST(Streamtools, DeviceFailureWhileReading)
{
    // A stream that cannot be read at all (opened write-only).
    QBuffer buffer;
    // Write-only mode makes reads fail although data is present, which separates a device error
    // from the end of the data.
    buffer.open(QIODevice::WriteOnly);
    WriteInt32(buffer, 1);
    // Back at the start, four bytes lie ahead. At the end of the buffer the rules for missing data
    // would apply instead, and some readers would not throw at all.
    buffer.seek(0);
    // Returns the message as text, so that one comparison covers both whether the reader threw and
    // what it said.
    auto message = [&](const std::function<void()>& read) -> std::string {
        try {
            read();
        } catch (const Exception& e) {
            return e.what();
        }
        return "no exception";
    };
    int32_t v = 3;
    // This reader has its own message for a failing device, unlike the plain "Stream Read Error"
    // that it gives for a partial value. The variable keeps its 3.
    EXPECT_EQ(message([&] { ReadInt32Var(buffer, v); }), "Stream Read Error (integer)");
    EXPECT_EQ(v, 3);
    EXPECT_EQ(message([&] { ReadInt32(buffer); }), "Stream Read Error");
    // The zero default belongs to the end of the data only, so with bytes still ahead the failed
    // read has to throw.
    EXPECT_EQ(message([&] { ReadSingle(buffer); }), "Stream Read Error");
    // The text is cleared on a device error too, just as it is for a partial length.
    QString text = "old";
    EXPECT_EQ(message([&] { ReadUnicodeStringVar(buffer, text); }), "Stream Read Error");
    EXPECT_TRUE(text.isEmpty());
}

// --- one call per array ---------------------------------------------------------

class CountingBuffer : public QBuffer {
public:
    using QBuffer::QBuffer;
    int reads = 0;
    int writes = 0;

protected:
    // Counts the request and then lets QBuffer do the real work, so the data is the same as with a
    // plain buffer.
    qint64 readData(char* data, qint64 length) override
    {
        ++reads;
        return QBuffer::readData(data, length);
    }
    // Counts calls, not bytes, so an element-by-element loop would show up here as thousands of
    // writes.
    qint64 writeData(const char* data, qint64 length) override
    {
        ++writes;
        return QBuffer::writeData(data, length);
    }
};

TEST(Streamtools, ArraysTakeOneCallEach)
{
    // Large enough that writing one element at a time could not be missed. Multiples of 0.5 in
    // this range are exact in a float, so the vectors can be compared for equality.
    std::vector<float> singles(100000);
    for (size_t i = 0; i < singles.size(); ++i)
        singles[i] = static_cast<float>(i) * 0.5f;
    std::vector<double> doubles(100000, 1.25);

    QByteArray data;
    CountingBuffer out(&data);
    // Unbuffered on both sides, so that the counters see the calls made by the stream functions
    // and not transfers arranged by QIODevice's own buffer.
    out.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    WriteSingleArray(out, singles);
    EXPECT_EQ(out.writes, 2); // count, payload
    WriteDoubleArray(out, doubles);
    // The counter keeps running, so 4 means two more calls for the second array.
    EXPECT_EQ(out.writes, 4);
    out.close();

    CountingBuffer in(&data);
    in.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    EXPECT_EQ(ReadSingleArray(in), singles);
    // One read for the count and one for the entire payload, mirroring the writes.
    EXPECT_EQ(in.reads, 2);
    EXPECT_EQ(ReadDoubleArray(in), doubles);
    EXPECT_EQ(in.reads, 4);
}

// --- round trips ----------------------------------------------------------------

void WriteEverything(QIODevice& s)
{
    // The euro sign and é exist in the 8-bit encoding, so these lines survive the trip. The null
    // string in the middle checks that an empty line does not end the list.
    const QStringList lines = {"first", QString::fromUtf8("€ and é"), QString(), "last"};
    // These lines could not be stored as 8-bit text and include a surrogate pair, so they go
    // through the UTF-16 list.
    const QStringList unicodeLines = {QString::fromUtf8("日本"), QString::fromUtf8("😀"), QString()};
    WriteInt32(s, std::numeric_limits<int32_t>::min());
    WriteInt32(s, std::numeric_limits<int32_t>::max());
    WriteInt64(s, std::numeric_limits<int64_t>::min());
    WritePoint(s, QPoint(-7, 11));
    // Negative zero, the smallest denormal and infinity would show any conversion through text or
    // a narrower type, since their exact bits have to survive.
    WriteDouble(s, -0.0);
    WriteDouble(s, std::numeric_limits<double>::denorm_min());
    WriteDouble(s, std::numeric_limits<double>::infinity());
    WriteSingle(s, 3.25f);
    WriteSingle(s, std::numeric_limits<float>::quiet_NaN());
    WriteByte(s, 0x80);
    WriteByte(s, true);
    // The explicit length is needed because the first byte is zero, at which a plain C string
    // would end.
    WriteAnsiString(s, QByteArray("\x00\x01\xff", 3));
    WriteWideAsAnsi(s, QString::fromUtf8("Grüße €"));
    WriteUnicodeString(s, QString::fromUtf8("Grüße 😀 日本"));
    WriteUnicodeString(s, QString());
    WriteSingleArray(s, {1.5f, -2.25f, 1e-30f});
    WriteSingleArray(s, {});
    WriteDoubleArray(s, {1e300, -1e-300});
    WriteDoubleArray(s, {});
    WriteIntegerArray(s, {0, -1, 1 << 30});
    WriteDoubleMatrix(s, {{1, 2, 3}, {}, {4}});
    WriteAnsiStringList(s, lines);
    WriteStringList(s, nullptr);
    WriteStringList(s, &unicodeLines);
    WriteIntList(s, {42, -42});
    // Placed last so that the reader consuming it finishes exactly at the end of the stream.
    WriteDoubleArray(s, {7.0});
}

// Takes the values in the order in which WriteEverything stores them. The stream carries no type
// marks, so adding, removing or moving a call on one side requires the same change on the other,
// or each later read starts at the wrong byte.
void ReadEverything(QIODevice& s)
{
    EXPECT_EQ(ReadInt32(s), std::numeric_limits<int32_t>::min());
    int32_t i32 = 0;
    ReadInt32Var(s, i32);
    EXPECT_EQ(i32, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(ReadInt64(s), std::numeric_limits<int64_t>::min());
    const int64_t point = ReadInt64(s);
    // x was written first and therefore forms the low half. Masking and narrowing restores its
    // sign: the low bits fffffff9 become -7.
    EXPECT_EQ(static_cast<int32_t>(point & 0xffffffff), -7);
    EXPECT_EQ(static_cast<int32_t>(point >> 32), 11);
    const double negativeZero = ReadDouble(s);
    EXPECT_EQ(negativeZero, 0.0);
    // The comparison above also holds for positive zero, so the sign bit needs its own check.
    EXPECT_TRUE(std::signbit(negativeZero));
    double d = 0;
    ReadDoubleVar(s, d);
    EXPECT_EQ(d, std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(ReadDouble(s), std::numeric_limits<double>::infinity());
    EXPECT_EQ(ReadSingle(s), 3.25f);
    float f = 0;
    ReadSingleVar(s, f);
    // NaN is not equal to itself, so it cannot be checked with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(f));
    EXPECT_EQ(ReadByte(s), 0x80);
    bool b = false;
    ReadByteVar(s, b);
    EXPECT_TRUE(b);
    // Latin-1 can state the expectation because 00, 01 and ff stand for the same characters in the
    // 8-bit encoding used by the reader.
    EXPECT_EQ(ReadAnsiString(s), QString::fromLatin1("\x00\x01\xff", 3));
    EXPECT_EQ(ReadAnsiString(s), QString::fromUtf8("Grüße €"));
    EXPECT_EQ(ReadUnicodeString(s), QString::fromUtf8("Grüße 😀 日本"));
    QString text = "x";
    // The stored string is empty, so the old "x" must be replaced. The pre-filled vectors further
    // down check the same for arrays.
    ReadUnicodeStringVar(s, text);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(ReadSingleArray(s), (std::vector<float>{1.5f, -2.25f, 1e-30f}));
    std::vector<float> singles = {9};
    ReadSingleArrayVar(s, singles);
    EXPECT_TRUE(singles.empty());
    EXPECT_EQ(ReadDoubleArray(s), (std::vector<double>{1e300, -1e-300}));
    std::vector<double> doubles = {9};
    ReadDoubleArrayVar(s, doubles);
    EXPECT_TRUE(doubles.empty());
    EXPECT_EQ(ReadIntegerArray(s), (std::vector<int32_t>{0, -1, 1 << 30}));
    EXPECT_EQ(ReadDoubleMatrix(s), (std::vector<std::vector<double>>{{1, 2, 3}, {}, {4}}));
    QStringList lines = {"stale"};
    ReadAnsiStringList(s, lines);
    // The null string was stored as a zero length and comes back empty. QString treats null and
    // empty as equal in this comparison.
    EXPECT_EQ(lines, (QStringList{"first", QString::fromUtf8("€ and é"), QString(), "last"}));
    // An absent list takes one byte only, so the next call finds the presence byte of the real
    // list.
    EXPECT_EQ(ReadStringList(s), nullptr);
    const auto unicodeLines = ReadStringList(s);
    // Stops this function before the null pointer could be dereferenced. It returns from the
    // helper only, so the calling test carries on after it.
    ASSERT_NE(unicodeLines, nullptr);
    EXPECT_EQ(*unicodeLines, (QStringList{QString::fromUtf8("日本"), QString::fromUtf8("😀"), QString()}));
    std::vector<int32_t> ints = {1, 2, 3};
    ReadIntList(s, ints);
    EXPECT_EQ(ints, (std::vector<int32_t>{42, -42}));
    // Reads what WriteDoubleArray stored, as both use the same layout of a count followed by the
    // doubles.
    EXPECT_EQ(ReadDoubleArrayRaw(s), (std::vector<double>{7.0}));
    // Confirms that nothing is left over, which the checks below also depend on.
    EXPECT_TRUE(s.atEnd());
    // Past the end: the rules for missing data.
    EXPECT_TRUE(ReadDoubleArray(s).empty());
    EXPECT_EQ(ReadSingle(s), 0.0f);
    // The variable still holds the maximum read near the top, and at the end of the data it must
    // stay that way, while the plain ReadInt32 below throws.
    ReadInt32Var(s, i32);
    EXPECT_EQ(i32, std::numeric_limits<int32_t>::max());
    EXPECT_THROW(ReadInt32(s), Exception);
}

TEST(Streamtools, RoundTripInMemory)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    WriteEverything(buffer);
    // Reading and writing share one position, so it has to go back to the start before the values
    // are read.
    buffer.seek(0);
    ReadEverything(buffer);
}

TEST(Streamtools, RoundTripThroughFile)
{
    TempDir dir;
    {
        // The inner scope closes the file, which flushes its buffered bytes to disk before they
        // are read back.
        QFile file(dir.file("stream.bin"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        WriteEverything(file);
    }
    QBuffer memory;
    memory.open(QIODevice::WriteOnly);
    WriteEverything(memory);
    // Compares the raw bytes first, so a difference caused by the file device is seen even if the
    // readers would accept it.
    EXPECT_EQ(TempDir::read(dir.file("stream.bin")), memory.data());

    QFile file(dir.file("stream.bin"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ReadEverything(file);
}

TEST(Streamtools, EmptyValuesAreOnlyAZeroCount)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    WriteAnsiString(buffer, QByteArray());
    WriteUnicodeString(buffer, QString());
    WriteSingleArray(buffer, {});
    WriteDoubleArray(buffer, {});
    WriteIntegerArray(buffer, {});
    WriteDoubleMatrix(buffer, {});
    WriteAnsiStringList(buffer, {});
    WriteIntList(buffer, {});
    // Eight calls with a four-byte zero count each make 32 zero bytes. WriteStringList is left out
    // because its presence byte comes before the count.
    EXPECT_EQ(buffer.data(), QByteArray(8 * 4, '\0'));
    buffer.seek(0);
    EXPECT_TRUE(ReadAnsiString(buffer).isEmpty());
    EXPECT_TRUE(ReadUnicodeString(buffer).isEmpty());
    EXPECT_TRUE(ReadSingleArray(buffer).empty());
    EXPECT_TRUE(ReadDoubleArray(buffer).empty());
    EXPECT_TRUE(ReadIntegerArray(buffer).empty());
    EXPECT_TRUE(ReadDoubleMatrix(buffer).empty());
    // Pre-filled, as is the vector below, because an empty variable could not show that a zero
    // count clears the old content.
    QStringList list = {"x"};
    ReadAnsiStringList(buffer, list);
    EXPECT_TRUE(list.isEmpty());
    std::vector<int32_t> ints = {1};
    ReadIntList(buffer, ints);
    EXPECT_TRUE(ints.empty());
    // The eight reads together must use exactly the 32 bytes, so none of them may skip its count
    // or take more than it.
    EXPECT_TRUE(buffer.atEnd());
}

TEST(Streamtools, LargeArraysRoundTrip)
{
    std::vector<double> doubles(1 << 20);
    // Sine values fill the mantissa with varied bits, so swapped, repeated or shifted elements
    // would not go unnoticed.
    for (size_t i = 0; i < doubles.size(); ++i)
        doubles[i] = std::sin(static_cast<double>(i));
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    WriteDoubleArray(buffer, doubles);
    // 4 + 8 * 1048576 = 8388612 bytes: the count and the payload, with no padding.
    EXPECT_EQ(buffer.size(), 4 + 8 * static_cast<qint64>(doubles.size()));
    buffer.seek(0);
    EXPECT_EQ(ReadDoubleArray(buffer), doubles);
    // The same bytes with the last element cut off are rejected.
    QByteArray cut = buffer.data().left(buffer.size() - 1);
    // The count still promises 1048576 elements but the payload is one byte short, so the reader
    // must throw and not return the elements that are complete.
    QBuffer truncated(&cut);
    truncated.open(QIODevice::ReadOnly);
    EXPECT_THROW(ReadDoubleArray(truncated), Exception);
}

} // namespace

#pragma once
// Binary stream primitives. Every binary file and blob of the program is a
// plain sequence of these values: little-endian, packed, no tags or padding.
// A format is the order in which its writer calls the writers below, and its
// reader must call the matching readers in the same order.
//
// The stream is any seekable QIODevice (a QBuffer or a QFile) opened for
// reading or writing; "bytes left" is size() - pos().
//
// Readers treat their input as untrusted: a count or length is checked
// against the bytes left before anything is sized, so no reader allocates
// more elements than there are bytes left. Errors are thrown as Exception
// with exactly one of these texts:
//   "Stream Read Error"            most read failures
//   "Stream Read Error (integer)"  ReadInt32Var when the device itself fails
//   "Stream Write Error"           a writer whose bytes the device did not take
// A buffered QFile takes bytes into its buffer, so a full disk shows only when
// the file is flushed or committed (QSaveFile::commit): check that too.
//
// What each reader does when the data runs out:
//   ReadInt32, ReadInt64, ReadDouble(Var), ReadByte(Var)
//       nothing left or fewer bytes than the value's size: "Stream Read Error"
//   ReadInt32Var
//       nothing left: the variable keeps its value, no error;
//       1-3 bytes left: "Stream Read Error"
//   ReadSingle(Var)
//       nothing left: 0.0, no error; 1-3 bytes left: "Stream Read Error"
//   ReadAnsiString
//       length unreadable: error; length clipped to the bytes left
//   ReadUnicodeString(Var)
//       nothing left: empty string; length clipped to (bytes left) div 2;
//       1-3 bytes of length or a device failure: "Stream Read Error"
//   ReadSingleArray(Var), ReadIntegerArray, ReadDoubleArrayVar,
//   ReadBooleanArray(Var)
//       count unreadable, negative, or count x element size > bytes left: error
//   ReadDoubleArray
//       fewer than 4 bytes left: empty array, nothing consumed; otherwise as
//       ReadDoubleArrayVar
//   ReadDoubleArrayRaw
//       count as ReadInt32Var (0 at the end); negative or too large: error
//   ReadDoubleMatrix(Var)
//       row count unreadable, negative or > bytes left: error; each row as
//       ReadDoubleArray, so rows missing at the end come back empty
//   ReadAnsiStringList
//       count as ReadInt32Var (at the end or negative: empty list);
//       count > bytes left: error; lines as ReadAnsiString
//   ReadStringList
//       presence byte as ReadByte; then as ReadAnsiStringList with UTF-16
//       lines read by ReadUnicodeString (lines missing at the end are empty)
//   ReadIntList
//       count as ReadInt32Var (at the end or negative: empty list); items
//       missing or partial: error
//
// A "Var" reader that fails leaves a scalar target unchanged and an array,
// string or list target empty.
//
// Arrays are memory images of the host's vectors: each is written and read
// with one device call. The vector types are those of runtime/matrices.h
// (TSingleArray, TVector, TIntArray, TByteVector, TDoubleMatrix) spelt out,
// so that this header stands on its own.
#include <QPoint>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QIODevice;

// Int32
void WriteInt32(QIODevice& s, int32_t value);
int32_t ReadInt32(QIODevice& s);
void ReadInt32Var(QIODevice& s, int32_t& value);

// Int64; a point (X then Y, Int32 each) is read back with ReadInt64.
void WriteInt64(QIODevice& s, int64_t value);
int64_t ReadInt64(QIODevice& s);
void WritePoint(QIODevice& s, const QPoint& p);
void WritePoint(QIODevice& s, int32_t x, int32_t y);

// Double
void WriteDouble(QIODevice& s, double value);
double ReadDouble(QIODevice& s);
void ReadDoubleVar(QIODevice& s, double& value);

// Single
void WriteSingle(QIODevice& s, float value);
float ReadSingle(QIODevice& s);
void ReadSingleVar(QIODevice& s, float& value);

// Byte and Boolean (a Boolean is the byte 0 or 1; pass a bool to WriteByte).
void WriteByte(QIODevice& s, uint8_t value);
uint8_t ReadByte(QIODevice& s);
void ReadByteVar(QIODevice& s, uint8_t& value);
void ReadByteVar(QIODevice& s, bool& value); // any byte but 0 is true

// 8-bit text (Windows-1252): Int32 byte count, then the bytes.
void WriteAnsiString(QIODevice& s, const QByteArray& bytes); // bytes as they are
void WriteWideAsAnsi(QIODevice& s, const QString& text);     // converted first
QString ReadAnsiString(QIODevice& s);

// UTF-16LE text: Int32 count of code units, then the code units.
void WriteUnicodeString(QIODevice& s, const QString& text);
QString ReadUnicodeString(QIODevice& s);
void ReadUnicodeStringVar(QIODevice& s, QString& text);

// Arrays: Int32 count, then the elements back to back.
void WriteSingleArray(QIODevice& s, const std::vector<float>& a);
std::vector<float> ReadSingleArray(QIODevice& s);
void ReadSingleArrayVar(QIODevice& s, std::vector<float>& a);

void WriteDoubleArray(QIODevice& s, const std::vector<double>& a);
std::vector<double> ReadDoubleArray(QIODevice& s);
void ReadDoubleArrayVar(QIODevice& s, std::vector<double>& a);
std::vector<double> ReadDoubleArrayRaw(QIODevice& s);

void WriteIntegerArray(QIODevice& s, const std::vector<int32_t>& a);
std::vector<int32_t> ReadIntegerArray(QIODevice& s);

// No writer: no format writes one. One byte per element as stored (0 false,
// anything else true), so that the array is read with one device call.
std::vector<uint8_t> ReadBooleanArray(QIODevice& s);
void ReadBooleanArrayVar(QIODevice& s, std::vector<uint8_t>& a);

// Matrix of Double: Int32 row count, then each row as a Double array.
void WriteDoubleMatrix(QIODevice& s, const std::vector<std::vector<double>>& m);
std::vector<std::vector<double>> ReadDoubleMatrix(QIODevice& s);
void ReadDoubleMatrixVar(QIODevice& s, std::vector<std::vector<double>>& m);

// List of 8-bit strings: Int32 count, then each line as 8-bit text.
void WriteAnsiStringList(QIODevice& s, const QStringList& list);
void ReadAnsiStringList(QIODevice& s, QStringList& list); // clears first

// List that may be absent: presence byte (0 none, 1 a list follows), Int32
// count, then each line as UTF-16 text. Null writes the single byte 0; the
// reader returns null for it.
void WriteStringList(QIODevice& s, const QStringList* list);
std::unique_ptr<QStringList> ReadStringList(QIODevice& s);

// List of Int32: Int32 count, then the items.
void WriteIntList(QIODevice& s, const std::vector<int32_t>& list);
void ReadIntList(QIODevice& s, std::vector<int32_t>& list); // clears first

// Raw bytes, for formats built of their own records. Errors are the same as
// the primitives': "Stream Read Error" / "Stream Write Error".
qint64 StreamBytesLeft(QIODevice& s);
void WriteStreamBytes(QIODevice& s, const void* data, qint64 n);
void ReadStreamBytes(QIODevice& s, void* data, qint64 n); // all n bytes or an error
[[noreturn]] void RaiseStreamReadError();

// The bytes write puts into an in-memory stream.
QByteArray WrittenBytes(const std::function<void(QIODevice&)>& write);
[[noreturn]] void RaiseStreamWriteError();

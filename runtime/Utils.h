#pragma once
// Everyday helpers: text padding and character checks, 8-bit text and
// numbers, file-name and folder helpers, the confirmation box, tree paths,
// and the start-up seeding of the pseudo-random generator.
#include "runtime/NumberText.h"
#include "runtime/Result.h"
#include "runtime/matrices.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <bitset>

class QTreeWidgetItem;

// A set of characters 0..255; characters above 255 are in no set.
using TCharSet = std::bitset<256>;
// The set of the characters of Chars (Latin-1).
TCharSet MakeCharSet(const QString& Chars);

// Start-up: seeds the pseudo-random generator from the clock and fills the
// pseudo-colour palette.
void InitializeUtils();
// Pseudo-random integer 0..Range-1 (0 when Range <= 0) and double in [0, 1).
int RandomInt(int Range);
double RandomFloat();

// S with "0" (resp. blanks) in front until it is n characters long.
QString PadZero(const QString& S, int n);
QByteArray PadZeroAnsi(const QByteArray& S, int n);
QString PadSpace(const QString& S, int n);
// False for an empty S, for a character in Forbidden (when not empty) or,
// when Allowed is not empty, for a character outside it.
bool CharsAllowed(const QString& S, const TCharSet& Forbidden, const TCharSet& Allowed);
// Every character CharsAllowed would reject replaced by its decimal code.
QString EscapeChars(const QString& S, const TCharSet& Forbidden, const TCharSet& Allowed);
// The characters no file name may hold where the program's files go
// (Windows shares among them): " * / : < > ? \ |
const TCharSet& ForbiddenFileNameChars();
// S with each of those characters, each control character and a leading dot
// (a hidden file, which file dialogs do not list) replaced by "_", then
// Suffix, with S shortened so the whole fits in a file name's 255 bytes:
// "Growth 1/2" with ".csv" gives "Growth 1_2.csv".
QString SafeFileName(const QString& S, const QString& Suffix = QString());
// True when every character is 0..9 (also for an empty text).
bool IsDigits(const QByteArray& S);
// 0 for blank text; throws Exception for text that is no 32-bit integer.
int32_t AnsiStrToInt(const QByteArray& S);
// General 15-digit number text with the user's decimal separator.
QByteArray FloatToAnsiStr(double x);
QByteArray FloatToAnsiStr(double x, const TFormatSettings& fs);
// "1 h 30 m", "2 h", "5 m", "0 m".
QString IncubationText(int m);
// Sum of a[i] * b[i] over the common length.
double DotProduct(const TVector& a, const TVector& b);

// Folder of the program file, with a trailing "/".
QString GetExeDir();
// Name without folder ("/" or "\") and extension.
QString FileNameNoExt(const QString& FileName);
// FileName without its extension + Suffix + the extension.
QString AddFileNameSuffix(const QString& FileName, const QString& Suffix);
// S trimmed, ending with "/" (a trailing "\" becomes "/"); empty stays empty.
QString TrimWithBackslash(const QString& S);
// Dir + Prefix + k padded to n digits + Ext for the first k = 1, 2, ... that
// names nothing yet. The file is created empty, exclusively, so two callers
// never get the same name.
QString NextFreeFileName(const QString& Dir, const QString& Prefix, const QString& Ext, int n);
// The same for a folder name; the folder is created.
QString NextFreeFolderName(const QString& Dir, const QString& Prefix, const QString& Ext, int n);
// A drive part up to the last ":" first, then every non-empty piece between
// "/" or "\"; one empty item when there is no piece.
QStringList SplitPath(const QString& S);
// The names (without folder) of the files of Dir matching the wildcard
// Mask, sorted by name. ListFiles clears List first, AddFiles appends.
void ListFiles(const QString& Dir, const QString& Mask, QStringList& List);
void AddFiles(const QString& Dir, const QString& Mask, QStringList& List);
// One row per CR LF line, values in the general number format with "." as
// decimal separator, separated by ","; the reason when the file cannot be
// written.
TStatus SaveMatrixCSV(const TDoubleMatrix& M, const QString& FileName);

// "Are you sure!?" with Yes and No; true on Yes. A question before deleting
// or dropping something passes destructive: No is then the default button.
bool AreYouSure(bool destructive = false);
// Sep + root text + ... + Sep + Node text; empty for no node.
QString TreeNodePath(const QTreeWidgetItem* Node, const QString& Sep);

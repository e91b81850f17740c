/*
 * Collects helpers for text, numbers, file names and folders, beside one piece of shared state, a
 * random generator behind a lock. Extension handling rests on ExtensionDot, which keeps dots in
 * folder names out of play; the character check and the escaping share CharAllowed, so they agree
 * on what is rejected. Both name finders run one search loop and differ only in how they create
 * the entry. InitializeUtils has to run before the random functions if their sequence is to differ
 * between program runs.
 */
#include "runtime/Utils.h"

#include "runtime/AnsiCodec.h"
#include "runtime/BitmapUtils.h"
#include "runtime/Exception.h"
#include "runtime/Prompt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTreeWidgetItem>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <random>

namespace {

// Guards the generator, which threads may not use at the same time; hold it for as long as the
// reference from Generator() is in use.
std::mutex RandomLock;
std::mt19937_64& Generator()
{
    static std::mt19937_64 gen;
    return gen;
}

bool IsDelimiter(QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); }

int LastDelimiter(const QString& S)
{
    for (qsizetype i = S.size() - 1; i >= 0; --i)
        if (IsDelimiter(S[i]))
            return static_cast<int>(i);
    return -1;
}

// Position of the extension's "." or -1 when the name part has none.
int ExtensionDot(const QString& S)
{
    // The last dot counts only behind the last delimiter: "a.b/c" has no extension. In ".profile"
    // the dot is at 0, so the whole name is taken as extension.
    const int dot = static_cast<int>(S.lastIndexOf(QLatin1Char('.')));
    return dot > LastDelimiter(S) ? dot : -1;
}

bool InSet(QChar c, const TCharSet& set) { return c.unicode() <= 255 && set.test(c.unicode()); }

// An empty set switches its test off. A character above 255 is in no set, so it passes any
// Forbidden but fails a non-empty Allowed.
bool CharAllowed(QChar c, const TCharSet& Forbidden, const TCharSet& Allowed)
{
    if (Forbidden.any() && InSet(c, Forbidden))
        return false;
    if (Allowed.any() && !InSet(c, Allowed))
        return false;
    return true;
}

// Windows wildcard match: "*" any run, "?" one character, case ignored.
bool MaskMatches(const QString& name, const QString& mask)
{
    if (mask == QLatin1String("*.*") || mask == QLatin1String("*") || mask.isEmpty())
        return true;
    // Greedy match with one fallback point: starM is the last "*" seen, starN the place in the
    // name where the text after its run is tried.
    qsizetype n = 0, m = 0, starM = -1, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == QLatin1Char('?') || mask[m].toCaseFolded() == name[n].toCaseFolded())) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == QLatin1Char('*')) {
            starM = m++;
            starN = n;
        } else if (starM >= 0) {
            // Mismatch: let the last "*" swallow one more character and retry. For "*b" on "abb"
            // the "b" first matches at 1, name is left over, and the retry from 2 succeeds.
            // Earlier stars need no second try.
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // The name is used up; what remains of the mask may only be stars, which match an empty run.
    while (m < mask.size() && mask[m] == QLatin1Char('*'))
        ++m;
    return m == mask.size();
}

bool NameTaken(const QString& path)
{
    const QFileInfo fi(path);
    // exists() follows links and is false for a dangling one, yet that link still occupies the
    // name.
    return fi.exists() || fi.isSymLink();
}

template <typename Create>
QString NextFreeName(const QString& Dir, const QString& Prefix, const QString& Ext, int n, Create create)
{
    const QString base = TrimWithBackslash(Dir) + Prefix;
    // Counting starts at 1 on each call, so gaps are filled again. When create fails because
    // someone else took the name after the check, the search goes on with the next k.
    for (int k = 1; k < std::numeric_limits<int>::max(); ++k) {
        const QString name = base + PadZero(QString::number(k), n) + Ext;
        if (NameTaken(name))
            continue;
        if (create(name) || !NameTaken(name))
            return name; // created, or it cannot be made here: the caller's write reports that
    }
    return QString();
}

} // namespace

TCharSet MakeCharSet(const QString& Chars)
{
    TCharSet set;
    for (QChar c : Chars)
        if (c.unicode() <= 255)
            set.set(c.unicode());
    return set;
}

void InitializeUtils()
{
    {
        std::lock_guard lock(RandomLock);
        Generator().seed(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    }
    InitializePseudoColorPalette();
}

int RandomInt(int Range)
{
    if (Range <= 0)
        return 0;
    std::lock_guard lock(RandomLock);
    // Both bounds are inclusive, so Range 6 gives 0..5; the test above keeps the upper bound from
    // falling below the lower.
    return std::uniform_int_distribution<int>(0, Range - 1)(Generator());
}

double RandomFloat()
{
    std::lock_guard lock(RandomLock);
    return std::uniform_real_distribution<double>(0.0, 1.0)(Generator());
}

// A text already n long or longer is returned whole, never cut. Zeros go before a sign too: "-5"
// padded to 3 is "0-5".
QString PadZero(const QString& S, int n) { return S.size() >= n ? S : QString(n - S.size(), QLatin1Char('0')) + S; }

QByteArray PadZeroAnsi(const QByteArray& S, int n) { return S.size() >= n ? S : QByteArray(n - S.size(), '0') + S; }

QString PadSpace(const QString& S, int n) { return S.size() >= n ? S : QString(n - S.size(), QLatin1Char(' ')) + S; }

bool CharsAllowed(const QString& S, const TCharSet& Forbidden, const TCharSet& Allowed)
{
    if (S.isEmpty())
        return false;
    for (QChar c : S)
        if (!CharAllowed(c, Forbidden, Allowed))
            return false;
    return true;
}

// With "/" forbidden, "a/b" becomes "a47b". The codes carry no marker, so the result cannot be
// turned back reliably.
QString EscapeChars(const QString& S, const TCharSet& Forbidden, const TCharSet& Allowed)
{
    QString r;
    r.reserve(S.size());
    for (QChar c : S) {
        if (CharAllowed(c, Forbidden, Allowed))
            r += c;
        else
            r += QString::number(c.unicode());
    }
    return r;
}

const TCharSet& ForbiddenFileNameChars()
{
    static const TCharSet set = MakeCharSet(QStringLiteral("\"*/:<>?\\|"));
    return set;
}

QString SafeFileName(const QString& S, const QString& Suffix)
{
    QString r = S;
    for (QChar& c : r)
        if (c.category() == QChar::Other_Control || InSet(c, ForbiddenFileNameChars()))
            c = QLatin1Char('_');
    if (r.startsWith(QLatin1Char('.')))
        r[0] = QLatin1Char('_');
    constexpr qsizetype kMostNameBytes = 255; // NAME_MAX of Linux file systems
    // The limit is on encoded bytes, not characters, so the size is measured again after each cut.
    // A surrogate pair is removed as a whole, as half of one is no valid character. Suffix is
    // never shortened.
    while (!r.isEmpty() && QFile::encodeName(r + Suffix).size() > kMostNameBytes)
        r.chop(r.size() >= 2 && r.back().isLowSurrogate() ? 2 : 1);
    return r + Suffix;
}

bool IsDigits(const QByteArray& S)
{
    return std::all_of(S.begin(), S.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int32_t AnsiStrToInt(const QByteArray& S)
{
    if (S.trimmed().isEmpty())
        return 0;
    // Leading blanks, a sign, decimal digits or "$"/"0x" hex digits, nothing after.
    const auto fail = [&S]() -> int32_t {
        throw Exception("'" + FromAnsi(S).toStdString() + "' is not a valid integer value");
    };
    qsizetype i = 0;
    while (i < S.size() && (S[i] == ' ' || S[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < S.size() && (S[i] == '-' || S[i] == '+'))
        negative = S[i++] == '-';
    int base = 10;
    if (i < S.size() && S[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < S.size() && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A sign or a hex prefix with no digit behind it is an error, not 0.
    if (i >= S.size())
        return fail();
    int64_t value = 0;
    for (; i < S.size(); ++i) {
        const char c = S[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return fail();
        value = value * base + d;
        // Checked after each digit, so value cannot grow far enough to overflow its 64 bits. The
        // decimal limit is one above the largest int32, to let "-2147483648" through; the positive
        // case is caught below.
        if (value > (base == 16 ? 0xFFFFFFFFLL : 2147483648LL))
            return fail();
    }
    // Hex digits are taken as a 32-bit pattern: "$FFFFFFFF" gives -1. Negation is done unsigned,
    // where it wraps, and the low 32 bits are kept.
    if (base == 16)
        return static_cast<int32_t>(static_cast<uint32_t>(negative ? (0 - static_cast<uint64_t>(value)) : value));
    if (negative)
        return static_cast<int32_t>(-value);
    if (value > 2147483647LL)
        return fail();
    return static_cast<int32_t>(value);
}

QByteArray FloatToAnsiStr(double x) { return FloatToAnsiStr(x, TFormatSettings::User()); }

QByteArray FloatToAnsiStr(double x, const TFormatSettings& fs) { return ToAnsi(GeneralFloatText(x, fs)); }

QString IncubationText(int m)
{
    QString s;
    if (m >= 60)
        s = QString::number(m / 60) + QStringLiteral(" h ");
    if (m % 60 != 0)
        s += QString::number(m % 60) + QStringLiteral(" m");
    if (m == 0)
        s = QStringLiteral("0 m");
    // Whole hours leave a trailing blank: 120 first gives "2 h ".
    return s.trimmed();
}

double DotProduct(const TVector& a, const TVector& b)
{
    const size_t n = std::min(a.size(), b.size());
    double s = 0.0;
    for (size_t i = 0; i < n; ++i)
        s += a[i] * b[i];
    return s;
}

// Qt knows this folder only once the application object exists.
QString GetExeDir() { return QCoreApplication::applicationDirPath() + QLatin1Char('/'); }

QString FileNameNoExt(const QString& FileName)
{
    const int dot = ExtensionDot(FileName);
    const QString noExt = dot >= 0 ? FileName.left(dot) : FileName;
    return noExt.mid(LastDelimiter(noExt) + 1);
}

// "a.b/c.txt" with "_1" gives "a.b/c_1.txt"; without an extension the suffix goes at the end.
QString AddFileNameSuffix(const QString& FileName, const QString& Suffix)
{
    const int dot = ExtensionDot(FileName);
    if (dot < 0)
        return FileName + Suffix;
    return FileName.left(dot) + Suffix + FileName.mid(dot);
}

QString TrimWithBackslash(const QString& S)
{
    QString r = S.trimmed();
    if (r.isEmpty())
        return r;
    // Only the last character is changed; backslashes further inside stay as they are.
    if (r.endsWith(QLatin1Char('\\')))
        r.chop(1);
    if (!r.endsWith(QLatin1Char('/')))
        r += QLatin1Char('/');
    return r;
}

QString NextFreeFileName(const QString& Dir, const QString& Prefix, const QString& Ext, int n)
{
    return NextFreeName(Dir, Prefix, Ext, n, [](const QString& name) {
        QFile f(name);
        // NewOnly makes the open fail when the file exists, so check and creation are a single
        // step. The file is closed again when f goes out of scope.
        return f.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    });
}

QString NextFreeFolderName(const QString& Dir, const QString& Prefix, const QString& Ext, int n)
{
    // mkdir fails when the name exists, so it reserves the name as well.
    return NextFreeName(Dir, Prefix, Ext, n, [](const QString& name) { return QDir().mkdir(name); });
}

QStringList SplitPath(const QString& S)
{
    QStringList r;
    QString rest = S;
    const qsizetype colon = S.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        r << S.left(colon + 1);
        rest = S.mid(colon + 1);
    }
    QString piece;
    for (QChar c : rest) {
        if (IsDelimiter(c)) {
            // Empty pieces are dropped, so doubled, leading and trailing delimiters vanish:
            // "C:\a\\b" gives "C:", "a", "b", and "/a" gives just "a".
            if (!piece.isEmpty())
                r << piece;
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.isEmpty())
        r << piece;
    if (r.isEmpty())
        r << QString();
    return r;
}

void ListFiles(const QString& Dir, const QString& Mask, QStringList& List)
{
    List.clear();
    AddFiles(Dir, Mask, List);
}

void AddFiles(const QString& Dir, const QString& Mask, QStringList& List)
{
    const QString dir = TrimWithBackslash(Dir);
    QStringList names;
    const QFileInfoList entries =
        QDir(dir.isEmpty() ? QStringLiteral(".") : dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo& fi : entries)
        if (MaskMatches(fi.fileName(), Mask))
            names << fi.fileName();
    // The file system's order is arbitrary here.
    std::sort(names.begin(), names.end());
    // Only the new names were sorted; entries List already held stay in front in their own order.
    List << names;
}

TStatus SaveMatrixCSV(const TDoubleMatrix& M, const QString& FileName)
{
    // "." whatever the locale: with "," as separator a decimal comma could not be read back.
    const TFormatSettings fs = TFormatSettings::Invariant();
    QByteArray text;
    for (const TVector& row : M) {
        for (size_t j = 0; j < row.size(); ++j) {
            if (j > 0)
                text += ',';
            text += GeneralFloatText(row[j], fs).toLatin1();
        }
        text += "\r\n";
    }
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failed write
    // leaves an existing file as it was.
    QSaveFile f(FileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit())
        return Failure(QStringLiteral("Cannot write \"%1\": %2").arg(FileName, f.errorString()));
    return {};
}

bool AreYouSure(bool destructive)
{
    return Prompt().Message(TMsgType::Confirmation, QStringLiteral("Confirm"), QStringLiteral("Are you sure!?"),
                            mbYes | mbNo, destructive ? mbNo : mbYes) == mbYes;
}

QString TreeNodePath(const QTreeWidgetItem* Node, const QString& Sep)
{
    QString path;
    // Walks from the node up to its root, putting each text in front: "B" under "A" with "/" gives
    // "/B", then "/A/B".
    for (const QTreeWidgetItem* n = Node; n; n = n->parent())
        path = Sep + n->text(0) + path;
    return path;
}

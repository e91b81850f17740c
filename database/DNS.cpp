#include "database/DNS.h"

#include "database/ServersFile.h"
#include "runtime/AnsiCodec.h"
#include "runtime/Exception.h"
#include "runtime/Settings.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

namespace {

uint16_t NextKey(uint16_t key, uint8_t scrambled)
{
    // In 32 bits and masked: the 16-bit product overflows int.
    const uint32_t k = (static_cast<uint32_t>(key) + scrambled) * kScrambleMultiplier + kScrambleIncrement;
    return static_cast<uint16_t>(k & 0xFFFFu);
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

enum class TTextEncoding { Ansi, Utf8Bom, Utf16LE, Utf16BE };

QString Decode(QStringDecoder::Encoding encoding, const QByteArray& bytes, bool& failed)
{
    QStringDecoder decoder(encoding);
    QString text = decoder(bytes);
    failed = decoder.hasError();
    return text;
}

// The file as lines of host=nick, with the encoding it came in.
struct THostsFile {
    QStringList Lines;
    TTextEncoding Encoding = TTextEncoding::Ansi;
    // There, but empty or holding what no hosts file holds.
    bool Damaged = false;

    void Load()
    {
        Lines.clear();
        Damaged = false;
        QFile f(HostsFile);
        if (!f.open(QIODevice::ReadOnly)) {
            Damaged = f.exists();
            return;
        }
        const QByteArray bytes = f.readAll();
        QString text;
        bool failed = false;
        if (bytes.startsWith("\xEF\xBB\xBF")) {
            Encoding = TTextEncoding::Utf8Bom;
            text = Decode(QStringDecoder::Utf8, bytes.mid(3), failed);
        } else if (bytes.startsWith("\xFF\xFE")) {
            Encoding = TTextEncoding::Utf16LE;
            text = Decode(QStringDecoder::Utf16LE, bytes.mid(2), failed);
        } else if (bytes.startsWith("\xFE\xFF")) {
            Encoding = TTextEncoding::Utf16BE;
            text = Decode(QStringDecoder::Utf16BE, bytes.mid(2), failed);
        } else {
            text = FromAnsi(bytes);
        }
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        Lines = text.split(QLatin1Char('\n'));
        if (!Lines.isEmpty() && Lines.last().isEmpty())
            Lines.removeLast();
        Damaged = failed || Lines.isEmpty() || !std::all_of(Lines.cbegin(), Lines.cend(), Sound);
    }

    // A line host=nick, or a blank one.
    static bool Sound(const QString& line)
    {
        const bool text = std::none_of(line.cbegin(), line.cend(), [](QChar c) {
            return (c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7F ||
                   c == QChar::ReplacementCharacter;
        });
        return text && (HasName(line) || line.trimmed().isEmpty());
    }

    // Writes Lines; a damaged file is kept first, and only its sound lines
    // are written again. The copy's path, or empty.
    QString SaveKeeping()
    {
        QString copy;
        if (Damaged) {
            copy = KeepDamagedCopy(HostsFile);
            Lines.erase(std::remove_if(Lines.begin(), Lines.end(), [](const QString& l) { return !Sound(l); }),
                        Lines.end());
        }
        Save();
        return copy;
    }

    void Save() const
    {
        // An empty file would read as a damaged one.
        if (Lines.isEmpty()) {
            if (QFile::exists(HostsFile) && !QFile::remove(HostsFile))
                throw Exception("Cannot write \"hosts.txt\"");
            return;
        }
        QString text;
        for (const QString& line : Lines)
            text += line + QStringLiteral("\r\n");
        QByteArray bytes;
        switch (Encoding) {
        case TTextEncoding::Ansi:
            bytes = ToAnsi(text);
            break;
        case TTextEncoding::Utf8Bom:
            bytes = "\xEF\xBB\xBF" + text.toUtf8();
            break;
        case TTextEncoding::Utf16LE:
            bytes = QByteArray("\xFF\xFE", 2) + QByteArray(QStringEncoder(QStringEncoder::Utf16LE)(text));
            break;
        case TTextEncoding::Utf16BE:
            bytes = QByteArray("\xFE\xFF", 2) + QByteArray(QStringEncoder(QStringEncoder::Utf16BE)(text));
            break;
        }
        QSaveFile f(HostsFile);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
            throw Exception("Cannot write \"hosts.txt\"");
    }

    static QString HostOf(const QString& line) { return line.section(QLatin1Char('='), 0, 0); }
    static QString NickOf(const QString& line)
    {
        const int eq = line.indexOf(QLatin1Char('='));
        return eq < 0 ? QString() : line.mid(eq + 1);
    }
    static bool HasName(const QString& line) { return line.contains(QLatin1Char('=')); }
    static bool Same(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

    int FirstLineOf(const QString& host) const
    {
        for (int i = 0; i < Lines.size(); ++i)
            if (HasName(Lines[i]) && Same(HostOf(Lines[i]), host))
                return i;
        return -1;
    }
};

// Serialises read-change-write cycles of the programs sharing the file.
class THostsLock {
public:
    THostsLock() : lock_(HostsFile + QStringLiteral(".lock"))
    {
        if (!lock_.tryLock(10000))
            throw Exception("Cannot lock \"hosts.txt\"");
    }

private:
    QLockFile lock_;
};

} // namespace

QString ScramblePassword(const QString& text, uint16_t startKey)
{
    static const char digits[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QString out;
    out.reserve(bytes.size() * 2);
    uint16_t key = startKey;
    for (char c : bytes) {
        const uint8_t s = static_cast<uint8_t>(static_cast<uint8_t>(c) ^ (key >> 8));
        out += QLatin1Char(digits[s >> 4]);
        out += QLatin1Char(digits[s & 0x0F]);
        key = NextKey(key, s);
    }
    return out;
}

QString UnscramblePassword(const QString& text, uint16_t startKey)
{
    const QByteArray hex = text.toUpper().toLatin1();
    QByteArray plain;
    plain.reserve(hex.size() / 2);
    uint16_t key = startKey;
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = HexDigit(hex[i]);
        const int lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return QString();
        const uint8_t s = static_cast<uint8_t>(hi * 16 + lo);
        plain += static_cast<char>(s ^ (key >> 8));
        key = NextKey(key, s);
    }
    return QString::fromUtf8(plain);
}

QString TDNS::AddRecord(const QString& Host, const QString& Nick)
{
    const QString host = Host.trimmed();
    QString nick = Nick.trimmed();
    if (nick.isEmpty())
        nick = host;
    if (host.isEmpty())
        return QString();
    THostsLock lock;
    THostsFile f;
    f.Load();
    const int first = f.FirstLineOf(host);
    if (first < 0 && THostsFile::Same(nick, host))
        return QString();
    if (first >= 0 && THostsFile::NickOf(f.Lines[first]) == nick)
        return QString();
    for (int i = f.Lines.size() - 1; i >= 0; --i) {
        const QString& line = f.Lines[i];
        if (THostsFile::HasName(line) && THostsFile::Same(THostsFile::HostOf(line), host) &&
            THostsFile::NickOf(line) == nick)
            f.Lines.removeAt(i);
    }
    const int at = f.FirstLineOf(host);
    const QString line = host + QLatin1Char('=') + nick;
    if (at < 0)
        f.Lines.append(line);
    else
        f.Lines.insert(at, line);
    return f.SaveKeeping();
}

QString TDNS::GetNick(const QString& Host)
{
    THostsFile f;
    f.Load();
    const int i = f.FirstLineOf(Host);
    return i < 0 ? Host : THostsFile::NickOf(f.Lines[i]);
}

QStringList TDNS::GetNames(const QString& Host)
{
    THostsFile f;
    f.Load();
    QStringList names;
    for (const QString& line : f.Lines)
        if (THostsFile::HasName(line) && THostsFile::Same(THostsFile::HostOf(line), Host))
            names.append(THostsFile::NickOf(line));
    return names;
}

QString TDNS::GetHost(const QString& Nick)
{
    THostsFile f;
    f.Load();
    for (const QString& line : f.Lines)
        if (THostsFile::HasName(line) && THostsFile::Same(THostsFile::NickOf(line), Nick))
            return THostsFile::HostOf(line);
    return QString();
}

QString TDNS::Delete(const QString& NickOrHost)
{
    THostsLock lock;
    THostsFile f;
    f.Load();
    const int before = f.Lines.size();
    for (int i = f.Lines.size() - 1; i >= 0; --i) {
        const QString& line = f.Lines[i];
        if (THostsFile::HasName(line) && (THostsFile::Same(THostsFile::HostOf(line), NickOrHost) ||
                                          THostsFile::Same(THostsFile::NickOf(line), NickOrHost)))
            f.Lines.removeAt(i);
    }
    return f.Lines.size() != before ? f.SaveKeeping() : QString();
}

QString TDNS::Damage()
{
    THostsFile f;
    f.Load();
    return f.Damaged ? QStringLiteral("Error reading \"%1\"").arg(QFileInfo(HostsFile).fileName()) : QString();
}

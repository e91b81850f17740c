#include "database/DNS.h"

#include "runtime/AnsiCodec.h"
#include "runtime/Exception.h"
#include "runtime/Settings.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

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

// The file as lines of host=nick, with the encoding it came in.
struct THostsFile {
    QStringList Lines;
    TTextEncoding Encoding = TTextEncoding::Ansi;

    void Load()
    {
        Lines.clear();
        QFile f(HostsFile);
        if (!f.open(QIODevice::ReadOnly))
            return;
        const QByteArray bytes = f.readAll();
        QString text;
        if (bytes.startsWith("\xEF\xBB\xBF")) {
            Encoding = TTextEncoding::Utf8Bom;
            text = QString::fromUtf8(bytes.mid(3));
        } else if (bytes.startsWith("\xFF\xFE")) {
            Encoding = TTextEncoding::Utf16LE;
            text = QStringDecoder(QStringDecoder::Utf16LE)(bytes.mid(2));
        } else if (bytes.startsWith("\xFE\xFF")) {
            Encoding = TTextEncoding::Utf16BE;
            text = QStringDecoder(QStringDecoder::Utf16BE)(bytes.mid(2));
        } else {
            text = FromAnsi(bytes);
        }
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        Lines = text.split(QLatin1Char('\n'));
        if (!Lines.isEmpty() && Lines.last().isEmpty())
            Lines.removeLast();
    }

    void Save() const
    {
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

void TDNS::AddRecord(const QString& Host, const QString& Nick)
{
    const QString host = Host.trimmed();
    QString nick = Nick.trimmed();
    if (nick.isEmpty())
        nick = host;
    if (host.isEmpty())
        return;
    THostsLock lock;
    THostsFile f;
    f.Load();
    const int first = f.FirstLineOf(host);
    if (first < 0 && THostsFile::Same(nick, host))
        return;
    if (first >= 0 && THostsFile::NickOf(f.Lines[first]) == nick)
        return;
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
    f.Save();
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

void TDNS::Delete(const QString& NickOrHost)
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
    if (f.Lines.size() != before)
        f.Save();
}

#include "database/ServersFile.h"

#include "runtime/Exception.h"
#include "runtime/Streamtools.h"
#include "runtime/Utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace {

bool LessCI(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; }
bool SameCI(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QString NameOf(const QString& line) { return line.section(QLatin1Char('='), 0, 0); }
QString ValueOf(const QString& line)
{
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : line.mid(eq + 1);
}

template <typename T>
void SortLines(std::vector<T>& items)
{
    std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return LessCI(a.Line(), b.Line()); });
    const auto same = [](const T& a, const T& b) { return SameCI(a.Line(), b.Line()); };
    items.erase(std::unique(items.begin(), items.end(), same), items.end());
}

// A list that may be absent, as far as whole lines come. The stream's own
// list reader takes a line cut by the end of the data as it is and gives
// empty lines after it; here the cut line and all after it are left out.
struct TLines {
    bool Present = false;
    QStringList Lines;
    bool Cut = false;
    // After the lines read were taken: a cut list is damaged data.
    void End() const
    {
        if (Cut)
            RaiseStreamReadError();
    }
};

TLines ReadLines(QIODevice& st)
{
    TLines out;
    out.Present = ReadByte(st) != 0;
    if (!out.Present)
        return out;
    try {
        const int32_t count = ReadInt32(st);
        if (count > StreamBytesLeft(st))
            RaiseStreamReadError();
        for (int32_t i = 0; i < count; ++i) {
            const int32_t length = ReadInt32(st);
            if (length > StreamBytesLeft(st) / 2)
                RaiseStreamReadError();
            QString line;
            if (length > 0) {
                line.resize(length);
                ReadStreamBytes(st, line.data(), static_cast<qint64>(length) * 2);
            }
            out.Lines.append(line);
        }
    } catch (const Exception&) {
        out.Cut = true;
    }
    return out;
}

} // namespace

void SortServers(std::vector<TServerHost>& hosts)
{
    SortLines(hosts);
    for (TServerHost& h : hosts) {
        if (!h.Users)
            continue;
        SortLines(*h.Users);
        for (TServerUser& u : *h.Users)
            if (u.Databases) {
                QStringList& dbs = *u.Databases;
                std::stable_sort(dbs.begin(), dbs.end(), LessCI);
                dbs.erase(std::unique(dbs.begin(), dbs.end(), SameCI), dbs.end());
            }
    }
}

void ReadServersStream(QIODevice& st, TServersData& data)
{
    data = TServersData{};
    struct TSortAtEnd {
        std::vector<TServerHost>& hosts;
        ~TSortAtEnd() { SortServers(hosts); }
    } sortAtEnd{data.Hosts};

    ReadInt32(st); // version
    data.Selected = ReadUnicodeString(st);
    const TLines hosts = ReadLines(st);
    for (const QString& line : hosts.Lines)
        data.Hosts.push_back(TServerHost{NameOf(line), ValueOf(line), std::nullopt});
    hosts.End();
    const int32_t servers = ReadInt32(st);
    for (int32_t i = 0; i < servers; ++i) {
        const TLines users = ReadLines(st);
        TServerHost* host = i < static_cast<int32_t>(data.Hosts.size()) ? &data.Hosts[static_cast<size_t>(i)] : nullptr;
        if (host && users.Present) {
            host->Users.emplace();
            for (const QString& line : users.Lines)
                host->Users->push_back(TServerUser{NameOf(line), ValueOf(line), std::nullopt});
        }
        users.End();
        const int32_t logins = ReadInt32(st);
        for (int32_t j = 0; j < logins; ++j) {
            const TLines dbs = ReadLines(st);
            if (host && host->Users && j < static_cast<int32_t>(host->Users->size()) && dbs.Present)
                (*host->Users)[static_cast<size_t>(j)].Databases = dbs.Lines;
            dbs.End();
        }
    }
}

void WriteServersStream(QIODevice& st, const TServersData& data)
{
    WriteInt32(st, 1);
    WriteUnicodeString(st, data.Selected);
    QStringList lines;
    for (const TServerHost& h : data.Hosts)
        lines.append(h.Line());
    WriteStringList(st, &lines);
    WriteInt32(st, static_cast<int32_t>(data.Hosts.size()));
    for (const TServerHost& h : data.Hosts) {
        if (!h.Users) {
            WriteStringList(st, nullptr);
            WriteInt32(st, 0);
            continue;
        }
        QStringList users;
        for (const TServerUser& u : *h.Users)
            users.append(u.Line());
        WriteStringList(st, &users);
        WriteInt32(st, static_cast<int32_t>(users.size()));
        for (const TServerUser& u : *h.Users)
            WriteStringList(st, u.Databases ? &*u.Databases : nullptr);
    }
}

QString KeepDamagedCopy(const QString& fileName)
{
    const QFileInfo info(fileName);
    if (!info.exists())
        return QString();
    const std::string refused = "Cannot keep a copy of the damaged \"" + info.fileName().toStdString() + "\"";
    QFile in(fileName);
    if (!in.open(QIODevice::ReadOnly))
        throw Exception(refused);
    const QByteArray bytes = in.readAll();
    if (bytes.isEmpty())
        return QString();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString copy =
        NextFreeFileName(info.absolutePath(), info.completeBaseName() + QStringLiteral("-damaged-"), suffix, 1);
    if (copy.isEmpty())
        throw Exception(refused);
    QSaveFile out(copy);
    bool written = out.open(QIODevice::WriteOnly);
    if (written) {
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        written = out.write(bytes) == bytes.size() && out.commit();
    }
    if (!written) {
        QFile::remove(copy); // the empty name it reserved
        throw Exception(refused);
    }
    return copy;
}

QString KeptCopyText(const QString& fileName, const QString& copy)
{
    return QStringLiteral("The damaged \"%1\" was kept as \"%2\" before it was written again.")
        .arg(QFileInfo(fileName).fileName(), QDir::toNativeSeparators(copy));
}

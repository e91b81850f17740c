#pragma once
// The layout of "Servers.dat", the server registry's file (little-endian):
//   Int32 version (1; ignored when read)
//   UTF-16 string: the selected nickname
//   list that may be absent: the server lines host=port, sorted
//   Int32 server count
//   per server: list that may be absent of its logins user=scrambled password,
//     sorted; Int32 login count; per login: list that may be absent of its
//     databases, sorted
// Lists are compared case-insensitively. The reader attaches each list to its
// line by stored position first and sorts afterwards, so a file written in
// another order still puts every login under its own server.
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct TServerUser {
    QString User;
    QString Scrambled;
    std::optional<QStringList> Databases;
    QString Line() const { return User + QLatin1Char('=') + Scrambled; }
};

struct TServerHost {
    QString Host;
    QString Port; // "0": the client's default port
    std::optional<std::vector<TServerUser>> Users;
    QString Line() const { return Host + QLatin1Char('=') + Port; }
};

struct TServersData {
    QString Selected;
    std::vector<TServerHost> Hosts;
};

// Sorts servers, logins and databases and drops repeated lines.
void SortServers(std::vector<TServerHost>& hosts);

// Fills data as far as the stream holds it, sorted also when it breaks off;
// damaged data raises Exception("Stream Read Error").
void ReadServersStream(QIODevice& st, TServersData& data);
void WriteServersStream(QIODevice& st, const TServersData& data);

// Before a registry file that could not be read whole is written over, its
// bytes are kept beside it as <name>-damaged-<n>.<extension>, readable by its
// owner only (it may hold passwords). Returns the copy's path; empty when the
// file is gone or empty, so there is nothing to keep. Raises Exception when
// no copy could be made: the file must then not be written over.
QString KeepDamagedCopy(const QString& fileName);
// What the user is told about that copy.
QString KeptCopyText(const QString& fileName, const QString& copy);

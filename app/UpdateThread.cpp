#include "app/UpdateThread.h"

#include "database/MysqlClient.h"
#include "database/MysqlCustom.h"
#include "runtime/AnsiCodec.h"

#include <QCoreApplication>

#include <exception>

QByteArray AlterStatement(const TUpdateRow& row)
{
    return "alter table " + TMysqlCustom::QuoteIdentifier(row.Table) + ' ' + row.Clauses;
}

qint64 UpdateListRowCount(TMysqlCustom& c, const TUpdateList& Mat)
{
    qint64 total = 0;
    for (const TUpdateRow& row : Mat) {
        if (row.Clauses.isEmpty())
            continue;
        const TRows rows = c.Select("select count(*) from " + TMysqlCustom::QuoteIdentifier(row.Table));
        if (!rows.isEmpty() && !rows[0].isEmpty())
            total += rows[0][0].toLongLong();
    }
    return total;
}

qint64 ServerRowsWritten(TMysqlCustom& c)
{
    // Handler_write counts the rows a copying ALTER writes, on MySQL and
    // MariaDB alike; the InnoDB row counters are gone from MariaDB.
    const TRows rows = c.Select(QByteArrayLiteral("SHOW GLOBAL STATUS LIKE 'Handler_write'"));
    return rows.isEmpty() || rows[0].size() < 2 ? 0 : rows[0][1].toLongLong();
}

QEvent::Type TUpdateRowEvent::EventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QEvent::Type TUpdateDoneEvent::EventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// ================================================================ TUpdateThread

TUpdateThread::TUpdateThread(const QString& Host, int Port, const QByteArray& Dbname, const QString& User,
                             const QString& Password, TUpdateList Mat, QObject* Receiver)
    : fHost(Host), fUser(User), fPassword(Password), fPort(Port), fDbname(Dbname), fMat(std::move(Mat)),
      fReceiver(Receiver)
{
    fThread = std::thread([this] { Execute(); });
}

TUpdateThread::~TUpdateThread() { Wait(); }

void TUpdateThread::Wait()
{
    if (fThread.joinable())
        fThread.join();
}

TUpdateResult TUpdateThread::Result() const
{
    std::lock_guard<std::mutex> lock(fLock);
    return fResult;
}

void TUpdateThread::Execute()
{
    TUpdateResult result;
    try {
        TMysqlLibraryHold hold;
        TMysqlCustom c;
        // A copying ALTER of a large table answers only when it is done.
        c.ReadTimeout = TMysqlCustom::kLongWorkSeconds;
        if (!c.Connect(QStringLiteral("Nick"), fHost, fUser, fPassword, fPort)) {
            result = {false, QByteArray(), c.LastErrorStr};
        } else if (!c.MysqlQuery("USE " + TMysqlCustom::QuoteIdentifier(fDbname))) {
            result = {false, "USE " + TMysqlCustom::QuoteIdentifier(fDbname), c.LastErrorStr};
        } else {
            for (size_t i = 0; i < fMat.size(); ++i) {
                if (fMat[i].Clauses.isEmpty())
                    continue;
                if (fReceiver)
                    QCoreApplication::postEvent(fReceiver, new TUpdateRowEvent(static_cast<int>(i)));
                const QByteArray statement = AlterStatement(fMat[i]);
                if (!c.MysqlQuery(statement)) {
                    result = {false, statement, QStringLiteral("%1 %2").arg(c.LastError).arg(c.LastErrorStr)};
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        result = {false, QByteArray(), QString::fromStdString(e.what())};
    }
    {
        std::lock_guard<std::mutex> lock(fLock);
        fResult = result;
    }
    fDone = true;
    if (fReceiver)
        QCoreApplication::postEvent(fReceiver, new TUpdateDoneEvent);
}

/*
 * Gathers rows in a buffer that is either empty or holds the head and at least one row; Add sends
 * it through Flush when the next row would not fit, and the caller ends with a Flush of its own,
 * or the last rows stay unsent.
 */
#include "database/InsertBatch.h"

#include "database/MysqlCustom.h"

#include <algorithm>

namespace {

// Room kept below the server's packet size: the command byte and a margin.
constexpr qint64 kPacketRoom = 1024;

} // namespace

TInsertBatch::TInsertBatch(TMysqlCustom& Connection, QByteArray Head, qint64 Limit)
    : fConnection(Connection), fHead(std::move(Head)), fLimit(Limit)
{
}

bool TInsertBatch::Add(std::initializer_list<QByteArrayView> Parts)
{
    qint64 size = 0;
    for (const QByteArrayView part : Parts)
        size += part.size();
    // The 1 is the comma. With a limit of 1000 and 900 bytes gathered, a row of 99 bytes still
    // fits, and one of 100 sends the batch first.
    if (!fStatement.isEmpty() && fStatement.size() + 1 + size > fLimit && !Flush())
        return false;
    if (fStatement.isEmpty()) {
        fStatement.reserve(std::max(fLimit, fHead.size() + size));
        fStatement += fHead;
    } else {
        fStatement += ',';
    }
    for (const QByteArrayView part : Parts)
        fStatement += part;
    return true;
}

bool TInsertBatch::Flush()
{
    if (fStatement.isEmpty())
        return true;
    const bool ok = fConnection.MysqlQuery(fStatement.constData(), fStatement.size());
    fStatement.resize(0); // keeps its room for the next statement
    return ok;
}

qint64 TInsertBatch::StatementLimit(qint64 MaxPacket, qint64 Cap)
{
    if (MaxPacket <= kPacketRoom)
        return 0;
    return std::clamp<qint64>(MaxPacket - kPacketRoom, 0, std::max<qint64>(Cap, 0));
}

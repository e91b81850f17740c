#pragma once
// Rows of one table sent as multi-row INSERT statements, as many rows to a
// statement as a byte limit allows: a plate's colonies then take a few round
// trips instead of one each, and no statement outgrows the server's packet.
#include <QByteArray>
#include <QByteArrayView>

#include <initializer_list>

class TMysqlCustom;

class TInsertBatch {
public:
    // Head: the statement up to its rows ("INSERT INTO t (a,b) VALUES ");
    // Limit: the most bytes a statement may take (StatementLimit).
    TInsertBatch(TMysqlCustom& Connection, QByteArray Head, qint64 Limit);

    // Adds one row, "(...)" made of Parts in order. The rows gathered so far
    // are sent first when this one would take their statement past Limit; a
    // row longer than Limit by itself goes alone, and the server refuses it
    // as it refuses any statement over its packet. False when a statement
    // sent here failed (the connection holds the error); the row is dropped.
    [[nodiscard]] bool Add(std::initializer_list<QByteArrayView> Parts);
    // Sends the rows gathered; true when there were none.
    [[nodiscard]] bool Flush();

    // The limit for a server whose max_allowed_packet is MaxPacket (0 when
    // not known), at most Cap: what the packet holds besides the command
    // byte, with some room to spare; 0, every row alone, when not known.
    static qint64 StatementLimit(qint64 MaxPacket, qint64 Cap);

private:
    TMysqlCustom& fConnection;
    const QByteArray fHead;
    const qint64 fLimit;
    QByteArray fStatement;
};

/*
 * Turns bytes into an MD5 digest in hex: a QBuffer goes to the byte-array overload in one piece,
 * another device is read from its start in chunks of 64 KB.
 */
#include "runtime/Umd5.h"

#include "runtime/Exception.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QIODevice>

#include <algorithm>

namespace {

QString Hex(const QByteArray& digest) { return QString::fromLatin1(digest.toHex()); }

} // namespace

QString StreamMD5Hex(const QByteArray& bytes)
{
    return Hex(QCryptographicHash::hash(bytes, QCryptographicHash::Md5));
}

QString StreamMD5Hex(QIODevice& s)
{
    if (auto* buffer = qobject_cast<QBuffer*>(&s))
        return StreamMD5Hex(buffer->data());

    const qint64 position = s.pos();
    const qint64 size = s.size();
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!s.seek(0))
        throw Exception("Stream Read Error");
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    qint64 done = 0;
    // A short read just goes round again. Nothing read before the size taken above is reached
    // means failure, so the position is put back before the throw.
    while (done < size) {
        const qint64 got = s.read(chunk.data(), std::min<qint64>(chunk.size(), size - done));
        if (got <= 0) {
            s.seek(position);
            throw Exception("Stream Read Error");
        }
        hash.addData(QByteArrayView(chunk.constData(), got));
        done += got;
    }
    s.seek(position);
    return Hex(hash.result());
}

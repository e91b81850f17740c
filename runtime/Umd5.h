#pragma once
// MD5 (RFC 1321) of a whole in-memory stream as 32 lower-case hexadecimal
// digits. Plate, class and model identity hashes are built on it.
#include <QByteArray>
#include <QString>

class QIODevice;

// All bytes from offset 0 to size(), whatever the position; the position is
// left where it was. A QBuffer is hashed from its buffer directly (so one
// opened write-only works too); another device must be readable and
// seekable, and a device that cannot give every byte raises
// "Stream Read Error".
QString StreamMD5Hex(QIODevice& s);
QString StreamMD5Hex(const QByteArray& bytes);

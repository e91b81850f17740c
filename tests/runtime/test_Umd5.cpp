// MD5 text of whole streams: the RFC 1321 test suite, position independence,
// file streams and the text form.
#include "runtime/Exception.h"
#include "runtime/Streamtools.h"
#include "runtime/Umd5.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Both members are zero-terminated, so an input with a zero byte inside cannot be listed here.
struct Md5Case {
    const char* text;
    const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Md5Case kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Umd5, Rfc1321TestSuite)
{
    for (const Md5Case& c : kRfc1321) {
        QByteArray bytes(c.text);
        // Each text goes through both overloads, the byte array and the device, which must agree.
        EXPECT_EQ(StreamMD5Hex(bytes), QString(c.digest)) << c.text;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        EXPECT_EQ(StreamMD5Hex(buffer), QString(c.digest)) << c.text;
    }
}

TEST(Umd5, WholeStreamWhateverThePosition)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    buffer.write("message digest");
    // Start, middle and end of the 14 bytes. Hashing from the current position would give the
    // digest of no bytes at 14.
    for (qint64 position : {qint64(0), qint64(3), qint64(14)}) {
        buffer.seek(position);
        EXPECT_EQ(StreamMD5Hex(buffer), "f96b697d7cb7938d525a2f31aaf161d0");
        EXPECT_EQ(buffer.pos(), position);
    }
}

TEST(Umd5, EmptyStreamIsMd5OfNoBytes)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    EXPECT_EQ(StreamMD5Hex(buffer), "d41d8cd98f00b204e9800998ecf8427e");
    QBuffer closed;
    // A buffer that was never opened counts as empty instead of raising an error.
    EXPECT_EQ(StreamMD5Hex(closed), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Umd5, WriteOnlyMemoryStream)
{
    // The usual use: write a record into an empty memory stream, hash it.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    WriteAnsiString(buffer, "abc");
    // WriteAnsiString puts a four-byte length, low byte first, before the text: 3 + 4 = 7 bytes.
    // The literal is split because "\x00abc" would be read as one long hex escape, and the 7 is
    // given because the zero bytes would otherwise end the text early.
    EXPECT_EQ(StreamMD5Hex(buffer), StreamMD5Hex(QByteArray("\x03\x00\x00\x00"
                                                            "abc",
                                                            7)));
    EXPECT_EQ(buffer.pos(), 7);
}

TEST(Umd5, AlwaysThirtyTwoLowerCaseHexDigits)
{
    const QRegularExpression hex("^[0-9a-f]{32}$");
    // Lengths 0 to 199 pass several 64-byte block edges, where MD5's padding changes from one
    // extra block to two.
    for (int n = 0; n < 200; ++n) {
        QByteArray bytes(n, '\0');
        for (int i = 0; i < n; ++i)
            bytes[i] = static_cast<char>(i * 37 + n);
        const QString digest = StreamMD5Hex(bytes);
        EXPECT_TRUE(hex.match(digest).hasMatch()) << digest.toStdString();
    }
}

TEST(Umd5, MillionAs)
{
    const QByteArray bytes(1000000, 'a');
    EXPECT_EQ(StreamMD5Hex(bytes), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Umd5, FileStreamInChunks)
{
    // Larger than one read chunk, through a device that is not a buffer.
    QByteArray bytes(300000, '\0');
    // The varied bytes make a chunk that is skipped, repeated or read out of order change the
    // digest.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7919) >> 3);
    TempDir dir;
    const QString path = dir.write("data.bin", bytes);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file too must be hashed from its start and then put back to this position.
    file.seek(12345);
    EXPECT_EQ(StreamMD5Hex(file), StreamMD5Hex(bytes));
    EXPECT_EQ(file.pos(), 12345);
    EXPECT_EQ(StreamMD5Hex(QByteArray("abc")), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Umd5, UnreadableDeviceThrows)
{
    TempDir dir;
    const QString path = dir.write("data.bin", "abc");
    QFile file(path);
    // Append keeps the three bytes in the file but the device cannot be read. That must raise an
    // error, not return the digest of an empty stream.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    try {
        StreamMD5Hex(file);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Stream Read Error");
    }
}

} // namespace

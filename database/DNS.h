#pragma once
// Host nicknames in "hosts.txt" (lines host=nick; a host's first line is its
// current nickname) and the scrambling of stored passwords.
#include <QString>
#include <QStringList>

#include <cstdint>

// Every program sharing "Servers.dat" must use these three values.
inline constexpr uint16_t kScrambleStartKey = 0x3A5C;
inline constexpr uint16_t kScrambleMultiplier = 52845;
inline constexpr uint16_t kScrambleIncrement = 22719;

// The UTF-8 bytes of text, each XORed with a running 16-bit key and written
// as two upper-case hex digits.
QString ScramblePassword(const QString& text, uint16_t startKey = kScrambleStartKey);
// The reverse; a pair that is not hex gives an empty text, a single trailing
// digit is ignored.
QString UnscramblePassword(const QString& text, uint16_t startKey = kScrambleStartKey);

// Operations over the file HostsFile; the file is read whole by every call.
// Changes are written to a temporary file and renamed, under a lock file, and
// raise Exception when the file cannot be written. A change that writes over
// a damaged file keeps it first (KeepDamagedCopy) and returns the copy's
// path, which the caller tells the user; empty otherwise. A change that
// leaves no line removes the file, so an empty file is always a damaged one.
class TDNS {
public:
    static QString AddRecord(const QString& Host, const QString& Nick);
    static QString GetNick(const QString& Host);
    static QStringList GetNames(const QString& Host);
    static QString GetHost(const QString& Nick);
    static QString Delete(const QString& NickOrHost);
    // "Error reading "hosts.txt"" when the file is there but empty, or holds
    // what no line host=nick is (control characters, bytes its encoding
    // cannot hold, a line without "="); empty when it is absent or sound.
    static QString Damage();
};

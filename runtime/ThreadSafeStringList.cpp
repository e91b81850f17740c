/*
 * Wraps a QStringList so that several threads can use it, with one mutex held for the length of
 * each call.
 */
#include "runtime/ThreadSafeStringList.h"

void TThreadSafeStringList::Add(const QString& S)
{
    std::lock_guard<std::mutex> g(FLock);
    FList.append(S);
}

void TThreadSafeStringList::Delete(int n)
{
    std::lock_guard<std::mutex> g(FLock);
    if (n >= 0 && n < FList.size())
        FList.removeAt(n);
}

int TThreadSafeStringList::Count() const
{
    std::lock_guard<std::mutex> g(FLock);
    return static_cast<int>(FList.size());
}

QString TThreadSafeStringList::GetString(int n) const
{
    std::lock_guard<std::mutex> g(FLock);
    return n >= 0 && n < FList.size() ? FList.at(n) : QString();
}

QString TThreadSafeStringList::GetText() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FList.join(QLatin1Char('\n'));
}

bool TThreadSafeStringList::TakeFirst(QString& line)
{
    // Test and removal share one lock, so two consumers cannot take the same line, which Count,
    // GetString and Delete in turn could not promise.
    std::lock_guard<std::mutex> g(FLock);
    if (FList.isEmpty())
        return false;
    line = FList.takeFirst();
    return true;
}

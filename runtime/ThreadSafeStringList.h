#pragma once
// A string list locked per call.
#include <QString>
#include <QStringList>
#include <mutex>

class TThreadSafeStringList {
public:
    void Add(const QString& S);
    void Delete(int n);
    int Count() const;
    QString GetString(int n) const;
    QString GetText() const;
    // Removes and returns the first line; false when empty.
    bool TakeFirst(QString& line);

private:
    QStringList FList;
    mutable std::mutex FLock;
};

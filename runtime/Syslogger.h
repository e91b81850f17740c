#pragma once
// The process-wide daily log. Any thread may log; only the main thread
// writes the file: other threads queue their lines and post an event.
#include <QEvent>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TSyslog : public QObject {
public:
    using TOnLog = std::function<void(const QString&)>;
    using TOnProgress = std::function<void(int)>;

    static constexpr QEvent::Type kFlushEvent = static_cast<QEvent::Type>(QEvent::User);
    static constexpr QEvent::Type kProgressEvent = static_cast<QEvent::Type>(QEvent::User + 100);
    static constexpr QEvent::Type kStatusEvent = static_cast<QEvent::Type>(QEvent::User + 101);

    TSyslog();
    ~TSyslog() override; // writes what other threads still queued

    // Logs one line; unless Bizdaty the local date and time come first.
    void Log(const QString& msg, bool Bizdaty = false);
    void Progress(int percent);
    void Status(const QString& msg);
    // Writes the lines other threads queued (main thread only).
    void Flush();

    // The file today's lines go to.
    static QString TodayFileName();
    // "short date, blank, long time" of the user's locale.
    static QString NowText();

    TOnLog OnLog;
    TOnLog OnStatus;
    TOnProgress OnProgress;

protected:
    bool event(QEvent* e) override;

private:
    bool OnMainThread() const;
    bool WriteLine(const QString& line);

    std::mutex LockLog;
    std::mutex LockStatus;
    QStringList LogList;
    std::atomic<int> fpercent{0};
    QString mess;
};

extern std::unique_ptr<TSyslog> Syslog;

// Logs through Syslog when it exists, else to stderr.
void LogLine(const QString& msg);

void InitializeSyslogger();
void FinalizeSyslogger();

// Times named measurements; Stop logs the most recent one.
class TStopWatch {
public:
    void Start(const QString& What);
    void Stop();

private:
    struct Running {
        QString what;
        qint64 startMs;
    };
    std::vector<Running> fWhat;
};

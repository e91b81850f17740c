/*
 * Appends text lines to one file per day and passes log, progress and status news to optional
 * callbacks. On the thread that owns the TSyslog object a call acts at once; on other threads it
 * stores its data in a member and posts an event, which event() later turns into the file write or
 * callback. LockLog guards the queued lines, LockStatus the status text, and the percentage is
 * atomic. TStopWatch only feeds measured times to LogLine.
 */
#include "runtime/Syslogger.h"

#include "runtime/AnsiCodec.h"
#include "runtime/DefaultIniFile.h"
#include "runtime/Prompt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QThread>

#include <cstdio>

std::unique_ptr<TSyslog> Syslog;

TSyslog::TSyslog() = default;

TSyslog::~TSyslog()
{
    // Lines worker threads queued after the last flush are written, not lost.
    if (OnMainThread())
        Flush();
}

// The thread the object lives in counts as the main one, so InitializeSyslogger must run on the
// thread whose event loop is to deliver the posted events.
bool TSyslog::OnMainThread() const { return QThread::currentThread() == thread(); }

QString TSyslog::TodayFileName()
{
    return LogDir + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log");
}

QString TSyslog::NowText()
{
    const QLocale loc = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    // The long time format carries the time zone name; the log line does not.
    QString timeFormat = loc.timeFormat(QLocale::LongFormat);
    // For example, "h:mm:ss t" becomes "h:mm:ss" once the trailing blank is trimmed.
    timeFormat.remove(QLatin1Char('t'));
    return loc.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           loc.toString(now.time(), timeFormat.trimmed());
}

bool TSyslog::WriteLine(const QString& line)
{
    if (OnLog)
        OnLog(line);
    if (LogDir.isEmpty())
        return false;
    // The result is ignored because mkdir also fails when the folder exists; the open below
    // decides.
    QDir().mkdir(LogDir);
    // The name is worked out for each line, so logging past midnight moves on to a new file.
    QFile f(TodayFileName());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray bytes = ToAnsi(line) + "\r\n";
    return f.write(bytes) == bytes.size();
}

void TSyslog::Log(const QString& msg, bool Bizdaty)
{
    const QString line = Bizdaty ? msg : NowText() + QLatin1Char(' ') + msg;
    if (OnMainThread()) {
        if (!WriteLine(line))
            Prompt().Message(TMsgType::Error, QCoreApplication::applicationName(), QStringLiteral("Syslog Error!"),
                             mbOK, mbOK);
        return;
    }
    {
        std::lock_guard<std::mutex> g(LockLog);
        LogList.append(line);
    }
    QCoreApplication::postEvent(this, new QEvent(kFlushEvent));
}

void TSyslog::Flush()
{
    std::lock_guard<std::mutex> g(LockLog);
    // Written lines leave the queue one by one, so a failure never writes
    // earlier lines twice on the next flush.
    while (!LogList.isEmpty()) {
        if (!WriteLine(LogList.first())) {
            std::fprintf(stderr, "Syslog Error! %s\n", LogList.first().toLocal8Bit().constData());
            return;
        }
        LogList.removeFirst();
    }
}

void TSyslog::Progress(int percent)
{
    if (!OnProgress)
        return;
    if (OnMainThread()) {
        OnProgress(percent);
        return;
    }
    // Only the latest value is kept: 10 and then 20, reported before the events are handled, give
    // two calls with 20.
    fpercent = percent;
    QCoreApplication::postEvent(this, new QEvent(kProgressEvent));
}

void TSyslog::Status(const QString& msg)
{
    if (!OnStatus)
        return;
    if (OnMainThread()) {
        OnStatus(msg);
        return;
    }
    {
        std::lock_guard<std::mutex> g(LockStatus);
        mess = msg;
    }
    QCoreApplication::postEvent(this, new QEvent(kStatusEvent));
}

bool TSyslog::event(QEvent* e)
{
    try {
        switch (static_cast<int>(e->type())) {
        case kFlushEvent:
            Flush();
            return true;
        case kProgressEvent:
            if (OnProgress)
                OnProgress(fpercent);
            return true;
        case kStatusEvent: {
            QString text;
            {
                // Copied under the lock and used after its release, so a slow OnStatus does not
                // hold up workers in Status.
                std::lock_guard<std::mutex> g(LockStatus);
                text = mess;
            }
            if (OnStatus)
                OnStatus(text);
            return true;
        }
        default:
            break;
        }
    } catch (...) {
        // Qt does not support exceptions leaving an event handler, so they end here and the event
        // counts as handled.
        return true;
    }
    return QObject::event(e);
}

void LogLine(const QString& msg)
{
    if (Syslog)
        Syslog->Log(msg);
    else
        std::fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
}

void InitializeSyslogger() { Syslog = std::make_unique<TSyslog>(); }

void FinalizeSyslogger() { Syslog.reset(); }

namespace {
qint64 TickMs()
{
    // Started once, on the first call, so all readings share one origin and can be subtracted.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}
} // namespace

void TStopWatch::Start(const QString& What) { fWhat.push_back({What, TickMs()}); }

void TStopWatch::Stop()
{
    if (fWhat.empty())
        return;
    const Running r = fWhat.back();
    fWhat.pop_back();
    const double seconds = (TickMs() - r.startMs) / 1000.0;
    LogLine(r.what + QStringLiteral(" = ") + QLocale::system().toString(seconds, 'f', 2));
}

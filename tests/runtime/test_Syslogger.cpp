/*
 * Checks the log file, the error queue and the error window against a ScopedRuntime and a scripted
 * prompt, both set up anew for each test. A line logged on the main thread is expected in the file
 * at once. A line from another thread is queued and reaches the file only when the main thread
 * handles events, calls Flush() or finalizes the logger. The tests therefore join their threads
 * first, then let the main thread flush, and only then read the file.
 */
#include "runtime/ErrorBox.h"
#include "runtime/ErrorMessages.h"
#include "runtime/Prompt.h"
#include "runtime/Syslogger.h"
#include "support/ScopedRuntime.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextBlock>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

class SyslogTest : public ::testing::Test {
protected:
    // The unique_ptr passed on here owns the new prompt; `prompt` is a plain pointer for reading
    // History and must not be used after TearDown puts the old prompt back.
    void SetUp() override { old = SetPrompt(std::unique_ptr<TPrompt>(prompt = new TScriptedPrompt)); }
    void TearDown() override { SetPrompt(std::move(old)); }
    // SkipEmptyParts drops the empty piece after the last line end, so "a\r\nb\r\n" gives 2
    // entries; an empty log line would vanish as well.
    static QStringList Lines() { return ScopedRuntime::LogText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts); }

    ScopedRuntime rt;
    TScriptedPrompt* prompt = nullptr;
    std::unique_ptr<TPrompt> old;
};

TEST_F(SyslogTest, MainThreadLinesAreWrittenAtOnceWithDateAndTime)
{
    EXPECT_FALSE(QFileInfo::exists(LogDir)); // the first line creates the folder
    Syslog->Log(QStringLiteral("first"));
    Syslog->Log(QStringLiteral("second"));
    Syslog->Log(QStringLiteral("as it is"), true);
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" first")));
    // Only the first six characters are compared, because the rest of the time text may have
    // changed since the line was logged.
    EXPECT_TRUE(lines[0].startsWith(TSyslog::NowText().left(6)));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" second")));
    EXPECT_EQ(lines[2], QStringLiteral("as it is"));
    EXPECT_TRUE(QFileInfo(TSyslog::TodayFileName()).fileName().contains(QRegularExpression(QStringLiteral("^\\d{8}\\.log$"))));
}

TEST_F(SyslogTest, WorkerLinesArriveWholeAndInOrderPerThread)
{
    constexpr int kThreads = 6, kLines = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                Syslog->Log(QStringLiteral("worker %1 line %2 end").arg(t).arg(i), true);
        });
    // Joining first means all 1200 lines are queued before the main thread handles a single event.
    for (auto& w : workers)
        w.join();
    EXPECT_TRUE(Lines().isEmpty()); // nothing is written off the main thread
    QCoreApplication::processEvents();
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), kThreads * kLines);
    std::vector<int> next(kThreads, 0);
    const QRegularExpression re(QStringLiteral("^worker (\\d) line (\\d+) end$"));
    for (const QString& l : lines) {
        const auto m = re.match(l);
        ASSERT_TRUE(m.hasMatch()) << l.toStdString();
        const int t = m.captured(1).toInt();
        EXPECT_EQ(m.captured(2).toInt(), next[t]++);
    }
}

TEST_F(SyslogTest, LinesQueuedAtShutDownAreWritten)
{
    std::thread([] { Syslog->Log(QStringLiteral("late"), true); }).join();
    const QString file = TSyslog::TodayFileName();
    FinalizeSyslogger(); // no event loop ran
    EXPECT_EQ(QString::fromLatin1(TempDir::read(file)), QStringLiteral("late\r\n"));
    // The logger was ended above, so it is started again before the fixture is torn down.
    InitializeSyslogger();
}

TEST_F(SyslogTest, AFailedFlushNeverWritesALineTwice)
{
    // The second queued line fails once, in the middle of a flush.
    bool failed = false;
    // The hook throws only the first time it sees "b". The flush that fails has already written
    // "a", so the next one must go on at "b"; starting over would give a, a, b, c.
    Syslog->OnLog = [&failed](const QString& line) {
        if (line == QStringLiteral("b") && !failed) {
            failed = true;
            throw std::runtime_error("disk full");
        }
    };
    std::thread([] {
        for (const char* l : {"a", "b", "c"})
            Syslog->Log(QString::fromLatin1(l), true);
    }).join();
    QCoreApplication::processEvents();
    // Each line posted its own flush: the later ones retried "b".
    EXPECT_TRUE(failed);
    // If the retries have emptied the queue, this extra flush must add nothing.
    Syslog->Flush();
    EXPECT_EQ(Lines(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

TEST_F(SyslogTest, AWorkerLineThatCannotBeWrittenShowsNoBox)
{
    // A file where the log folder should be: every write fails.
    rt.tmp.write(QStringLiteral("home/Sabrevo/log"), "");
    std::thread([] { Syslog->Log(QStringLiteral("a"), true); }).join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompt->History.empty());
    // With the blocking file gone the folder can be created, and the next flush writes the line
    // that the failed one kept in the queue.
    QFile::remove(rt.tmp.file(QStringLiteral("home/Sabrevo/log")));
    Syslog->Flush();
    EXPECT_EQ(Lines(), (QStringList{QStringLiteral("a")}));
}

TEST_F(SyslogTest, AFailedMainThreadWriteShowsTheBox)
{
    rt.tmp.write(QStringLiteral("home/Sabrevo/log"), "");
    // The same failure as in the test before, but on the main thread: it is reported during the
    // call, without any event handling.
    Syslog->Log(QStringLiteral("lost"));
    ASSERT_EQ(prompt->History.size(), 1u);
    EXPECT_EQ(prompt->History[0].text, QStringLiteral("Syslog Error!"));
}

TEST_F(SyslogTest, ReportingHelpersPrefixAndQueueOnlyErrors)
{
    ShowError(QStringLiteral("disk"));
    ShowWarning(QStringLiteral("disk"));
    ShowInfo(QStringLiteral("disk"));
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" ERROR: disk")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" Warning: disk")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" Info: disk")));
    // All three helpers write to the log, but only the error is queued, and its queued text
    // carries no date or time.
    ASSERT_EQ(ErrorQueue->Count(), 1);
    EXPECT_EQ(ErrorQueue->GetString(0), QStringLiteral("ERROR: disk"));
    EXPECT_TRUE(prompt->History.empty());
}

TEST_F(SyslogTest, ErrorWindowShowsTheNewest1000QueuedLines)
{
    for (int i = 0; i < 1005; ++i)
        ErrorQueue->Add(QStringLiteral("line %1").arg(i));
    TErrorBox box;
    QCoreApplication::processEvents();
    EXPECT_TRUE(box.isVisible());
    EXPECT_EQ(box.Memo->document()->blockCount(), 1000);
    EXPECT_EQ(box.Memo->document()->firstBlock().text(), QStringLiteral("line 5"));
    EXPECT_EQ(ErrorQueue->Count(), 0);
    ShowError(QStringLiteral("new"));
    QCoreApplication::processEvents();
    EXPECT_EQ(box.Memo->document()->lastBlock().text(), QStringLiteral("ERROR: new"));
}

TEST_F(SyslogTest, StopWatchReportsTheLatestMeasurementFirst)
{
    TStopWatch sw;
    sw.Stop(); // nothing running: nothing logged
    sw.Start(QStringLiteral("outer"));
    sw.Start(QStringLiteral("inner"));
    // Stop() ends the measurement started last, so "inner" is logged before "outer".
    sw.Stop();
    sw.Stop();
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains(QStringLiteral(" inner = ")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral(" outer = ")));
}

#include "runtime/ErrorMessages.h"

#include "runtime/ErrorBox.h"
#include "runtime/Syslogger.h"

std::unique_ptr<TThreadSafeStringList> ErrorQueue;

namespace {
// Nothing may take lines out of the queue when no error window exists: keep
// the newest ones only, as many as the window would show.
constexpr int kMaxQueued = 1000;
} // namespace

void ShowError(const QString& text)
{
    const QString line = QStringLiteral("ERROR: ") + text;
    if (ErrorQueue) {
        ErrorQueue->Add(line);
        while (ErrorQueue->Count() > kMaxQueued)
            ErrorQueue->Delete(0);
        TErrorBox::NotifyQueued();
    }
    LogLine(line);
}

void ShowWarning(const QString& text) { LogLine(QStringLiteral("Warning: ") + text); }

void ShowInfo(const QString& text) { LogLine(QStringLiteral("Info: ") + text); }

void InitializeErrorMessages() { ErrorQueue = std::make_unique<TThreadSafeStringList>(); }

void FinalizeErrorMessages()
{
    TErrorBox::ForgetLive();
    ErrorQueue.reset();
}

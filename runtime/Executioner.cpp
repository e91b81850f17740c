#include "runtime/Executioner.h"

#include "runtime/ErrorMessages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <exception>

std::unique_ptr<TExecutor> Executor;

namespace {

// The task's thread posts these to the thread that called Execute.
constexpr QEvent::Type kTerminatedEvent = static_cast<QEvent::Type>(QEvent::User + 1);
constexpr QEvent::Type kShowProgressEvent = static_cast<QEvent::Type>(QEvent::User + 2);

class TTerminatedEvent : public QEvent {
public:
    explicit TTerminatedEvent(bool failed) : QEvent(kTerminatedEvent), Failed(failed) {}
    const bool Failed;
};

// The executor whose task runs on the current thread, if any.
thread_local const TExecutor* tTaskOf = nullptr;

QString CurrentExceptionText()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace

void TExecutorUi::ShowTask(TExecutor& Executor) { Executor.WaitForTask(); }

TExecutorUi& TExecutorUi::Silent()
{
    static TExecutorUi silent;
    return silent;
}

// Lives on the thread of Execute and hands the task's events to the delegate.
class TExecutor::TReceiver : public QObject {
public:
    explicit TReceiver(TExecutor& owner) : fOwner(owner) {}

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != kTerminatedEvent && e->type() != kShowProgressEvent)
            return QObject::event(e);
        // The delegate's failure must not leave into the event loop.
        try {
            if (e->type() == kShowProgressEvent) {
                fOwner.fProgressPosted = false;
                fOwner.fUi->TaskProgress(fOwner, fOwner.fProgressCount.load());
            } else {
                fOwner.fUi->TaskEnded(fOwner, static_cast<TTerminatedEvent*>(e)->Failed);
            }
        } catch (...) {
            ShowError(CurrentExceptionText());
        }
        return true;
    }

private:
    TExecutor& fOwner;
};

TExecutor::TExecutor(TWorkerPool* Pool, TExecutorUi& Ui)
    : fPool(Pool), fUi(&Ui), fSink([this](int Position) { ReportProgress(Position); })
{
}

TExecutor::~TExecutor() { WaitForTask(); }

QString TExecutor::Error() const
{
    std::lock_guard<std::mutex> l(fErrorLock);
    return fError;
}

void TExecutor::SetError(const QString& Text)
{
    std::lock_guard<std::mutex> l(fErrorLock);
    fError = Text;
}

void TExecutor::Abort()
{
    if (fPool)
        fPool->Stop();
    fTerminated = true;
    fWasAborted = true;
}

void TExecutor::WaitForTask()
{
    if (fThread.joinable())
        fThread.join();
}

TStatus TExecutor::Execute(const QString& aTaskName, const TProcRef& MainProc)
{
    // A second task would take over the running one's flags and window.
    if (tTaskOf == this)
        return RunHere(aTaskName, MainProc, fSink);
    if (fRunning.exchange(true))
        return RunHere(aTaskName, MainProc, TOnProgress());

    fWasAborted = false;
    fTerminated = false;
    fProgressCount = 0;
    fProgressPosted = false;
    fEnded = false;
    SetError(QString());
    fTaskName = aTaskName;
    fReceiver = std::make_unique<TReceiver>(*this);
    try {
        fThread = StartThread([this, &MainProc] { ThreadBody(MainProc); });
    } catch (...) {
        // Nothing runs and nothing is shown; the next task starts afresh.
        const QString text = QStringLiteral("Cannot start the task's thread: ") + CurrentExceptionText();
        fReceiver.reset();
        fRunning = false;
        SetError(text);
        ShowError(aTaskName + QStringLiteral(": ") + text);
        return Failure(text);
    }
    try {
        fUi->ShowTask(*this);
    } catch (...) {
        // The task uses this frame's MainProc: it must end before we leave.
        Abort();
        WaitForTask();
        fReceiver.reset();
        fRunning = false;
        throw;
    }
    WaitForTask();
    // Events the delegate did not take die with their receiver.
    fReceiver.reset();
    fRunning = false;
    if (fWasAborted)
        return Failure(QStringLiteral("Aborted"));
    const QString error = Error();
    if (!error.isEmpty())
        return Failure(error);
    return {};
}

TStatus TExecutor::RunHere(const QString& aTaskName, const TProcRef& MainProc, const TOnProgress& Progress)
{
    try {
        MainProc(Progress ? Progress : TOnProgress([](int) {}));
    } catch (...) {
        const QString text = CurrentExceptionText();
        ShowError(aTaskName + QStringLiteral(": ") + text);
        return Failure(text);
    }
    if (fWasAborted)
        return Failure(QStringLiteral("Aborted"));
    return {};
}

void TExecutor::ThreadBody(const TProcRef& MainProc)
{
    tTaskOf = this;
    bool failed = false;
    try {
        MainProc(fSink);
    } catch (...) {
        failed = true;
        const QString text = CurrentExceptionText();
        SetError(text.isEmpty() ? QStringLiteral("Unknown error") : text);
        ShowError(fTaskName + QStringLiteral(": ") + text);
    }
    fEnded = true;
    PostToReceiver(true, failed);
}

void TExecutor::ReportProgress(int Position)
{
    fProgressCount = Position;
    if (!fProgressPosted.exchange(true))
        PostToReceiver(false, false);
}

void TExecutor::PostToReceiver(bool Ended, bool Failed)
{
    if (!QCoreApplication::instance())
        return;
    if (Ended)
        QCoreApplication::postEvent(fReceiver.get(), new TTerminatedEvent(Failed));
    else
        QCoreApplication::postEvent(fReceiver.get(), new QEvent(kShowProgressEvent));
}

void InitializeExecutioner(TExecutorUi& Ui) { Executor = std::make_unique<TExecutor>(WorkerPool.get(), Ui); }

void FinalizeExecutioner() { Executor.reset(); }

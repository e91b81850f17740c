#include "app/QtUiDelegate.h"

#include "app/ExecutorWindow.h"
#include "app/Guard.h"
#include "app/UTriprogress.h"
#include "app/UpdatePlateDlg.h"
#include "runtime/Prompt.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QThread>

#include <utility>

std::unique_ptr<TQtUiDelegate> QtUi;

namespace {

// Windows only on the window thread of a widget application.
bool OnWindowThread()
{
    auto* app = QCoreApplication::instance();
    return qobject_cast<QApplication*>(app) && QThread::currentThread() == app->thread();
}

} // namespace

TQtUiDelegate::TQtUiDelegate() = default;

TQtUiDelegate::~TQtUiDelegate()
{
    // Work still open at shut-down leaves no busy cursor behind; the
    // window gives the other windows back as it goes.
    while (!fWork.empty())
        EndWork();
}

TTriprogress& TQtUiDelegate::ProgressWindow()
{
    // No parent: disabling the other windows must not disable this one.
    if (!fWindow)
        fWindow = std::make_unique<TTriprogress>();
    return *fWindow;
}

void TQtUiDelegate::BeginWork(bool Progress)
{
    fWork.push_back(Progress);
    if (Progress)
        ProgressWindow().ShowModalish();
    else
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void TQtUiDelegate::EndWork()
{
    if (fWork.empty())
        return;
    const bool progress = fWork.back();
    fWork.pop_back();
    if (!progress)
        QApplication::restoreOverrideCursor();
    else if (fWindow)
        fWindow->HideModalish();
}

void TQtUiDelegate::Progress(int Bar, int Index, int Count)
{
    if (fWindow)
        fWindow->Progress(Bar, Index, Count);
}

bool TQtUiDelegate::StopRequested() { return fWindow && fWindow->Abort(); }

bool TQtUiDelegate::KeepWaiting()
{
    // A Stop counts while its window is shown: one pressed for an earlier
    // statement must not end the next one in its first moment, before the
    // window shows for it (and forgets that Stop).
    if (!fWindow || !fWindow->State().Visible())
        return true;
    if (OnWindowThread())
        QCoreApplication::processEvents();
    return !StopRequested();
}

void TQtUiDelegate::Waiting(const QString& What)
{
    if (!OnWindowThread())
        return;
    if (!What.isEmpty()) {
        if (!fWaitShown) {
            fWaitShown = true;
            fWaitOpened = !ProgressWindow().State().Visible();
            if (fWaitOpened)
                ProgressWindow().ShowModalish();
        }
        ProgressWindow().ShowWaiting(What);
        return;
    }
    if (!fWaitShown || !fWindow)
        return;
    fWaitShown = false;
    fWindow->ShowWaiting(QString());
    if (std::exchange(fWaitOpened, false))
        fWindow->HideModalish();
}

TStorageUi::TReplace TQtUiDelegate::AskReplacePlate(int Id)
{
    // The dialog only on the window thread and under the Qt prompt.
    if (!dynamic_cast<TQtPrompt*>(&Prompt()) || !OnWindowThread())
        return TPromptStorageUi::AskReplacePlate(Id);
    bool entire = false;
    if (!UpdatePlateDlgExecute(Id, entire))
        return TReplace::Keep;
    return entire ? TReplace::Entire : TReplace::Info;
}

TExecutorWindow& TQtUiDelegate::ExecutorWindow()
{
    if (!fExecutorWindow)
        fExecutorWindow = std::make_unique<TExecutorWindow>();
    return *fExecutorWindow;
}

TExecutorWindow* TQtUiDelegate::ShowingTaskOf(const TExecutor& Executor) const
{
    return fExecutorWindow && fExecutorWindow->State().Shown() == &Executor ? fExecutorWindow.get() : nullptr;
}

void TQtUiDelegate::ShowTask(TExecutor& Executor)
{
    if (!OnWindowThread() || (fExecutorWindow && fExecutorWindow->State().Shown())) {
        TExecutorUi::ShowTask(Executor);
        return;
    }
    ExecutorWindow().Execute(Executor);
}

void TQtUiDelegate::TaskProgress(TExecutor& Executor, int Position)
{
    if (TExecutorWindow* w = ShowingTaskOf(Executor))
        Guarded([w, Position] { w->ShowProgress(Position); });
}

void TQtUiDelegate::TaskEnded(TExecutor& Executor, bool Failed)
{
    if (TExecutorWindow* w = ShowingTaskOf(Executor))
        Guarded([w, Failed] { w->Terminated(Failed); });
}

TStorageUi& ProgramUi() { return QtUi ? static_cast<TStorageUi&>(*QtUi) : TStorageUi::Silent(); }

TExecutorUi& ProgramExecutorUi() { return QtUi ? static_cast<TExecutorUi&>(*QtUi) : TExecutorUi::Silent(); }

void InitializeQtUiDelegate() { QtUi = std::make_unique<TQtUiDelegate>(); }

void FinalizeQtUiDelegate() { QtUi.reset(); }

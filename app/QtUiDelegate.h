#pragma once
// The program's delegate for storage and other long work: the three-bar
// progress window while an operation reports progress, a busy cursor while
// one only keeps the user waiting, questions and messages through the prompt
// interface, the replace question of a stored plate in its own dialog, and
// the task executor's window.
#include "platedata/StorageUi.h"
#include "runtime/Executioner.h"

#include <memory>
#include <vector>

class TExecutorWindow;
class TTriprogress;

class TQtUiDelegate : public TPromptStorageUi, public TExecutorUi {
public:
    TQtUiDelegate();
    ~TQtUiDelegate() override;

    void BeginWork(bool Progress) override;
    void EndWork() override;
    void Progress(int Bar, int Index, int Count) override;
    bool StopRequested() override;
    // Lets the windows (the progress window's Stop) answer while shown.
    bool KeepWaiting() override;
    // Shows the progress window (unless shown already) with what the
    // statement waits for, and its Stop.
    void Waiting(const QString& What) override;
    // In its dialog under the Qt prompt; as a choice under another prompt.
    TReplace AskReplacePlate(int Id) override;

    // The executor's window on the window thread while it shows no other
    // task; elsewhere the executor waits without one.
    void ShowTask(TExecutor& Executor) override;
    void TaskProgress(TExecutor& Executor, int Position) override;
    void TaskEnded(TExecutor& Executor, bool Failed) override;

    // The progress window, made on first use.
    TTriprogress& ProgressWindow();
    // The executor's window, made on first use.
    TExecutorWindow& ExecutorWindow();

private:
    // The executor's window while it shows Executor's task, else null.
    TExecutorWindow* ShowingTaskOf(const TExecutor& Executor) const;

    std::unique_ptr<TTriprogress> fWindow;
    std::unique_ptr<TExecutorWindow> fExecutorWindow;
    // Per open operation: whether it shows the progress window.
    std::vector<bool> fWork;
    // A statement's wait is shown; the window was shown for it alone.
    bool fWaitShown = false;
    bool fWaitOpened = false;
};

// The program's delegate, from InitializeQtUiDelegate (which needs the
// QApplication) to FinalizeQtUiDelegate; storage and the registry get it at
// start-up.
extern std::unique_ptr<TQtUiDelegate> QtUi;
// The program's delegate, or the silent one before start-up made it.
TStorageUi& ProgramUi();
TExecutorUi& ProgramExecutorUi();
void InitializeQtUiDelegate();
void FinalizeQtUiDelegate();

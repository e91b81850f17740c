#pragma once
// How storage and other long work report their progress and ask their
// questions without showing anything themselves. Each such object holds the
// delegate given to it; the program's windows give it one that shows a
// progress window and asks the user. The default shows nothing, never asks
// to stop, and answers every question with its default.
#include <QString>
#include <QStringList>

class TUiDelegate {
public:
    virtual ~TUiDelegate() = default;

    // A long operation begins or ends; operations may nest. Progress: it
    // reports progress and may be stopped; else it only keeps the user busy.
    virtual void BeginWork(bool Progress);
    virtual void EndWork();
    // Index of Count done on progress bar Bar (1 plate, 2 class, 3 model).
    virtual void Progress(int Bar, int Index, int Count);
    // Whether the user asked the running operation to stop.
    virtual bool StopRequested();
    // The operation waits for the server (another client holds what it
    // needs); called a few times a second while it does, so the windows
    // keep answering. False once the user asked to stop.
    virtual bool KeepWaiting();
    // A statement has waited for the server longer than a moment: What says
    // for what (another client holding the data, the server still at work).
    // Called again when that changes, and with an empty text once the wait
    // is over; KeepWaiting is called in between.
    virtual void Waiting(const QString& What);
    // A Yes/No question; the default answers it without asking. Warning
    // marks a question before something is deleted or overwritten.
    virtual bool Confirm(const QString& Caption, const QString& Text, bool DefaultYes, bool Warning = false);
    // A message the operation leaves for the user.
    virtual void Inform(const QString& Text);

    // The delegate that shows and asks nothing.
    static TUiDelegate& Silent();
};

// Marks a long operation for its delegate while it lives.
class TWorkShown {
public:
    explicit TWorkShown(TUiDelegate& ui, bool Progress = true) : fUi(ui) { fUi.BeginWork(Progress); }
    ~TWorkShown() { fUi.EndWork(); }
    TWorkShown(const TWorkShown&) = delete;
    TWorkShown& operator=(const TWorkShown&) = delete;

private:
    TUiDelegate& fUi;
};

#pragma once
// Message boxes and questions go through one interface, so every path can be
// driven headless with scripted answers. Worker threads never show one: the
// Qt implementation writes their text to stderr and answers the default.
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <vector>

enum class TMsgType { Error, Warning, Information, Confirmation };

enum TMsgButton : int {
    mbNone = 0,
    mbOK = 1,
    mbCancel = 2,
    mbYes = 4,
    mbNo = 8,
    mbAbort = 16,
    mbRetry = 32,
    mbIgnore = 64,
};
using TMsgButtons = int;

class TPrompt {
public:
    virtual ~TPrompt() = default;
    // Shows text with the buttons; returns the button chosen (mbCancel when closed).
    virtual int Message(TMsgType type, const QString& caption, const QString& text, TMsgButtons buttons,
                        int defaultButton) = 0;
    // Offers named choices; returns the index chosen, or -1 when cancelled.
    virtual int Choose(const QString& caption, const QString& text, const QStringList& choices, int defaultIndex) = 0;
};

// The prompt in use; a Qt one unless another was installed.
TPrompt& Prompt();
// Installs a prompt and returns the one it replaces.
std::unique_ptr<TPrompt> SetPrompt(std::unique_ptr<TPrompt> prompt);

class QDialog;
class QWidget;

// The window a new box or dialog belongs to: the modal dialog in front, else
// the active window.
QWidget* PromptOwner();
// Runs a dialog modally, stacked above its owner: a window manager then
// keeps it in front of a stay-on-top owner instead of behind it.
int ExecAbove(QDialog& dialog);
// A file name from a save dialog that starts at StartName and adds Suffix
// to a name typed without one before it asks whether to replace an existing
// file, so that the question is about the file that will be written. Empty
// when cancelled.
QString AskSaveFileName(QWidget* owner, const QString& StartName, const QString& Filter, const QString& Suffix);

// Shorthands over Prompt().
void ShowMessage(const QString& text);
void ShowErrorBox(const QString& text);
bool Confirm(const QString& caption, const QString& text); // Yes / No

class TQtPrompt : public TPrompt {
public:
    int Message(TMsgType type, const QString& caption, const QString& text, TMsgButtons buttons,
                int defaultButton) override;
    int Choose(const QString& caption, const QString& text, const QStringList& choices, int defaultIndex) override;
};

// Records every prompt and answers from a queue (the default button, or -1
// for a choice, when the queue is empty).
class TScriptedPrompt : public TPrompt {
public:
    struct Shown {
        TMsgType type;
        QString caption;
        QString text;
        QStringList choices;
        int defaultButton = mbNone; // of a message; the default index of a choice
    };
    std::deque<int> Answers;
    std::vector<Shown> History;

    int Message(TMsgType type, const QString& caption, const QString& text, TMsgButtons buttons,
                int defaultButton) override;
    int Choose(const QString& caption, const QString& text, const QStringList& choices, int defaultIndex) override;
    QStringList Texts() const;
};

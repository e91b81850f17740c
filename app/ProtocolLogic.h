#pragma once
// What the main window shows and does, without the window: the users and the
// chosen user's experiments, the plates of the chosen pair, removing a
// planned plate and following a scan. Every change of the user and experiment
// lists is announced by ListsChanged, every change of the plates by
// PlatesChanged, so a view stays in step.
//
// An action that cannot read the database (the server is down or does not
// answer) changes no list: the user and experiment go back to the pair the
// plates are listed for, and Problem says why, so the lists never mix one
// user's experiments with another user. The next action connects again.
//
// Typing is not undone: a user or experiment typed while the lists cannot be
// read keeps its text, with no experiments (for a user) and no plates, and
// the failure is kept for EndTyping, so it is said once when the typing is
// over. After a failure no more look-ups are made until then.
#include "database/MysqlCustom.h"

#include <QObject>
#include <QString>
#include <QStringList>

class TMysqlSabrevo;
struct TPlateEntry;

class TProtocolLogic : public QObject {
    Q_OBJECT
public:
    explicit TProtocolLogic(TMysqlSabrevo& db);

    // The database nickname shown in the window's label.
    QString Nick;

    TIdNameList Users, Experiments;
    QString UserText, ExperimentText;
    // One entry per listed plate, same index: name and barcode.
    QStringList names, barcodes;

    // Why the last action could not use the database, with the server's
    // reason; empty when it could (or needed no database).
    QString Problem;

    // Refills the users and the chosen user's experiments, keeping the texts.
    void FillUsers();
    // FillUsers and the plates, in one go: all of them or none.
    void Refresh();
    // Another database: nothing of the old one stays listed, then Refresh.
    void ChooseDatabase(const QString& nick);
    // The experiments of the user whose name is UserText; then the plates.
    // Also for the user chosen again: what other workstations stored since
    // is read. A text that names no user lists no experiments.
    void UserChange();
    // The plates of the chosen user and experiment (chosen again: read again).
    void ExperimentChange();
    // UserText (user) or ExperimentText was typed (or completed while
    // typing): as UserChange and ExperimentChange, but a failure keeps the
    // typed text. Users not read yet (the database could not be reached
    // before) are read first.
    void Typed(bool user);
    // The typing is over: why its last look-up failed, to be said once;
    // empty when none failed or a later one worked.
    QString EndTyping();
    int UserId() const;
    int ExperimentId() const;

    enum class TRemoveResult { Nothing, Removed, NotEmpty, Refused };
    // Removes the planned plate of that barcode and name of the chosen user
    // and experiment, then refills the plates. A photographed plate
    // (NotEmpty) and a delete the server refuses or a database that cannot
    // be reached (Refused) set message.
    TRemoveResult RemovePlate(const QString& barcode, const QString& name, QString& message);
    // A scan of a plate not listed switches to its user and experiment;
    // true when the lists changed. Problem says when the database could not
    // be asked.
    bool BarcodeScanned(const QString& code);

signals:
    void ListsChanged();
    void PlatesChanged();

private:
    // Connects by Nick; false (with Problem set, unless no database is
    // chosen) when that fails.
    bool Connect();
    // Problem for a statement that failed with reason.
    void Failed(const QString& reason);
    // After a failure: the texts of the listed pair again.
    void KeepShown();
    // Users, experiments and (withPlates) plates read first, then shown;
    // false, changing nothing, when the database cannot be read. A user text
    // that is no longer an item is cleared, unless keepUserText (typed).
    bool Fill(bool withPlates, bool keepUserText = false);
    // The experiments and plates of UserText, and ExperimentChange's read;
    // false, changing nothing, when the database cannot be read.
    bool ReadUser(bool typed);
    bool ReadPlates();
    // Nothing listed for the text: no experiments (for a user text) and no
    // plates. For a text that names nothing, and for a look-up while typing
    // that failed or is not made after one that did.
    void ListNothingFor(bool user);
    // An action that is not typing says its own failure at once.
    void ForgetTyping();
    void ShowPlates(const QList<TPlateEntry>& plates);

    TMysqlSabrevo& fDB;
    // The user and experiment texts the plates are listed for.
    QString fShownUser, fShownExperiment;
    // The nickname whose users are listed; empty before they were read.
    QString fUsersOf;
    // A look-up failed during the typing, and why.
    bool fTypingFailed = false;
    QString fTypingProblem;
};

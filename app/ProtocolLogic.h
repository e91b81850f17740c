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
    void UserChange();
    // The plates of the chosen user and experiment.
    void ExperimentChange();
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
    // false, changing nothing, when the database cannot be read.
    bool Fill(bool withPlates);
    void ShowPlates(const QList<TPlateEntry>& plates);

    TMysqlSabrevo& fDB;
    // The user and experiment texts the plates are listed for.
    QString fShownUser, fShownExperiment;
};

#pragma once
// The colony picker: the stored plates, and the colonies of the plate
// chosen; OK publishes the picked colony's id and text, "CLear" picks none.
// It reads through the shared storage connection.
#include <QDialog>
#include <QString>

class QListWidget;
class QPushButton;

class TSelectColonyDlg : public QDialog {
public:
    explicit TSelectColonyDlg(QWidget* parent = nullptr);

    // The plate list := the plates of the shared connection.
    void FillPlateList();
    // The colony list := the colonies of the plate chosen in the plate list.
    void FillColonyList();

    // The colony picked when the dialog closed with OK (0 and "" for none).
    int ColonyId = 0;
    QString ColonyText;

    QListWidget* PlateList = nullptr;
    QListWidget* ColonyList = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* NotOkButton = nullptr;
    QPushButton* ClearButton = nullptr;

private:
    void Ok();
    void Clear();
};

// False (with "Not connected to a database") without a database on the
// shared connection; else the picker, true when it closed with OK.
bool SelectColonyDlgExecute(int& ColonyId, QString& ColonyText);

#pragma once
// The question asked when a plate being saved is already stored: replace
// the stored plate's information, replace the entire plate, or cancel.
#include <QDialog>

class QLabel;
class QPushButton;

class TUpdatePlateDlg : public QDialog {
public:
    explicit TUpdatePlateDlg(QWidget* parent = nullptr);

    // The id label reads "Plate ID: " and id.
    void SetPlateId(int id);

    // Which replace button closed the dialog (true: "Replace Entire Plate").
    bool ReplaceEntirePlate = false;

    QLabel* IdLabel = nullptr;
    QPushButton* ReplaceInfoButton = nullptr;
    QPushButton* ReplaceEntireButton = nullptr;
    QPushButton* CancelButton = nullptr;
};

// The choices as the prompt interface offers them; Cancel is the prompt's own.
inline constexpr const char* kReplacePlateInfo = "Replace Plate Info";
inline constexpr const char* kReplaceEntirePlate = "Replace Entire Plate";

// Asks about the stored plate id: false for Cancel; otherwise true with
// ReplaceEntirePlate telling which replacement was chosen. Shows the dialog
// under the Qt prompt, else asks the installed prompt (scripted in tests).
bool UpdatePlateDlgExecute(int id, bool& ReplaceEntirePlate);

// The laboratory dialogs as they open, filled as a technician fills them:
// every label, button, check box and field shows its text whole, in the
// platform's font and in a larger one, since they size by their layouts.
#include "app/ConnectionEditor.h"
#include "app/Manager.h"
#include "app/Protocol.h"
#include "app/SQLMenuForm.h"
#include "app/SavePlateDlg.h"
#include "app/SelectColonyDlg.h"
#include "app/UpdatePlateDlg.h"
#include "app/Updatetable.h"
#include "platedata/MysqlSabrevo.h"
#include "runtime/Prompt.h"
#include "support/ScopedRuntime.h"
#include "support/TextRoom.h"
#include "support/Widgets.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

TEST(DialogTexts, LaboratoryDialogsShowTheirTextsWhole)
{
    ScopedRuntime rt;
    auto old = SetPrompt(std::make_unique<TScriptedPrompt>());
    TMysqlSabrevo unconnected;
    const struct {
        const char* what;
        std::function<std::unique_ptr<QWidget>()> open;
    } cases[] = {
        {"plate information",
         [&] {
             auto dlg = std::make_unique<TSavePlateDlg>(unconnected);
             TPlateForm f = dlg->Form();
             f.Barcode = QStringLiteral("261212175555274");
             f.DishName = QStringLiteral("Gentamicin 2 mg per L");
             f.UserName = QStringLiteral("Maria");
             f.Experiment = QStringLiteral("Antibiotics 2026");
             f.Lab = QStringLiteral("Microbiology 2");
             f.Media = QStringLiteral("Mueller-Hinton agar");
             f.Source = QStringLiteral("Reference strain");
             f.PlatingDateTime = QStringLiteral("12 Dec 2026 17:55:54");
             f.incubationhours = QStringLiteral("18");
             f.incubationmins = QStringLiteral("00");
             f.Temperature = QStringLiteral("35");
             dlg->SetForm(f);
             return dlg;
         }},
        {"connection editor",
         [] {
             auto dlg = std::make_unique<TConnectionEditor>();
             Child<QLineEdit>(*dlg, "HostShortName")->setText(QStringLiteral("labserver"));
             Child<QLineEdit>(*dlg, "Host")->setText(QStringLiteral("192.168.100.200"));
             Child<QLineEdit>(*dlg, "Port")->setText(QStringLiteral("3306"));
             Child<QLineEdit>(*dlg, "User")->setText(QStringLiteral("sabrevo_admin"));
             return dlg;
         }},
        {"database selection",
         [] {
             auto dlg = std::make_unique<TSQLMenuForm>();
             dlg->ShowButtons(true);
             return dlg;
         }},
        {"database setup", [] { return std::make_unique<TManager>(); }},
        {"table update", [] { return std::make_unique<Tupdatetable>(); }},
        {"colony selection", [&] { return std::make_unique<TSelectColonyDlg>(unconnected); }},
        {"plate exists",
         [] {
             auto dlg = std::make_unique<TUpdatePlateDlg>();
             dlg->SetPlateId(1234567);
             return dlg;
         }},
        {"label settings",
         [&] {
             auto w = std::make_unique<TProtocol>(unconnected);
             Child<QPushButton>(*w, "Settingbtn")->click();
             return w;
         }},
    };
    for (const double scale : {1.0, 1.5})
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", font scaled by " << scale);
            const std::unique_ptr<QWidget> w = c.open();
            QFont font = w->font();
            font.setPointSizeF(font.pointSizeF() * scale);
            w->setFont(font);
            w->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
            const QStringList clipped = ClippedTexts(*w);
            EXPECT_TRUE(clipped.isEmpty()) << clipped.join(QLatin1Char('\n')).toStdString();
        }
    SetPrompt(std::move(old));
}

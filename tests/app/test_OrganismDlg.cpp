// The organism dialog as it opens, without a server: its levels and labels
// show their captions and typical taxonomy names whole, in the platform's
// font and in a larger one.
#include "app/OrganismDlg.h"

#include "platedata/MysqlSabrevo.h"
#include "support/TextRoom.h"
#include "support/Widgets.h"

#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Each box with its label and names a technician types there.
const struct {
    const char* box;
    const char* caption;
    QStringList names;
} kLevels[] = {
    {"CatalogNumber", "Catalog Number", {"CatalogNumber", "ATCC 25922", "DSM 30083"}},
    {"Genus", "Genus", {"Genus", "Escherichia", "Staphylococcus", "Streptococcus"}},
    {"Species", "Species", {"Species", "pneumoniae", "epidermidis"}},
    {"Subspecies", "Subspecies", {"Subspecies", "subspecies", "paratuberculosis"}},
    {"Serotype", "Serotype", {"Serotype", "Typhimurium", "O157:H7"}},
    {"Pathotype", "Pathotype", {"Pathotype", "uropathogenic", "EHEC"}},
    {"Resistance", "Resistance", {"Resistance", "susceptible", "multiresistant"}},
    {"Pathogenicity", "Pathogenicity", {"Pathogenicity", "pathogenic", "BSL-2"}},
};

const QLabel* LabelOf(const QWidget& dlg, const QWidget* field)
{
    for (const QLabel* l : dlg.findChildren<QLabel*>())
        if (l->buddy() == field)
            return l;
    return nullptr;
}

} // namespace

TEST(OrganismDlgLayout, LevelsAndLabelsShowTypicalNamesWhole)
{
    for (const double scale : {1.0, 1.6}) {
        SCOPED_TRACE(testing::Message() << "font scaled by " << scale);
        TMysqlSabrevo unconnected;
        TOrganismDlg dlg(unconnected);
        QFont font = dlg.font();
        font.setPointSizeF(font.pointSizeF() * scale);
        dlg.setFont(font);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));

        for (const auto& level : kLevels) {
            SCOPED_TRACE(level.box);
            auto* box = Child<QComboBox>(dlg, level.box);
            const QLabel* label = LabelOf(dlg, box);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), QLatin1String(level.caption));
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
            for (const QString& name : level.names) {
                box->setEditText(name);
                EXPECT_TRUE(ShowsWhole(*box->lineEdit(), name))
                    << name.toStdString() << " needs " << box->fontMetrics().horizontalAdvance(name) << ", has "
                    << TextRoom(*box->lineEdit());
            }
        }
        // With the longest names in, nothing of the dialog is cut.
        for (const auto& level : kLevels) {
            auto* box = Child<QComboBox>(dlg, level.box);
            const QFontMetrics fm = box->fontMetrics();
            box->setEditText(*std::max_element(level.names.begin(), level.names.end(), [&](const QString& a, const QString& b) {
                return fm.horizontalAdvance(a) < fm.horizontalAdvance(b);
            }));
        }
        const QStringList clipped = ClippedTexts(dlg);
        EXPECT_TRUE(clipped.isEmpty()) << clipped.join(QLatin1Char('\n')).toStdString();
    }
}

// The manual against the windows: it writes the program's captions in bold
// (span class "ui") exactly as the windows show them, and its tables of
// buttons and fields name each one that way. A name that no window shows
// fails, and the main window's button table lists its bottom row as it is.
#include "app/ConnectionEditor.h"
#include "app/HelpWindow.h"
#include "app/Manager.h"
#include "app/OrganismDlg.h"
#include "app/Protocol.h"
#include "app/SQLMenuForm.h"
#include "app/SavePlateDlg.h"
#include "app/SelectColonyDlg.h"
#include "app/UTriprogress.h"
#include "app/UpdatePlateDlg.h"
#include "app/Updatetable.h"
#include "platedata/MysqlSabrevo.h"
#include "runtime/Prompt.h"
#include "support/ScopedRuntime.h"
#include "support/TempDir.h"
#include "support/Widgets.h"

#include <QAbstractButton>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Texts the windows show only while they work, so a closed window lacks them.
const char* const kShownWhileWorking[] = {
    "Test Failed", "Server Info:",       // the connection editor's title after "Test"
    "Updating",                          // the update dialog's title while it runs
    "Client ...",                        // the database selection's status bar
    "Hours(n)", "Minutes(m)",            // the plate dialog's duration captions
    "Yes", "No",                         // the buttons of a question
    "Orvanta User Manual",               // the help window's title once it shows a page
};

// Text of an HTML fragment as a browser shows it.
QString Plain(QString html)
{
    html.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    html.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "))
        .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return html.simplified();
}

// A caption as it shows: "&&" is one "&", a lone "&" marks the shortcut key.
QString Shown(QString text)
{
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    return text.replace(QLatin1Char('\x01'), QLatin1Char('&')).simplified();
}

void Collect(const QWidget& window, QSet<QString>& names)
{
    QList<const QWidget*> all = window.findChildren<const QWidget*>();
    all.prepend(&window);
    for (const QWidget* w : all) {
        names << w->windowTitle().simplified() << w->toolTip().simplified();
        if (const auto* b = qobject_cast<const QAbstractButton*>(w))
            names << Shown(b->text());
        else if (const auto* l = qobject_cast<const QLabel*>(w))
            names << Shown(l->text());
        else if (const auto* e = qobject_cast<const QLineEdit*>(w))
            names << e->text().simplified() << e->placeholderText().simplified();
        else if (const auto* g = qobject_cast<const QGroupBox*>(w))
            names << Shown(g->title());
    }
}

struct TPage {
    QString name, html;
};

QList<TPage> ManualPages()
{
    const QDir manual(QStringLiteral(SABREVO_SOURCE_DIR "/manual"));
    QList<TPage> pages;
    for (const QString& file : manual.entryList({QStringLiteral("*.html")}))
        pages.append({file, QString::fromUtf8(TempDir::read(manual.filePath(file)))});
    return pages;
}

QStringList Matches(const QString& pattern, const QString& text, int group = 1)
{
    const QRegularExpression re(pattern, QRegularExpression::DotMatchesEverythingOption);
    QStringList out;
    for (auto it = re.globalMatch(text); it.hasNext();)
        out << it.next().captured(group);
    return out;
}

// The rows of a table, each a list of its cells' HTML.
QList<QStringList> Rows(const QString& table)
{
    QList<QStringList> rows;
    for (const QString& row : Matches(QStringLiteral("<tr[^>]*>(.*?)</tr>"), table))
        rows << Matches(QStringLiteral("<t[dh][^>]*>(.*?)</t[dh]>"), row);
    return rows;
}

// The tables of a page whose first column holds buttons or fields.
QStringList NameTables(const QString& html)
{
    QStringList tables;
    for (const QString& table : Matches(QStringLiteral("<table[^>]*>(.*?)</table>"), html)) {
        const QList<QStringList> rows = Rows(table);
        if (!rows.isEmpty() && !rows[0].isEmpty() &&
            QStringList{QStringLiteral("Button"), QStringLiteral("Field")}.contains(Plain(rows[0][0])))
            tables << table;
    }
    return tables;
}

const QString kUi = QStringLiteral("<span class=\"ui\">(.*?)</span>");

} // namespace

TEST(ManualNames, EveryCaptionOfTheManualIsOneAWindowShows)
{
    ScopedRuntime rt;
    auto old = SetPrompt(std::make_unique<TScriptedPrompt>());
    TMysqlSabrevo unconnected;
    QSet<QString> names;
    {
        TProtocol main(unconnected);
        TSavePlateDlg plate(unconnected);
        TSQLMenuForm selection;
        selection.ShowButtons(true);
        const std::unique_ptr<QWidget> windows[] = {
            std::make_unique<TOrganismDlg>(unconnected), std::make_unique<TSelectColonyDlg>(unconnected),
            std::make_unique<TUpdatePlateDlg>(),         std::make_unique<TConnectionEditor>(),
            std::make_unique<TManager>(),                std::make_unique<Tupdatetable>(),
            std::make_unique<THelpWindow>(),           std::make_unique<TTriprogress>(),
        };
        for (const QWidget* w : {static_cast<QWidget*>(&main), static_cast<QWidget*>(&plate),
                                 static_cast<QWidget*>(&selection)})
            Collect(*w, names);
        for (const auto& w : windows)
            Collect(*w, names);
    }
    for (const char* text : kShownWhileWorking)
        names << QString::fromUtf8(text);

    for (const TPage& page : ManualPages()) {
        SCOPED_TRACE(page.name.toStdString());
        for (const QString& caption : Matches(kUi, page.html))
            EXPECT_TRUE(names.contains(Plain(caption))) << "no window shows \"" << Plain(caption).toStdString() << '"';
        // A table of buttons or fields names each row's control in bold.
        for (const QString& table : NameTables(page.html))
            for (const QStringList& row : Rows(table).mid(1)) {
                QString rest = row.value(0);
                rest.remove(QRegularExpression(kUi, QRegularExpression::DotMatchesEverythingOption));
                EXPECT_TRUE(Plain(rest).remove(QLatin1Char(',')).trimmed().isEmpty())
                    << "a name not written as the window shows it: " << Plain(row.value(0)).toStdString();
            }
    }
    SetPrompt(std::move(old));
}

TEST(ManualNames, TheMainWindowsButtonTableListsItsBottomRow)
{
    ScopedRuntime rt;
    TMysqlSabrevo unconnected;
    TProtocol main(unconnected);
    QStringList window;
    const QLayout* bottom = Child<QWidget>(main, "BottomPanel")->layout();
    for (int i = 0; i < bottom->count(); ++i)
        if (const auto* b = qobject_cast<const QPushButton*>(bottom->itemAt(i)->widget()))
            window << b->text() + QStringLiteral(" | ") + b->toolTip();

    QString section;
    for (const TPage& page : ManualPages())
        if (page.name == QStringLiteral("window.html"))
            section = Matches(QStringLiteral("<section id=\"the-buttons\">(.*?)</section>"), page.html).value(0);
    const QStringList tables = NameTables(section);
    ASSERT_EQ(tables.size(), 1);
    QStringList manual;
    for (const QStringList& row : Rows(tables[0]).mid(1))
        manual << Plain(row.value(0)) + QStringLiteral(" | ") + Plain(row.value(1));
    EXPECT_EQ(manual.join(QLatin1Char('\n')).toStdString(), window.join(QLatin1Char('\n')).toStdString());
}

// The manual against the windows: it writes the program's captions in bold
// (span class "ui") exactly as the windows show them, and its tables of
// buttons and fields name each one that way. A name that no window shows
// fails, and the main window's button table lists its bottom row as it is.
// The messages it quotes (samp) are the texts the program shows: a message
// changed on either side fails.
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
#include <QDirIterator>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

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

// The string literals of the program's sources (adjacent ones joined, as the
// compiler joins them), unescaped; and each line of every one of them, since
// the manual quotes the lines of a message one by one.
QSet<QString> ProgramTexts()
{
    QSet<QString> texts;
    for (const char* folder : {"runtime", "numerics", "database", "platedata", "components", "analysis", "app"}) {
        QDirIterator it(QStringLiteral(SABREVO_SOURCE_DIR "/") + QLatin1String(folder), {"*.cpp", "*.h"});
        while (it.hasNext()) {
            const QByteArray src = TempDir::read(it.next());
            QByteArray literal;
            bool open = false; // a literal that only white space has followed so far
            const auto close = [&] {
                if (!open)
                    return;
                const QString text = QString::fromUtf8(literal);
                texts << text;
                for (const QString& line : text.split(QRegularExpression(QStringLiteral("[\r\n]+"))))
                    texts << line;
                literal.clear();
                open = false;
            };
            for (qsizetype i = 0; i < src.size(); ++i) {
                const char c = src[i];
                if (c == '/' && src.mid(i, 2) == "//") {
                    i = src.indexOf('\n', i);
                    if (i < 0)
                        break;
                } else if (c == '/' && src.mid(i, 2) == "/*") {
                    i = src.indexOf("*/", i);
                    if (i < 0)
                        break;
                    ++i;
                } else if (c == '\'') {
                    close();
                    for (++i; i < src.size() && src[i] != '\''; ++i)
                        if (src[i] == '\\')
                            ++i;
                } else if (c == '"') {
                    for (++i; i < src.size() && src[i] != '"'; ++i) {
                        if (src[i] != '\\') {
                            literal += src[i];
                            continue;
                        }
                        const char e = ++i < src.size() ? src[i] : '\\';
                        if (e == 'u') { // \uXXXX
                            literal += QString(QChar(src.mid(i + 1, 4).toUShort(nullptr, 16))).toUtf8();
                            i += 4;
                        } else {
                            literal += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
                        }
                    }
                    open = true;
                } else if (!QChar::isSpace(static_cast<uchar>(c))) {
                    close();
                }
            }
            close();
        }
    }
    return texts;
}

// A message (or one line of it) as the manual quotes it, and the texts of
// the program it is made of, in order: kValue where the program fills in a
// value, which the manual writes as an example ("name", "...", "&hellip;");
// %1 and %s in a program text are such values too. No texts: a text of the
// server's.
const char* const kValue = nullptr;
struct TQuote {
    const char* manual;
    std::vector<const char*> shown;
};

const TQuote kQuotes[] = {
    // The database selection and the connection editor.
    {"Database is not selected", {"Database is not selected"}},
    {"Not in the list:", {"Not in the list: "}},
    {"Select a server or a user to remove", {"Select a server or a user to remove"}},
    {"Forget the user \"user\" on \"server\" and its databases (...)?",
     {"Forget the user \"%1\" on \"%2\" and its databases (%3)?"}},
    {"Forget the server \"server\" and its users (...)?", {"Forget the server \"%1\" and its users (%2)?"}},
    {"The databases stay on the server; only this list forgets them.",
     {"The databases stay on the server; only this list forgets them."}},
    {"Connected", {"Connected"}},
    {"You can not create database", {"You can not create database "}},
    // Database Setup.
    {"Cannot connect to server", {"Cannot connect to server"}},
    {"Are you sure!?", {"Are you sure!?"}},
    {"Cannot create User 'name'", {"Cannot create User '", kValue, "'"}},
    {"New User Name contains \"…\", which the database cannot store",
     {"%1 contains \"%2\", which the database cannot store"}},
    {"Password contains \"…\", which the database cannot store",
     {"%1 contains \"%2\", which the database cannot store"}},
    {"Not connected to MySQL server", {"Not connected to MySQL server"}},
    {"Error", {"Error"}},
    {"Deleted before the error:", {"Deleted before the error:"}},
    {"The user 'name' has no login at host '%'; Read Only and Full Access change only that login.",
     {"The user '", kValue, "' has no login at host '%'; Read Only and Full Access change only that login."}},
    {"Not changed:", {"Not changed: "}},
    {"Read Only and Full Access change only the login 'name'@'%'.",
     {"Read Only and Full Access change only the login ", kValue, "."}},
    {"Read Only refused for \"name\":", {"Read Only refused for \"", kValue, "\": "}},
    {"\"name\": finished.", {kValue, "\": ", "finished."}},
    {"\"name\": stopped.", {kValue, "\": ", "stopped."}},
    {"\"name\": ended early:", {kValue, "\": ", "ended early: "}},
    {"\"name\": not started:", {kValue, "\": ", "not started: "}},
    {"\"name\": not started, the run was stopped.", {kValue, "\": ", "not started, the run was stopped."}},
    {"n of m colonies done, k could not be read", {"\n%1 of %2 colonies done, %3 could not be read"}},
    {"Colony images stored as BMP or wider than 512 pixels will be replaced by 512 x 512 PNG images. Continue?",
     {"Colony images stored as BMP or wider than 512 pixels will be replaced by 512 x 512 PNG images. Continue?"}},
    {"No database is checked in Databases Full Access", {"No database is checked in Databases Full Access"}},
    {"The change may still be carried out when the server answers again.",
     {"The change may still be carried out when the server answers again."}},
    {"2 open sessions of 'name' were ended; the workstations connect again by themselves, with the new rights.",
     {"%1 open sessions of '%2' were ended", "; the workstations connect again by themselves, with the new rights."}},
    {"1 open session of 'name' was ended.", {"1 open session of '%1' was ended", "."}},
    {"Open sessions of 'name' could not be ended (…); they keep the old rights until they connect again.",
     {"Open sessions of '%1' could not be ended (%2); they keep the old rights until they connect again."}},
    {"Warning: The database: \"name\" has an old format! Update it!",
     {"Warning: ", "The database: ", kValue, " has an old format! Update it!"}},
    {"Info: The database \"name\" is up to date", {"Info: ", "The database ", kValue, " is up to date"}},
    // The registry's files.
    {"Error reading \"Servers.dat\"", {"Error reading \"%1\""}},
    // The main window and the manual.
    {"Plate \"name\" is not empty.", {"Plate \"%1\" is not empty."}},
    {"Plate \"name\" was not removed.", {"Plate \"%1\" was not removed", ".\n"}},
    {"The database \"…\" cannot be reached:", {"The database \"%1\" cannot be reached", ":\n"}},
    {"Barcode … was not found in the database", {"Barcode %1 was not found in the database"}},
    {"Barcode … could not be looked up.", {"Barcode %1 could not be looked up."}},
    {"Stopped while waiting for the server", {"Stopped while waiting for the server"}},
    {"Waiting for the server", {"Waiting for the server"}},
    {"Another client holds the data: …", {"Another client holds the data: %1"}},
    {"The server is still working on it: …", {"The server is still working on it: %1"}},
    {"Given up after 600 s.", {"Given up after %1 s."}},
    {"The database \"…\" cannot be read:", {"The database \"%1\" cannot be read", ":\n"}},
    {"The user manual was not found. It is installed in", {"The user manual was not found. It is installed in"}},
    {"There is no printer to print the labels on. The label printer is chosen with Settings, Printer Setup.",
     {"There is no printer to print the labels on.", "\nThe label printer is chosen with Settings, Printer Setup."}},
    {"'…' is not a valid number for Vertical Shift", {"'%1' is not a valid number for %2"}},
    {"'…' is out of range for Font Height (0 to 1000 mm)",
     {"'%1' is out of range for %2 (%3 to %4 mm)"}},
    // Plate Info.
    {"Barcodecontains forbidden characters or is empty.", {"Barcodecontains forbidden characters or is empty."}},
    {"Change Barcode please", {"Change Barcode please"}},
    {"Plate Name contains forbidden characters or is empty.",
     {"Plate Name contains forbidden characters or is empty."}},
    {"Rename the Plate please", {"Rename the Plate please"}},
    {"Device ID must be valid positive integer number", {"Device ID must be valid positive integer number"}},
    {"Robot ID must be valid positive integer number", {"Robot ID must be valid positive integer number"}},
    {"Enter User Name please", {"Enter User Name please"}},
    {"Duration of Incubation Format is wrong", {"Duration of Incubation Format is wrong"}},
    {"Temperature Format is wrong", {"Temperature Format is wrong"}},
    {"Temperature must be between -100 and 200 °C", {"Temperature must be between %1 and %2 °C"}},
    {"Wrong time format", {"Wrong time format"}},
    {"Not connected to Database", {"Not connected to Database"}},
    {"The plate was not saved", {"The plate was not saved"}},
    {"INSERT command denied", {}},
    {"The plate exists in the database!", {"The plate exists in the database!"}},
    {"Plate ID:", {"Plate ID: "}},
    {"Barcode … belongs to another plate in the database. This plate was stored with the new barcode ….",
     {"Barcode %1 belongs to another plate in the database. This plate was stored with the new barcode %2."}},
    {"Barcode … belongs to another plate in the database. This plate now has the new barcode ….",
     {"Barcode %1 belongs to another plate in the database. This plate now has the new barcode %2."}},
    // The organism dialog.
    {"Catalog Number \"…\" was changed on another workstation while it was open here, and your change was not "
     "saved.",
     {"Catalog Number \"%1\" was changed on another workstation while it was open here, and your change was not "
      "saved."}},
    {"Stored now: ….", {"Stored now: %2."}},
    {"Catalog Number \"…\" exists already", {"Catalog Number \"%1\" exists already"}},
};

// The pattern of what the program shows from the texts of a quote: its
// values (and the %1 or %s in its texts) stand for anything.
QRegularExpression ShownPattern(const std::vector<const char*>& shown)
{
    const QChar value(0x1);
    QString joined;
    for (const char* text : shown)
        joined += text ? QString::fromUtf8(text) : QString(value);
    joined.replace(QRegularExpression(QStringLiteral("%[1-9sd]")), QString(value));
    QString pattern = QRegularExpression::escape(joined.simplified());
    pattern.replace(QRegularExpression::escape(QString(value)), QStringLiteral(".+"));
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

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

TEST(ManualNames, EveryMessageTheManualQuotesIsOneTheProgramShows)
{
    const QSet<QString> program = ProgramTexts();
    ASSERT_TRUE(program.contains(QStringLiteral("Are you sure!?"))) << "the program's sources were not read";
    QSet<QString> tabled;
    for (const TQuote& q : kQuotes) {
        const QString manual = QString::fromUtf8(q.manual);
        tabled << manual;
        if (q.shown.empty())
            continue;
        for (const char* text : q.shown) {
            if (text) {
                EXPECT_TRUE(program.contains(QString::fromUtf8(text)))
                    << "the program no longer says \"" << text << "\" (quoted as \"" << q.manual << "\")";
            }
        }
        EXPECT_TRUE(ShownPattern(q.shown).match(manual).hasMatch())
            << "\"" << q.manual << "\" is not what the program shows";
    }
    for (const TPage& page : ManualPages()) {
        SCOPED_TRACE(page.name.toStdString());
        for (const QString& quote : Matches(QStringLiteral("<samp>(.*?)</samp>"), page.html)) {
            QString text = Plain(quote);
            text.replace(QStringLiteral("&hellip;"), QStringLiteral("…")).replace(QStringLiteral("&deg;"), QStringLiteral("°"));
            EXPECT_TRUE(tabled.contains(text)) << "the manual quotes \"" << text.toStdString()
                                               << "\", which is not in the table of messages";
        }
    }
}

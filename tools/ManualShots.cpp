// Takes the pictures of the user manual: runs the program's own start-up on
// the registry of $XDG_DATA_HOME (a plate database already selected there),
// enters a little example data through the program's windows, shows each
// window with what a technician would see and saves its own pixels as PNG.
//
//   sabrevo-manual-shots OUTDIR
//
// Used by scripts/manual-shots.sh, which provides the server, the registry
// and the X display.
#include "app/ConnectionEditor.h"
#include "app/DatabaseAdmin.h"
#include "app/Manager.h"
#include "app/OrganismDlg.h"
#include "app/Protocol.h"
#include "app/SQLMenuForm.h"
#include "app/SavePlateDlg.h"
#include "app/Startup.h"
#include "app/Updatetable.h"
#include "database/DNS.h"
#include "platedata/MysqlSabrevo.h"
#include "platedata/ZentaroClasses.h"
#include "runtime/AnsiCodec.h"
#include "runtime/DefaultIniFile.h"
#include "runtime/Prompt.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <stdexcept>

#include <unistd.h>

namespace {

const QString kUser = QStringLiteral("Maria");
const QString kExperiment = QStringLiteral("Antibiotics 2026");
const QStringList kPlates = {QStringLiteral("Ampicillin 8 mg per L"), QStringLiteral("Ciprofloxacin 0.5 mg per L"),
                             QStringLiteral("Growth control")};

QString OutDir;
int Failures = 0;
// The dialogs photographed, as the main window opens them.
std::unique_ptr<TSavePlateDlg> PlateDlg;
std::unique_ptr<TOrganismDlg> Organism;

void Log(const QString& text) { std::fprintf(stderr, "manual-shots: %s\n", text.toLocal8Bit().constData()); }

// Nobody is there to click: every message is logged and answered with its
// default button, so an unexpected question cannot stall the run.
class TLoggingPrompt : public TPrompt {
public:
    int Message(TMsgType, const QString& caption, const QString& text, TMsgButtons, int defaultButton) override
    {
        Log(QStringLiteral("message: %1 %2").arg(caption, text));
        return defaultButton;
    }
    int Choose(const QString& caption, const QString& text, const QStringList&, int defaultIndex) override
    {
        Log(QStringLiteral("choice: %1 %2").arg(caption, text));
        return defaultIndex;
    }
};

// Lets the windows lay themselves out and paint.
void Settle(int ms = 300)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

// The window's own pixels (client area, no frame, no desktop), compressed.
void Grab(QWidget* w, const QString& name)
{
    Settle();
    const QPixmap pixmap = w->grab();
    const QString file = OutDir + name;
    if (pixmap.isNull() || !pixmap.save(file, "PNG", 0)) {
        Log(QStringLiteral("could not save ") + file);
        ++Failures;
        return;
    }
    Log(QStringLiteral("%1 (%2 x %3)").arg(file).arg(pixmap.width()).arg(pixmap.height()));
}

// Shows a dialog without its modal loop, grabs it and hides it again.
void Shoot(QWidget* w, const QString& name)
{
    w->show();
    w->raise();
    w->activateWindow();
    Grab(w, name);
    w->hide();
}

template <typename T> T* Child(QWidget* parent, const char* name)
{
    T* w = parent->findChild<T*>(QLatin1String(name));
    if (!w)
        throw std::runtime_error(std::string("no widget ") + name);
    return w;
}

int IdOf(const TIdNameList& list, const QString& name)
{
    for (const TIdName& item : list)
        if (item.Name == name)
            return item.Id;
    return -1;
}

// A catalogue number with its seven levels, entered as the Organism dialog
// and the Plate Info dialog's "New" store it.
void AddCatalogNumber(const QString& name, const QStringList& levels)
{
    Organism->Prepare(-1);
    Child<QComboBox>(Organism.get(), "CatalogNumber")->setEditText(name);
    for (int i = 0; i < kLevelCount; ++i) {
        auto* level = Child<QComboBox>(Organism.get(), kLevelNames[i]);
        level->setEditText(levels.value(i));
        Organism->GenusChange(level);
        level->setEditText(levels.value(i));
    }
    const TResult<TLevelIds> ids = Organism->Store();
    if (!ids)
        throw std::runtime_error(ids.Error().toStdString());
    if (const TStatus saved = PlateDlg->Logic().SaveCatalogNumber(-1, name, *ids); !saved)
        throw std::runtime_error(saved.Error().toStdString());
}

// The plate dialog as the main window's "+" opens it, with the form a
// technician of this experiment would have in front of her.
void PreparePlateDialog(const QString& nick, TPlate& plate, const QString& plateName)
{
    PlateDlg->Prepare(nick, &plate, *MainIni, dmProtocol, kUser, kExperiment);
    TPlateForm f = PlateDlg->Form();
    f.UserName = kUser;
    f.Experiment = kExperiment;
    f.DishName = plateName;
    f.Lab = QStringLiteral("Microbiology 2");
    f.Media = QStringLiteral("Mueller-Hinton agar");
    f.Source = QStringLiteral("Reference strain");
    f.CatalogNumber = QStringLiteral("ATCC 25922");
    f.incubationhours = QStringLiteral("18");
    f.incubationmins = QStringLiteral("00");
    f.Temperature = QStringLiteral("35");
    f.DeviceID = QStringLiteral("1");
    PlateDlg->SetForm(f);
    PlateDlg->CatalogNumberChange();
    PlateDlg->NewTimeBarcode();
}

void PlanPlates(const QString& nick)
{
    TPlate plate;
    PreparePlateDialog(nick, plate, kPlates.first());
    for (const QString& name : kPlates) {
        Child<QLineEdit>(PlateDlg.get(), "DishName")->setText(name);
        PlateDlg->PlusBtnClick();
        QThread::msleep(5); // the next time-made barcode differs
    }
    PlateDlg->WritePlateInfo();
}

void MainWindow()
{
    Protocol->show();
    Settle();
    Child<QComboBox>(Protocol.get(), "User")->setCurrentText(kUser);
    Child<QComboBox>(Protocol.get(), "Experiment")->setCurrentText(kExperiment);
    if (Child<QTableWidget>(Protocol.get(), "plates")->rowCount() != kPlates.size())
        throw std::runtime_error("the main window does not list the planned plates");
    Grab(Protocol.get(), QStringLiteral("main-window.png"));
    Child<QPushButton>(Protocol.get(), "Settingbtn")->click();
    Grab(Protocol.get(), QStringLiteral("label-settings.png"));
    Child<QPushButton>(Protocol.get(), "Settingbtn")->click();
}

void PlateDialog(const QString& nick)
{
    TPlate plate;
    PreparePlateDialog(nick, plate, QStringLiteral("Gentamicin 2 mg per L"));
    PlateDlg->show();
    Settle();
    auto* name = Child<QLineEdit>(PlateDlg.get(), "DishName");
    name->setFocus();
    name->selectAll();
    Grab(PlateDlg.get(), QStringLiteral("plate-dialog.png"));
    PlateDlg->hide();
}

void OrganismDialog()
{
    PlateDlg->RefreshCatalog();
    const int id = IdOf(PlateDlg->Logic().Catalog, QStringLiteral("ATCC 25922"));
    if (id < 0)
        throw std::runtime_error("the catalogue number was not stored");
    Organism->Prepare(id);
    Shoot(Organism.get(), QStringLiteral("organism-dialog.png"));
}

void DatabaseSelection(TLogin& login)
{
    TSQLMenuForm form;
    form.ShowButtons(true);
    form.TreeLogic().Fill();
    if (!form.SelectNick(Child<QLabel>(Protocol.get(), "DBLabel")->text()))
        throw std::runtime_error("the selected database is not in the tree");
    Child<QTreeView>(&form, "TreeView")->expandAll();
    if (!form.TreeLogic().SelectedLogin(login))
        throw std::runtime_error("the selected database has no login");
    Shoot(&form, QStringLiteral("database-selection.png"));
}

// Filled as "Add/Change" fills it for the selected login.
void ConnectionEditorShot(const TLogin& login)
{
    TConnectionEditor editor;
    Child<QLineEdit>(&editor, "Host")->setText(login.Host);
    Child<QLineEdit>(&editor, "Port")->setText(login.Port);
    Child<QLineEdit>(&editor, "User")->setText(login.User);
    Child<QLineEdit>(&editor, "Password")->setText(login.Password);
    Child<QLineEdit>(&editor, "HostShortName")->setText(TDNS::GetNick(login.Host));
    Shoot(&editor, QStringLiteral("connection-editor.png"));
}

// The Manager after "Connect", with the technician's account selected.
void DatabaseSetup(const TLogin& login, const QString& database)
{
    TManager manager;
    TDatabaseAdmin& admin = manager.Admin();
    if (!admin.Connect(login.Host, login.Port.toInt(), login.User, login.Password))
        throw std::runtime_error("the administrator cannot connect");
    const QString account = QStringLiteral("maria");
    if (!admin.Users().contains(account)) {
        if (!admin.CreateUser(account, QStringLiteral("Plates-2026")) || !admin.GrantFullAccess(account, {database}))
            throw std::runtime_error("the account was not created");
    }
    auto* host = Child<QComboBox>(&manager, "Host");
    host->addItem(login.Host);
    host->setCurrentText(login.Host);
    Child<QLineEdit>(&manager, "Port")->setText(login.Port);
    Child<QLineEdit>(&manager, "RootPassword")->setText(login.Password);
    manager.show();
    Settle();
    manager.ConnectAs(login.User);
    auto* users = Child<QListWidget>(&manager, "UserList");
    const QList<QListWidgetItem*> found = users->findItems(account, Qt::MatchExactly);
    if (found.isEmpty())
        throw std::runtime_error("the account is not listed");
    users->setCurrentItem(found.first());
    emit users->itemClicked(found.first());
    Grab(&manager, QStringLiteral("database-setup.png"));
    manager.hide();
    admin.Disconnect();
}

// "Apply Updates" on a database that lacks one column: a second connection
// keeps the table in use, so the dialog is photographed while its statement
// waits; then the table is let go and the update finishes.
void UpdateTable(const QString& nick, const TLogin& login, const QString& database)
{
    if (!Storage->MysqlQuery("ALTER TABLE plate DROP COLUMN exposure"))
        throw std::runtime_error("could not make the database one column short");
    TDatabaseAdmin admin;
    if (!admin.Connect(login.Host, login.Port.toInt(), login.User, login.Password))
        throw std::runtime_error("the administrator cannot connect");
    TMysqlSabrevo blocker;
    if (!blocker.Connect(nick) || !blocker.MysqlQuery("START TRANSACTION") ||
        blocker.Select("SELECT id FROM plate LIMIT 1").isEmpty())
        throw std::runtime_error("could not hold the plate table");
    bool released = false;
    const auto release = [&] {
        if (!released) {
            released = true;
            blocker.MysqlQuery("COMMIT");
        }
    };
    QTimer::singleShot(2500, qApp, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<Tupdatetable*>(w); dialog && dialog->isVisible())
                Grab(dialog, QStringLiteral("update-table.png"));
        release();
    });
    // Should the dialog never have appeared, the table is let go all the same.
    QTimer::singleShot(15000, qApp, release);
    const int done = admin.ApplyUpdates({database}, [](TMysqlCustom& c, const TUpdateList& list) {
        Tupdatetable dialog;
        return dialog.Run(c, list);
    });
    release();
    if (done != 1)
        throw std::runtime_error("the update did not finish");
    if (!QFileInfo::exists(OutDir + QStringLiteral("update-table.png")))
        throw std::runtime_error("the update dialog was not photographed");
    admin.Disconnect();
}

int Run()
{
    const QString nick = Servers ? Servers->Selected() : QString();
    if (nick.isEmpty() || !Storage || !Storage->ConnectedToDB())
        throw std::runtime_error("no plate database is selected in the registry of XDG_DATA_HOME");
    const QString database = FromAnsi(Storage->DBName());
    PlateDlg = std::make_unique<TSavePlateDlg>(*Storage);
    Organism = std::make_unique<TOrganismDlg>(*Storage);
    // As the main window's own plate dialog: each save refreshes the main window.
    QObject::connect(PlateDlg.get(), &TSavePlateDlg::PlateSaved, Protocol.get(), &TProtocol::PlateSaved);

    AddCatalogNumber(QStringLiteral("ATCC 25922"),
                     {QStringLiteral("Escherichia"), QStringLiteral("coli"), QString(), QStringLiteral("O6"), QString(),
                      QStringLiteral("susceptible"), QStringLiteral("BSL-1")});
    AddCatalogNumber(QStringLiteral("ATCC 29213"),
                     {QStringLiteral("Staphylococcus"), QStringLiteral("aureus"), QStringLiteral("aureus"), QString(),
                      QString(), QStringLiteral("susceptible"), QStringLiteral("BSL-2")});
    PlanPlates(nick);

    MainWindow();
    PlateDialog(nick);
    OrganismDialog();
    TLogin login;
    DatabaseSelection(login);
    ConnectionEditorShot(login);
    DatabaseSetup(login, database);
    UpdateTable(nick, login, database);
    Protocol->hide();
    Organism.reset();
    PlateDlg.reset();
    return Failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // As in the program: the help window's browser has no sandbox as root.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: sabrevo-manual-shots OUTDIR\n");
        return 2;
    }
    QDir().mkpath(args[1]);
    OutDir = QDir(args[1]).absolutePath() + QLatin1Char('/');
    SetPrompt(std::make_unique<TLoggingPrompt>());
    if (!InitializeModules())
        return 1;
    int rc = 1;
    try {
        CreateWindows();
        rc = Run();
    } catch (const std::exception& e) {
        Log(QString::fromLocal8Bit(e.what()));
        rc = 1;
    }
    Organism.reset();
    PlateDlg.reset();
    DestroyWindows();
    FinalizeModules();
    return rc;
}

#include "app/Protocol.h"

#include "app/Barcode.h"
#include "app/Guard.h"
#include "app/HelpWindow.h"
#include "app/Manager.h"
#include "app/SQLMenuForm.h"
#include "app/SavePlateDlg.h"
#include "platedata/MysqlSabrevo.h"
#include "platedata/ZentaroClasses.h"
#include "runtime/DefaultIniFile.h"
#include "runtime/Prompt.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDrag>
#include <QFontMetrics>
#include <QPainter>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>

#include <utility>

std::unique_ptr<TProtocol> Protocol;

namespace {

// What a grid row carries besides its text.
constexpr int kNameRole = Qt::UserRole;
constexpr int kBarcodeRole = Qt::UserRole + 1;
// Room for a window frame whose width is not known yet: more than a window
// manager's border takes on both sides.
constexpr int kFrameRoom = 16;

} // namespace

// ------------------------------------------------------------------ window

namespace {

QPushButton* Button(QWidget* parent, const char* name, const QString& caption, const QString& hint)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    if (!hint.isEmpty())
        b->setToolTip(hint);
    return b;
}

// The edit of a label field, named after its key ("VShiftEdit"), with its
// caption and default text.
QLineEdit* MillimetreEdit(QWidget* parent, QGridLayout* grid, int row, const TLabelField& field)
{
    auto* edit = new QLineEdit(TLabelSettings().*field.Text, parent);
    edit->setObjectName(QLatin1String(field.Key) + QStringLiteral("Edit"));
    grid->addWidget(new QLabel(QLatin1String(field.Caption), parent), row, 0);
    grid->addWidget(edit, row, 1);
    return edit;
}

const QString kPrinterSection = QStringLiteral("Printer");

// The database label: its text is the whole nickname (the window connects
// by it), of which it shows what fits, its start and its end (the server
// and the database); the tooltip holds the whole name. It asks for the room
// of the whole name, but needs no more than "Click to select database"
// takes, so a long name never holds the window wider than that.
class TNameLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override
    {
        QSize hint = QLabel::minimumSizeHint();
        hint.setWidth(std::min(hint.width(), hint.width() - TextWidth(text()) +
                                                 TextWidth(TServers::SelectionText(QString()))));
        return hint;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        GuardedPaint([this] {
            QPainter p(this);
            drawFrame(&p);
            const QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
            style()->drawItemText(&p, r, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                                  isEnabled(), fontMetrics().elidedText(text(), Qt::ElideMiddle, r.width()),
                                  foregroundRole());
        });
    }

private:
    int TextWidth(const QString& text) const
    {
        return fontMetrics().boundingRect(QRect(0, 0, 4000, 4000), int(alignment()), text).width();
    }
};

// A label field's text in the settings; its default when there is none or
// when no label printer can use the stored one, which why then explains.
QString StoredLabelField(const TLabelField& field, QString& why)
{
    const QString fallback = TLabelSettings().*field.Text;
    const QString text =
        MainIni ? MainIni->ReadString(kPrinterSection, QLatin1String(field.Key), fallback) : fallback;
    why = LabelFieldProblem(field, text);
    return why.isEmpty() ? text : fallback;
}

} // namespace

TProtocol::TProtocol(TMysqlSabrevo& db, QWidget* parent)
    : QMainWindow(parent), fLogic(db), fPrinter(std::make_unique<QPrinter>(QPrinter::HighResolution))
{
    setObjectName(QStringLiteral("Protocol"));
    RegisterOrvantaHelp();
    setWindowTitle(QStringLiteral("Protocol 1.2"));
    resize(420, 640);

    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);

    // Header: database, user, experiment.
    Panel1 = new QWidget(central);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* header = new QGridLayout(Panel1);
    QFont captionFont;
    captionFont.setPixelSize(16);
    QFont bigFont;
    bigFont.setPixelSize(21);
    const auto caption = [&](const char* name, const char* text, int row) {
        auto* l = new QLabel(QString::fromLatin1(text), Panel1);
        l->setObjectName(QString::fromLatin1(name));
        l->setFont(captionFont);
        header->addWidget(l, row, 0);
    };
    caption("Label1", "DATABASE", 0);
    caption("Label3", "USER", 1);
    caption("Label2", "EXPERIMENT", 2);
    DBLabel = new TNameLabel(QStringLiteral("Click to select database"), Panel1);
    DBLabel->setObjectName(QStringLiteral("DBLabel"));
    DBLabel->setFont(bigFont);
    DBLabel->setAutoFillBackground(true);
    DBLabel->setStyleSheet(QStringLiteral("background-color: yellow; color: black;"));
    DBLabel->setCursor(Qt::PointingHandCursor);
    DBLabel->installEventFilter(this);
    User = new QComboBox(Panel1);
    User->setObjectName(QStringLiteral("User"));
    User->setEditable(true);
    User->setFont(bigFont);
    User->setEditText(QStringLiteral("User"));
    Experiment = new QComboBox(Panel1);
    Experiment->setObjectName(QStringLiteral("Experiment"));
    Experiment->setEditable(true);
    Experiment->setFont(bigFont);
    Experiment->setEditText(QStringLiteral("Experiment"));
    HelpBtn = Button(Panel1, "HelpBtn", QStringLiteral("?"),
                     QStringLiteral("Open the User Manual. F1 opens the page for what is under the mouse"));
    header->addWidget(DBLabel, 0, 1);
    header->addWidget(User, 1, 1);
    header->addWidget(Experiment, 2, 1);
    header->addWidget(HelpBtn, 0, 2, 3, 1);
    header->setColumnStretch(1, 1);
    layout->addWidget(Panel1);

    // The plate list.
    plates = new QTableWidget(0, 1, central);
    plates->setObjectName(QStringLiteral("plates"));
    plates->horizontalHeader()->hide();
    plates->verticalHeader()->hide();
    plates->horizontalHeader()->setStretchLastSection(true);
    plates->verticalHeader()->setDefaultSectionSize(24);
    plates->setEditTriggers(QAbstractItemView::NoEditTriggers);
    plates->setSelectionBehavior(QAbstractItemView::SelectRows);
    plates->viewport()->installEventFilter(this);
    layout->addWidget(plates, 1);

    // Label-printer settings, hidden at start.
    pnlSettings = new QWidget(central);
    pnlSettings->setObjectName(QStringLiteral("pnlSettings"));
    auto* settings = new QGridLayout(pnlSettings);
    for (int i = 0; i < kLabelFieldCount; ++i)
        LabelEdits[i] = MillimetreEdit(pnlSettings, settings, i, kLabelFields[i]);
    twoD = new QCheckBox(QStringLiteral("2D barcode"), pnlSettings);
    twoD->setObjectName(QStringLiteral("twoD"));
    twoD->setFont(bigFont);
    btnPrinterSetup = Button(pnlSettings, "btnPrinterSetup", QStringLiteral("Printer Setup"), QString());
    DataBasebtn = Button(pnlSettings, "DataBasebtn", QStringLiteral("Database Setup"), QString());
    CloseSettingsbtn = Button(pnlSettings, "CloseSettingsbtn", QStringLiteral("Close"), QStringLiteral("Close the settings"));
    settings->addWidget(twoD, 4, 0, 1, 2);
    settings->addWidget(btnPrinterSetup, 0, 2);
    settings->addWidget(DataBasebtn, 1, 2);
    settings->addWidget(CloseSettingsbtn, 3, 2);
    pnlSettings->hide();
    layout->addWidget(pnlSettings);

    // The command buttons.
    BottomPanel = new QWidget(central);
    BottomPanel->setObjectName(QStringLiteral("BottomPanel"));
    auto* bottom = new QHBoxLayout(BottomPanel);
    Settingbtn = Button(BottomPanel, "Settingbtn", QStringLiteral("Settings"), QStringLiteral("Label printer settings"));
    btnPrint = Button(BottomPanel, "btnPrint", QStringLiteral("Print"), QStringLiteral("Print the label of the selected plate"));
    PrintAllbtn = Button(BottomPanel, "PrintAllbtn", QStringLiteral("Print All"), QStringLiteral("Print the labels of all the plates"));
    AddBtn = Button(BottomPanel, "AddBtn", QStringLiteral("+"), QStringLiteral("Add a plate to the experiment"));
    MinusBtn = Button(BottomPanel, "MinusBtn", QStringLiteral("-"),
                      QStringLiteral("Remove the selected plate, if it has not been scanned"));
    QFont plusFont;
    plusFont.setPixelSize(48);
    AddBtn->setFont(plusFont);
    MinusBtn->setFont(plusFont);
    for (QPushButton* b : {Settingbtn, btnPrint, PrintAllbtn, AddBtn, MinusBtn})
        bottom->addWidget(b);
    layout->addWidget(BottomPanel);

    // Each edit is written to the settings file as it changes, unless no
    // label printer can use its value; that is said when the edit is left.
    for (int i = 0; i < kLabelFieldCount; ++i) {
        const TLabelField& field = kLabelFields[i];
        connect(LabelEdits[i], &QLineEdit::textEdited, this, [&field](const QString& text) {
            Guarded([&] {
                if (MainIni && LabelFieldProblem(field, text).isEmpty())
                    MainIni->WriteString(kPrinterSection, QLatin1String(field.Key), text);
            });
        });
        connect(LabelEdits[i], &QLineEdit::editingFinished, this, [this, i] { Guarded([&] { LabelFieldFinished(i); }); });
    }
    connect(twoD, &QCheckBox::clicked, this, [this] {
        Guarded([&] {
            if (MainIni)
                MainIni->WriteBool(QStringLiteral("Settings"), QStringLiteral("twoD"), twoD->isChecked());
        });
    });
    connect(Settingbtn, &QPushButton::clicked, this, [this] { pnlSettings->setVisible(!pnlSettings->isVisible()); });
    connect(CloseSettingsbtn, &QPushButton::clicked, pnlSettings, &QWidget::hide);
    connect(btnPrinterSetup, &QPushButton::clicked, this, GuardedSlot(this, &TProtocol::btnPrinterSetupClick));
    connect(DataBasebtn, &QPushButton::clicked, this, GuardedSlot(this, &TProtocol::DataBasebtnClick));
    connect(HelpBtn, &QPushButton::clicked, this, [] { Guarded([] { ShowManual(); }); });
    // The selectors follow what the user does: a text typed is looked up as
    // it is typed, without a box in the middle of the typing; an item chosen
    // from the list, also the one shown, reads its lists again.
    for (int i = 0; i < 2; ++i) {
        QComboBox* box = Selector(i);
        // A name typed is no item of the list until the database holds it.
        box->setInsertPolicy(QComboBox::NoInsert);
        for (QObject* o : {static_cast<QObject*>(box), static_cast<QObject*>(box->view()),
                           static_cast<QObject*>(box->view()->viewport())})
            o->installEventFilter(this);
        connect(box->lineEdit(), &QLineEdit::textEdited, this, [this, i] { fInput[i].Typed = true; });
        connect(box, &QComboBox::currentTextChanged, this, [this, i] {
            if (!fFilling)
                Guarded([this, i] { SelectorChange(i); });
        });
        connect(box, &QComboBox::activated, this, [this, i] {
            // The item shown chosen again changes no text: it is read here.
            if (!std::exchange(fInput[i].Read, false))
                Guarded([this, i] { SelectorChange(i); });
        });
        connect(box->lineEdit(), &QLineEdit::editingFinished, this, [this, i] {
            fInput[i].Typed = false;
            Guarded([this] { TypingFinished(); });
        });
    }
    // The grid and the selectors show the logic's lists whenever they change.
    connect(&fLogic, &TProtocolLogic::ListsChanged, this, &TProtocol::ShowLists);
    connect(&fLogic, &TProtocolLogic::PlatesChanged, this, &TProtocol::ShowPlates);
    connect(AddBtn, &QPushButton::clicked, this, GuardedSlot(this, &TProtocol::AddbtnClick));
    connect(MinusBtn, &QPushButton::clicked, this, GuardedSlot(this, &TProtocol::MinusBtnClick));
    connect(btnPrint, &QPushButton::clicked, this, GuardedSlot(this, &TProtocol::btnPrintClick));
    connect(PrintAllbtn, &QPushButton::clicked, this, GuardedSlot(this, &TProtocol::PrintAllbtnClick));

    // The dialogs this window opens; each save of the plate dialog refreshes it.
    fPlateDlg = std::make_unique<TSavePlateDlg>(db);
    connect(fPlateDlg.get(), &TSavePlateDlg::PlateSaved, this, GuardedSlot(this, &TProtocol::PlateSaved));
    fDatabaseForm = std::make_unique<TSQLMenuForm>();
    fManager = std::make_unique<TManager>();

    ShowDatabase(Servers ? Servers->Selected() : QString());
    if (Servers)
        connect(Servers.get(), &TServers::SelectedChanged, this,
                [this](const QString& nick) { Guarded([&] { ShowDatabase(nick); }); });
    Guarded([this] {
        TakeTexts();
        fLogic.Refresh();
        ShowProblem();
    });
    if (Barcode)
        connect(Barcode.get(), &TBarcode::Scanned, this,
                [this](const QString& code) { Guarded([&] { BarcodeScanned(code); }); });
}

TProtocol::~TProtocol()
{
    // The base class closes the window after this window's members are gone:
    // the focus leaving a selector or a label field then must reach nothing.
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
}

void TProtocol::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    if (!fShown) {
        fShown = true;
        FormShow();
    }
}

void TProtocol::FormShow()
{
    if (!MainIni)
        return;
    // A stored value no label printer can use gives way to the default,
    // in the file too, and the user is told which.
    QStringList refused;
    for (int i = 0; i < kLabelFieldCount; ++i) {
        QString why;
        const QString text = StoredLabelField(kLabelFields[i], why);
        if (!why.isEmpty()) {
            refused << QStringLiteral("%1 in the settings: %2 mm is used.").arg(why, text);
            MainIni->WriteString(kPrinterSection, QLatin1String(kLabelFields[i].Key), text);
        }
        LabelEdits[i]->setText(text);
    }
    // Said once the window is up, not from inside its showing.
    if (!refused.isEmpty())
        QMetaObject::invokeMethod(
            this, [text = refused.join(QLatin1Char('\n'))] { Guarded([&] { ShowMessage(text); }); },
            Qt::QueuedConnection);
    twoD->setChecked(MainIni->ReadBool(QStringLiteral("Settings"), QStringLiteral("twoD"), twoD->isChecked()));
    const QString printer = MainIni->ReadString(QStringLiteral("Settings"), QStringLiteral("Printer"), QString());
    if (!printer.isEmpty() && QPrinterInfo::availablePrinterNames().contains(printer))
        fPrinter->setPrinterName(printer);
}

void TProtocol::closeEvent(QCloseEvent* e)
{
    // Only the main window may end the program.
    if (Protocol && Protocol.get() != this) {
        e->ignore();
        resize(120, height());
        return;
    }
    QMainWindow::closeEvent(e);
}

TPlateDragObj::TPlateDragObj(const QString& plateName, const QString& barcode)
    : PlateName(plateName), Barcode(barcode)
{
    setText(plateName);
}

QPixmap TPlateDragObj::GetDragImages() const
{
    const QFont font;
    const QFontMetrics fm(font);
    QPixmap pixmap(std::max(1, fm.horizontalAdvance(PlateName)), std::max(1, fm.height()));
    pixmap.fill(Qt::white);
    QPainter p(&pixmap);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(0, fm.ascent(), PlateName);
    return pixmap;
}

void TProtocol::platesStartDrag()
{
    const int row = plates->currentRow();
    auto* drag = new QDrag(plates);
    auto data = std::make_unique<TPlateDragObj>(SelectedName(), SelectedBarcode());
    if (row >= 0 && row < fLogic.names.size()) {
        drag->setPixmap(data->GetDragImages());
        drag->setHotSpot(QPoint(0, 0));
    }
    drag->setMimeData(data.release());
    drag->exec(Qt::CopyAction);
}

bool TProtocol::eventFilter(QObject* watched, QEvent* e)
{
    for (int i = 0; i < 2; ++i) {
        QComboBox* box = Selector(i);
        if (watched != box && watched != box->view() && watched != box->view()->viewport())
            continue;
        // A press starts an input of its own: a choice, or a key typed, whose
        // text changes come until its key is let go.
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::MouseButtonPress) {
            fInput[i] = TInput();
        } else if (e->type() == QEvent::KeyRelease) {
            fInput[i].Typed = false;
        }
        return false;
    }
    if (watched == plates->viewport()) {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
            fDragStart = static_cast<QMouseEvent*>(e)->position().toPoint();
            break;
        case QEvent::MouseMove: {
            // A drag begins once the mouse has moved 10 pixels.
            const auto* m = static_cast<QMouseEvent*>(e);
            if ((m->buttons() & Qt::LeftButton) && fDragStart.x() >= 0 &&
                (m->position().toPoint() - fDragStart).manhattanLength() >= 10) {
                fDragStart = QPoint(-1, -1);
                Guarded([this] { platesStartDrag(); });
                return true;
            }
            break;
        }
        case QEvent::MouseButtonDblClick:
            if (QWidget* active = QApplication::activeWindow())
                QCoreApplication::postEvent(active, new TGridDblClickEvent(plates->currentRow(), plates->currentColumn()));
            break;
        default:
            break;
        }
        return false;
    }
    if (watched == DBLabel && e->type() == QEvent::MouseButtonRelease) {
        Guarded([this] { DBLabelClick(); });
        return true;
    }
    return QMainWindow::eventFilter(watched, e);
}

bool TProtocol::DBLabelClick()
{
    // A selection the label does not show, because it no longer names a
    // database of the list, is offered by its name: the window says that it
    // is not in the list.
    const QString current = DBLabel->text() == TServers::SelectionText(QString()) && Servers ? Servers->Selected()
                                                                                            : DBLabel->text();
    const std::optional<QString> nick = fDatabaseForm->Execute(current, true);
    if (!nick)
        return false;
    ShowDatabase(*nick);
    // Another database: its users and its plates, never the old ones.
    TakeTexts();
    fLogic.ChooseDatabase(DBLabel->text());
    ShowProblem();
    return true;
}

void TProtocol::ShowDatabase(const QString& nick)
{
    // A nickname the registry cannot resolve (its host's short name lost with
    // "hosts.txt", its login forgotten elsewhere) chooses no database: nothing
    // can be listed from it.
    QString host, port, user, password, database;
    const bool known = Servers && Servers->GetParameters(nick, host, port, user, password, database);
    DBLabel->setText(TServers::SelectionText(known ? nick : QString()));
    DBLabel->setToolTip(DBLabel->text());
    // Wide enough for the whole name where the screen has the room; a
    // frame not known yet (the window is hidden) is given some room.
    const QScreen* shown = screen();
    if (!shown)
        return;
    // The label's new hint reaches the window's through the layouts between
    // them, which would take it on only at the next turn of the event loop.
    for (QWidget* w = DBLabel->parentWidget(); w && w != this; w = w->parentWidget())
        if (QLayout* l = w->layout())
            l->activate();
    const QRect room = shown->availableGeometry();
    const int frame = isVisible() ? frameGeometry().width() - width() : kFrameRoom;
    const int wanted = std::min(sizeHint().width(), room.width() - frame);
    if (wanted <= width())
        return;
    // The window grows to the right: it moves left by as much as it would
    // pass the screen's edge, but no more than it grows and not past the
    // screen's left edge.
    const int growth = wanted - width();
    const int past = frameGeometry().right() + growth - room.right();
    const int shift = std::min({past, growth, pos().x() - room.left()});
    if (isVisible() && shift > 0)
        move(pos().x() - shift, pos().y());
    resize(wanted, height());
}

void TProtocol::ShowProblem()
{
    if (!fLogic.Problem.isEmpty())
        ShowErrorBox(fLogic.Problem);
}

void TProtocol::DataBasebtnClick() { fManager->Execute(); }

void TProtocol::WMBarcode()
{
    if (!Barcode)
        return;
    const QString& code = Barcode->Code;
    SetCurrentBarcode(code);
    // A scan the grid cannot show is said, without a box that would stop the
    // next scan and without moving the window's controls.
    if (!code.isEmpty() && !fLogic.barcodes.contains(code))
        QToolTip::showText(plates->mapToGlobal(QPoint(8, 8)),
                           code == fScanned && !fScanProblem.isEmpty()
                               ? QStringLiteral("Barcode %1 could not be looked up.\n%2").arg(code, fScanProblem)
                               : QStringLiteral("Barcode %1 was not found in the database").arg(code),
                           plates, QRect(), 15000);
    else
        QToolTip::hideText();
}

bool TProtocol::event(QEvent* e)
{
    if (e->type() == TBarcode::kBarcodeEvent) {
        Guarded([this] { WMBarcode(); });
        return true;
    }
    return QMainWindow::event(e);
}

void TProtocol::ShowLists()
{
    fFilling = true;
    // The user may be typing in the box: its items are replaced only when the
    // list changed, and a text that stays keeps its cursor and the selection
    // that completes it.
    const auto fill = [](QComboBox* box, const TIdNameList& list, const QString& text) {
        QLineEdit* edit = box->lineEdit();
        const QString before = edit->text();
        const int cursor = edit->cursorPosition(), from = edit->selectionStart(),
                  selected = static_cast<int>(edit->selectedText().size());
        bool same = box->count() == list.size();
        for (int i = 0; same && i < box->count(); ++i)
            same = box->itemText(i) == list[i].Name && box->itemData(i).toInt() == list[i].Id;
        if (!same) {
            box->clear();
            for (const TIdName& item : list)
                box->addItem(item.Name, item.Id);
        }
        if (const int index = box->findText(text); index != box->currentIndex())
            box->setCurrentIndex(index);
        if (edit->text() != text)
            box->setEditText(text);
        if (text != before)
            return;
        if (from < 0) {
            edit->setCursorPosition(cursor);
        } else if (cursor == from) {
            edit->setCursorPosition(from + selected);
            edit->cursorBackward(true, selected);
        } else {
            edit->setSelection(from, selected);
        }
    };
    fill(User, fLogic.Users, fLogic.UserText);
    fill(Experiment, fLogic.Experiments, fLogic.ExperimentText);
    fFilling = false;
}

void TProtocol::ShowPlates()
{
    plates->setRowCount(static_cast<int>(fLogic.names.size()));
    for (int i = 0; i < fLogic.names.size(); ++i) {
        auto* item = new QTableWidgetItem(QLatin1Char(' ') + fLogic.names[i]);
        // The row keeps the plate it shows: commands act on what the user sees.
        item->setData(kNameRole, fLogic.names[i]);
        item->setData(kBarcodeRole, fLogic.barcodes[i]);
        item->setBackground(RowColor(i));
        item->setForeground(Qt::black);
        plates->setItem(i, 0, item);
    }
    plates->clearSelection();
    plates->setCurrentCell(-1, -1);
}

QColor TProtocol::RowColor(int row) const
{
    if (row < 0 || row >= fLogic.names.size())
        return Qt::white;
    const QString& barcode = fLogic.barcodes[row];
    const QString& name = fLogic.names[row];
    if (!fCurrentBarcode.isEmpty() ? fCurrentBarcode == barcode : (!CurrentName.isEmpty() && CurrentName == name))
        return QColor(255, 255, 0);
    if (!CurrentBarcode1.isEmpty() ? CurrentBarcode1 == barcode : (!CurrentName1.isEmpty() && CurrentName1 == name))
        return QColor(0, 255, 255);
    return Qt::white;
}

void TProtocol::SetCurrentBarcode(const QString& code)
{
    fCurrentBarcode = code;
    for (int i = 0; i < plates->rowCount(); ++i)
        if (QTableWidgetItem* item = plates->item(i, 0))
            item->setBackground(RowColor(i));
    const qsizetype row = fLogic.barcodes.indexOf(code);
    if (row >= 0) {
        // A scan that switched the list arrives before the view has laid the
        // new rows out: its scroll range would still be the old list's.
        plates->doItemsLayout();
        plates->scrollToItem(plates->item(static_cast<int>(row), 0));
    }
}

void TProtocol::LabelFieldFinished(int i)
{
    const QString why = LabelFieldProblem(kLabelFields[i], LabelEdits[i]->text());
    if (why.isEmpty())
        return;
    // Put back first: the box takes the focus, which finishes the edit again.
    QString ignored;
    LabelEdits[i]->setText(StoredLabelField(kLabelFields[i], ignored));
    ShowMessage(why);
}

void TProtocol::TakeTexts()
{
    fLogic.Nick = DBLabel->text();
    fLogic.UserText = User->currentText();
    fLogic.ExperimentText = Experiment->currentText();
}

void TProtocol::FillUsers()
{
    TakeTexts();
    fLogic.FillUsers();
    ShowProblem();
}

void TProtocol::UserChange()
{
    TakeTexts();
    fLogic.UserChange();
    ShowProblem();
}

void TProtocol::ExperimentChange()
{
    TakeTexts();
    fLogic.ExperimentChange();
    ShowProblem();
}

QComboBox* TProtocol::Selector(int box) const { return box == 0 ? User : Experiment; }

void TProtocol::SelectorChange(int box)
{
    fInput[box].Read = true;
    if (!fInput[box].Typed)
        return box == 0 ? UserChange() : ExperimentChange();
    TakeTexts();
    fLogic.Typed(box == 0);
}

void TProtocol::TypingFinished()
{
    // Said once the typing is over, after the event that ended it (a box in
    // the middle of a change of focus would take it again).
    if (const QString problem = fLogic.EndTyping(); !problem.isEmpty())
        QMetaObject::invokeMethod(
            this, [problem] { Guarded([&] { ShowErrorBox(problem); }); }, Qt::QueuedConnection);
}

void TProtocol::BarcodeScanned(const QString& code)
{
    fLogic.Nick = DBLabel->text();
    fLogic.BarcodeScanned(code);
    // Said when the scan's message reaches this window.
    fScanned = code;
    fScanProblem = fLogic.Problem;
}

void TProtocol::AddbtnClick()
{
    // "+": the plate dialog in planning mode with this window's user and experiment.
    TPlate plate;
    if (MainIni)
        fPlateDlg->Execute(DBLabel->text(), &plate, *MainIni, dmProtocol, User->currentText(),
                           Experiment->currentText());
}

void TProtocol::PlateSaved()
{
    TakeTexts();
    fLogic.Refresh();
    ShowProblem();
    if (plates->rowCount() > 0)
        plates->scrollToBottom();
}

void TProtocol::MinusBtnClick()
{
    TakeTexts();
    QString message;
    const TProtocolLogic::TRemoveResult result = fLogic.RemovePlate(SelectedBarcode(), SelectedName(), message);
    if (result == TProtocolLogic::TRemoveResult::Refused)
        ShowErrorBox(message);
    else if (!message.isEmpty())
        ShowMessage(message);
}

QString TProtocol::SelectedName() const
{
    const QTableWidgetItem* item = plates->item(plates->currentRow(), 0);
    return item ? item->data(kNameRole).toString() : QString();
}

QString TProtocol::SelectedBarcode() const
{
    const QTableWidgetItem* item = plates->item(plates->currentRow(), 0);
    return item ? item->data(kBarcodeRole).toString() : QString();
}

TLabelSettings TProtocol::LabelSettings() const
{
    TLabelSettings s;
    for (int i = 0; i < kLabelFieldCount; ++i)
        s.*kLabelFields[i].Text = LabelEdits[i]->text();
    s.TwoD = twoD->isChecked();
    s.Font = btnPrint->font();
    return s;
}

bool TProtocol::PrintLabels(const QStringList& codes, const QStringList& plateNames)
{
    QString error;
    if (::PrintLabels(*fPrinter, LabelSettings(), codes, plateNames, Experiment->currentText(), User->currentText(),
                      error))
        return true;
    // A job the printer refused leaves the printer object active for good:
    // it would ignore every setting and fail every later job.
    if (fPrinter->printerState() != QPrinter::Idle) {
        const QString name = fPrinter->printerName();
        error = name.isEmpty() ? QStringLiteral("There is no printer to print the labels on.")
                               : QStringLiteral("The printer \"%1\" cannot be opened.").arg(name);
        error += QStringLiteral("\nThe label printer is chosen with Settings, Printer Setup.");
        ResetPrinter();
    }
    ShowErrorBox(error);
    return false;
}

void TProtocol::ResetPrinter()
{
    auto fresh = std::make_unique<QPrinter>(QPrinter::HighResolution);
    const QString name = fPrinter->printerName();
    if (!name.isEmpty() && QPrinterInfo::availablePrinterNames().contains(name))
        fresh->setPrinterName(name);
    fresh->setPageLayout(fPrinter->pageLayout());
    fPrinter = std::move(fresh);
}

void TProtocol::btnPrintClick() { PrintLabels({SelectedBarcode()}, {SelectedName()}); }

void TProtocol::PrintAllbtnClick() { PrintLabels(fLogic.barcodes, fLogic.names); }

void TProtocol::btnPrinterSetupClick()
{
    QPrintDialog dialog(fPrinter.get(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (MainIni && QPrinterInfo::availablePrinterNames().contains(fPrinter->printerName()))
        MainIni->WriteString(QStringLiteral("Settings"), QStringLiteral("Printer"), fPrinter->printerName());
}

#pragma once
// Whether a window shows its texts whole in the font its widgets have: the
// room each label, button, check box, line edit and combo box leaves its
// text, and a grid each cell's, measured with the widget's own font and
// style.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QWidget>

// The room a line edit leaves its text: its contents less the text margins,
// the two pixels QLineEdit keeps on either side and the cursor.
inline int TextRoom(const QLineEdit& e)
{
    const QMargins m = e.textMargins();
    return e.contentsRect().width() - m.left() - m.right() - 2 * 2 - 1;
}

inline bool ShowsWhole(const QLineEdit& e, const QString& text)
{
    return e.fontMetrics().horizontalAdvance(text) <= TextRoom(e);
}

// The text a widget shows with its mnemonic marks taken out ("&&" shows
// one "&").
inline QString ShownText(QString text)
{
    text.replace(QLatin1String("&&"), QLatin1String("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// The room a widget leaves its text and that text; a negative room for a
// widget that is not checked (hidden, wrapped or rich text, a password).
struct TTextRoom {
    int Room = -1;
    int Needed = 0;
    QString Text;
};

inline TTextRoom RoomOf(const QWidget& w)
{
    TTextRoom r;
    const QFontMetrics fm = w.fontMetrics();
    const QStyle* style = w.style();
    if (const auto* label = qobject_cast<const QLabel*>(&w)) {
        if (label->wordWrap() || label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text()))
            return r;
        r.Text = label->buddy() ? ShownText(label->text()) : label->text();
        r.Room = label->contentsRect().width() - 2 * label->margin() - std::max(label->indent(), 0);
    } else if (const auto* check = qobject_cast<const QCheckBox*>(&w)) {
        r.Text = ShownText(check->text());
        r.Room = check->width() - style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &w) -
                 style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, &w);
    } else if (const auto* button = qobject_cast<const QPushButton*>(&w)) {
        r.Text = ShownText(button->text());
        r.Room = button->width() - style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &w) -
                 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &w);
    } else if (const auto* edit = qobject_cast<const QLineEdit*>(&w)) {
        if (edit->echoMode() != QLineEdit::Normal)
            return r;
        r.Text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
        r.Room = TextRoom(*edit);
    } else if (const auto* combo = qobject_cast<const QComboBox*>(&w)) {
        if (combo->isEditable())
            return r; // its line edit is checked
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.frame = combo->hasFrame();
        opt.editable = false;
        r.Text = combo->currentText();
        r.Room = style->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo).width() - 2;
    } else {
        return r;
    }
    r.Needed = fm.horizontalAdvance(r.Text);
    return r;
}

// "name: text (needs N, has M)" for every widget of window, shown with it,
// whose text is wider than the room it has.
inline QStringList ClippedTexts(const QWidget& window)
{
    QStringList clipped;
    for (const QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&window))
            continue;
        const TTextRoom r = RoomOf(*w);
        if (r.Room >= 0 && !r.Text.isEmpty() && r.Needed > r.Room)
            clipped << QStringLiteral("%1: %2 (needs %3, has %4)")
                           .arg(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                          : w->objectName(),
                                r.Text)
                           .arg(r.Needed)
                           .arg(r.Room);
    }
    return clipped;
}

// "row,column: text (needs N, has M)" for every cell of grid whose text is
// wider than the part of its column that the viewport shows, as the grid is
// scrolled now; the room is measured as the item delegate draws: the cell
// less the focus-frame margin and one pixel on either side.
inline QStringList ClippedCells(const QTableWidget& grid)
{
    QStringList clipped;
    const QFontMetrics fm = grid.fontMetrics();
    const int margin = grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1;
    const int viewport = grid.viewport()->width();
    for (int c = 0; c < grid.columnCount(); ++c) {
        if (grid.isColumnHidden(c))
            continue;
        const int left = grid.columnViewportPosition(c);
        const int room = std::min(left + grid.columnWidth(c), viewport) - std::max(left, 0) - 2 * margin;
        for (int r = 0; r < grid.rowCount(); ++r) {
            const QTableWidgetItem* item = grid.item(r, c);
            if (!item || item->text().isEmpty())
                continue;
            const int needed = fm.horizontalAdvance(item->text());
            if (needed > room)
                clipped << QStringLiteral("%1,%2: %3 (needs %4, has %5)")
                               .arg(r)
                               .arg(c)
                               .arg(item->text())
                               .arg(needed)
                               .arg(std::max(room, 0));
        }
    }
    return clipped;
}

// "row: text (needs N, has M)" for every item of list whose text, with its
// check box, is wider than the part of the item's row that the viewport
// shows, as the list is scrolled now; the need is what the list's delegate
// asks for the item.
inline QStringList ClippedItems(const QListWidget& list)
{
    QStringList clipped;
    QStyleOptionViewItem opt;
    opt.initFrom(list.viewport());
    opt.font = list.font();
    opt.fontMetrics = list.fontMetrics();
    opt.decorationSize = list.iconSize();
    const int viewport = list.viewport()->width();
    for (int r = 0; r < list.count(); ++r) {
        const QListWidgetItem* item = list.item(r);
        if (item->isHidden() || item->text().isEmpty())
            continue;
        const QModelIndex index = list.model()->index(r, 0);
        const QRect rect = list.visualItemRect(item);
        const int room = std::min(rect.left() + rect.width(), viewport) - std::max(rect.left(), 0);
        const int needed = list.itemDelegateForIndex(index)->sizeHint(opt, index).width();
        if (needed > room)
            clipped << QStringLiteral("%1: %2 (needs %3, has %4)")
                           .arg(r)
                           .arg(item->text())
                           .arg(needed)
                           .arg(std::max(room, 0));
    }
    return clipped;
}

#include "components/ColorBox.h"

#include "runtime/Guard.h"

#include <QColorDialog>
#include <QPixmap>
#include <QSignalBlocker>

namespace {

struct TNamedColor {
    TColor Color;
    const char* Name;
};

// 0x00BBGGRR.
constexpr TNamedColor kColors[] = {
    {0x000000, "Black"},     {0x000080, "Maroon"},  {0x008000, "Green"},   {0x008080, "Olive"},
    {0x800000, "Navy"},      {0x800080, "Purple"},  {0x808000, "Teal"},    {0x808080, "Gray"},
    {0xC0C0C0, "Silver"},    {0x0000FF, "Red"},     {0x00FF00, "Lime"},    {0x00FFFF, "Yellow"},
    {0xFF0000, "Blue"},      {0xFF00FF, "Fuchsia"}, {0xFFFF00, "Aqua"},    {0xFFFFFF, "White"},
    {0xC0DCC0, "Money Green"}, {0xF0CAA6, "Sky Blue"}, {0xF0FBFF, "Cream"}, {0xA4A0A0, "Medium Gray"},
};

QIcon Swatch(TColor Color)
{
    QPixmap pm(16, 12);
    pm.fill(ColorToQColor(Color));
    return QIcon(pm);
}

} // namespace

TColorBox::TColorBox(QWidget* parent) : QComboBox(parent)
{
    for (const TNamedColor& c : kColors)
        addItem(Swatch(c.Color), QString::fromLatin1(c.Name), QVariant::fromValue<uint>(c.Color));
    addItem(QStringLiteral("Custom..."));
    setCurrentIndex(0);
    ChooseColor = [this](TColor Initial) -> std::optional<TColor> {
        const QColor c = QColorDialog::getColor(ColorToQColor(Initial), this);
        if (!c.isValid())
            return std::nullopt;
        return QColorToColor(c);
    };
    connect(this, &QComboBox::currentIndexChanged, this, [this](int i) { Guarded([&] { IndexChanged(i); }); });
}

int TColorBox::CustomSlot()
{
    if (fSlot < 0) {
        fSlot = CustomItem();
        insertItem(fSlot, QStringLiteral("Custom"));
    }
    return fSlot;
}

void TColorBox::SetSelected(TColor Color)
{
    Color &= 0xFFFFFF;
    int i = findData(QVariant::fromValue<uint>(Color));
    if (i < 0) {
        i = CustomSlot();
        setItemData(i, QVariant::fromValue<uint>(Color));
        setItemIcon(i, Swatch(Color));
    }
    const bool changed = Color != fSelected;
    fSelected = Color;
    {
        const QSignalBlocker quiet(this);
        setCurrentIndex(i);
    }
    if (changed)
        emit Changed();
}

void TColorBox::IndexChanged(int Index)
{
    if (Index == CustomItem()) {
        // Back to the colour shown until a new one is chosen.
        const TColor before = fSelected;
        SetSelected(before);
        if (ChooseColor)
            if (const std::optional<TColor> c = ChooseColor(before))
                SetSelected(*c);
        return;
    }
    if (Index < 0)
        return;
    const TColor c = itemData(Index).toUInt();
    if (c == fSelected)
        return;
    fSelected = c;
    emit Changed();
}

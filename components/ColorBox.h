#pragma once
// A drop-down list of colours with their names: the sixteen standard colours,
// four extended ones, one entry for a colour of no name, and "Custom...",
// which asks for any colour. Changed is emitted when the user picks another
// colour and when SetSelected changes it.
#include "runtime/Colors.h"

#include <QComboBox>

#include <functional>
#include <optional>

class TColorBox : public QComboBox {
    Q_OBJECT
public:
    explicit TColorBox(QWidget* parent = nullptr);

    TColor Selected() const { return fSelected; }
    // A colour of no name goes into the entry for such a colour.
    void SetSelected(TColor Color);

    // Asks for a colour, starting from the one given; empty when cancelled.
    // Replaceable.
    std::function<std::optional<TColor>(TColor Initial)> ChooseColor;

signals:
    void Changed();

private:
    void IndexChanged(int Index);
    int CustomSlot();
    int CustomItem() const { return count() - 1; }

    TColor fSelected = 0;
    int fSlot = -1;
};

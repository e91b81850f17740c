#pragma once
// Where a window that is hidden and shown again comes back: where the user
// last saw it. The place is taken while the window is still shown, as the
// place of its client area, and given back as that, so the window manager
// puts the same frame around it at the same place. A frame position read
// once the window manager has begun taking the frame away, or given to
// QWidget::move, which guesses the frame of a hidden window, is off by the
// title bar at times (on a busy machine more often): the window would walk
// down the screen one opening at a time.
#include <QPoint>

#include <optional>

class QWidget;

class TWindowPlace {
public:
    // Called by the window's setVisible before the base class's: a shown
    // window about to hide leaves its place here; a hidden one about to
    // show goes back to the place it left.
    void Follow(QWidget& Window, bool Visible);
    // The next showing puts the client area's top-left corner at Point,
    // wherever the window was left.
    void PutAt(const QPoint& Point) { fLeft = Point; }

private:
    std::optional<QPoint> fLeft;
};

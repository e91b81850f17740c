#include "runtime/WindowPlace.h"

#include <QRect>
#include <QWidget>

void TWindowPlace::Follow(QWidget& Window, bool Visible)
{
    if (Visible == Window.isVisible())
        return;
    if (!Visible)
        fLeft = Window.geometry().topLeft();
    else if (fLeft)
        Window.setGeometry(QRect(*fLeft, Window.size()));
}

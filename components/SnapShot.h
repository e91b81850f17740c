#pragma once
// The snapshot window: a picture of a chart in a small window of its own
// that stays on top until the user closes it ("Snap").
#include <QImage>
#include <QWidget>

class QLabel;

class TSnapForm : public QWidget {
public:
    // A window of its own even with a parent (which owns it); freed when
    // closed.
    explicit TSnapForm(QWidget* parent = nullptr);

    // Shows Picture at its own size with the window's client area at
    // ScreenTopLeft.
    void ShowPicture(const QImage& Picture, QPoint ScreenTopLeft);

private:
    QLabel* Box;
};

/*
 * Shows a picture in a small window of its own that stays above others, with one label filling it.
 */
#include "components/SnapShot.h"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

TSnapForm::TSnapForm(QWidget* parent) : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("SnapForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Snap"));
    Box = new QLabel(this);
    Box->setObjectName(QStringLiteral("Box"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Box);
    resize(592, 398);
}

void TSnapForm::ShowPicture(const QImage& Picture, QPoint ScreenTopLeft)
{
    Box->setPixmap(QPixmap::fromImage(Picture));
    // The layout has no margins, so the label covers the window and the picture shows unscaled.
    resize(Picture.size());
    move(ScreenTopLeft);
    show();
}

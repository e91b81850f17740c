#pragma once
// Windows bitmap files of 32 bits per pixel, written by the program itself
// (Qt's writer gives 24 bits): the 14-byte file header, a 40-byte
// BITMAPINFOHEADER (BI_RGB, no palette, no resolution), then the rows from
// the bottom up, each pixel as blue, green, red and a fourth byte of 0.
#include "runtime/Result.h"

#include <QByteArray>
#include <QImage>
#include <QString>

// The file's bytes; empty for a null image or one too large for the
// format's 32-bit sizes.
QByteArray Bmp32Bytes(const QImage& Image);
// Written whole to a temporary file and renamed into place.
TStatus SaveBmp32(const QImage& Image, const QString& FileName);

#pragma once
// Conversions between images and byte matrices, palette images, the
// pseudo-colour palette, fitted drawing and grey thumbnails.
//
// An 8-bit image is QImage::Format_Indexed8 (or Grayscale8), a 24-bit one
// Format_RGB888 (or BGR888). Colour images of any other layout (Qt decodes
// colour PNG, JPEG and BMP files as 32-bit) read as 24-bit ones. A 0 x 0
// QImage carries no format or palette, which is why the palette makers take
// an optional size.
#include "runtime/Colors.h"
#include "runtime/matrices.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <array>

using TColorTable256 = std::array<TColor, 256>;

// The 256-colour pseudo-colour palette: entry 0 black, entry i the rainbow
// colour of i on 0..255. Filled at start-up (InitializeUtils), and on first use.
void InitializePseudoColorPalette();
const TColorTable256& PseudoColorPalette();

// An 8-bit image whose palette ramps from black to Color (entry i =
// round(R * i / 255), ...), filled with entry 255.
QImage CreatePaletteBitmap(TColor Color, int Width = 0, int Height = 0);
// True for colour images of every layout: red, green and blue channels of
// any depth, with or without alpha. Palette, grey and alpha-only images are
// not colour.
bool IsColorBitmap(const QImage& Bitmap);
// Rows x columns bytes: 8-bit pixels copied, colour pixels the rounded mean
// of their three 8-bit colour bytes (alpha ignored), other formats zeros.
TByteMatrix BitmapToByteMatrix(const QImage& Bitmap);
// A grey palette image of Width x Height filled row by row from Data.
QImage BytesToBitmap(const uint8_t* Data, int Width, int Height);
// Resizes Bitmap to M (columns from row 0) and fills it: 24-bit as grey
// pixels, 8-bit bytes copied (palette kept), any other format becomes
// 32-bit grey. An empty matrix leaves Bitmap untouched.
void ByteMatrixToBitmap(const TByteMatrix& M, QImage& Bitmap);
// As ByteMatrixToBitmap, but 24-bit pixels take the colour Colors[byte].
void ByteMatrixToColorBitmap(const TByteMatrix& M, QImage& Bitmap, const TColorTable256& Colors);
QImage ByteMatrixToGreyBitmap(const TByteMatrix& M);
// A non-empty M is rescaled to 0..255 first.
QImage DoubleMatrixToGreyBitmap(const TDoubleMatrix& M);
// A 24-bit image of Bitmap's grey values through the pseudo-colour palette.
QImage PseudoColorBitmap(const QImage& Bitmap);

// Scale and rectangle at which Source fits into Target with its aspect
// kept: Mode 0 centred, Mode 1 top-left. Rect is (0, 0, 0, 0) with scale 1
// when either size is empty.
double FitScale(const QSize& Source, const QSize& Target, int Mode, TRect& Rect);
// Draws Source fitted into Target with white margins; a cross-hair at
// (CrossX, CrossY) and a yellow mark at (MarkX, MarkY) of Source when those
// are not (0, 0). Returns the scale; Rect receives the drawn rectangle.
double StretchFit(const QImage& Source, QImage& Target, int Mode, double CrossX = 0, double CrossY = 0,
                  TRect* Rect = nullptr, double MarkX = 0, double MarkY = 0);
// A full-width and a full-height line through (X, Y), inverting the pixels
// (white XOR); the crossing pixel is inverted twice.
void DrawCrossHair(QImage& Bitmap, int X, int Y);
// A Size x Size grey palette image with Bitmap fitted in (white when Bitmap is null).
QImage SquareThumbnail(const QImage& Bitmap, int Size);
// The square thumbnail as a grey-scale JPEG of quality 75.
QByteArray JpegThumbnail(const QImage& Bitmap, int Size);

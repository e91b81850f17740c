#pragma once
// A plate as a folder of ordinary files that other tools read (one PNG per
// colony, coordinate tables, a metadata ini, the plate photograph), and a
// plate rebuilt from such a folder. Every file is written to a temporary
// file and renamed.
#include "platedata/ZentaroClasses.h"
#include "runtime/DateTime.h"
#include "runtime/NumberText.h"
#include "runtime/UiDelegate.h"

#include <QLocale>
#include <QString>

#include <memory>

// Writes the plate folder. Without OneDir, files of an earlier export in the
// folder are deleted only after ui's user agreed (the silent delegate never
// agrees); false when the user refused (nothing is written). File errors
// throw Exception.
bool ExportToDir(TPlate& Plate, const QString& path, bool ApplyFilters, bool CheckedOnly, bool Colorify, int Halfs,
                 bool binary, bool OneDir, bool CutCorners, TUiDelegate& ui = TUiDelegate::Silent());

// A new plate from an image folder: its "Plate.db" (unless ignoreDB) or its
// colony PNGs, "*SCV.txt" tables and photograph. Null when path is not a
// folder or a colony PNG lacks the "bDCM" chunk (ui is told "Wrong File
// Format !").
std::unique_ptr<TPlate> ImportFromDir(const QString& path, bool ignoreDB, TUiDelegate& ui = TUiDelegate::Silent());

// --- the file texts, also used by the tests ---

// The acquisition table of a colony; numbers always with ".".
QString HistoryCsvText(const THistory& History);
// "SCV.txt": numbers with fs's decimal separator. Colonies whose flag is
// off in the export are left out by the caller's CheckedOnly.
QString ScvText(const TPlate& Plate, bool CheckedOnly, const TFormatSettings& fs);
// "ColonyXY.csv": the same fields, always with ".".
QString ColonyXYText(const TPlate& Plate, bool CheckedOnly);

// Date-time text of the user's locale (a four-digit year, seconds shown).
QString DateTimeText(TDateTime Value, const QLocale& Locale = QLocale::system());
// Reads the locale text, also without seconds, and the ISO forms
// ("2010-06-22 14:45", "2010-06-22T14:45:00"), so values written under
// another locale stay readable. False when the text is none of them.
bool TextToDateTime(const QString& Text, TDateTime& Value, const QLocale& Locale = QLocale::system());

// Writes text (local 8-bit) to fileName, whole or not at all; throws
// Exception "Cannot create file ..." / "Cannot write file ...".
void WriteTextFile(const QString& fileName, const QString& text);

#pragma once
// Number text of the system. Numbers for people follow the user's locale
// through an explicit format value; numbers in SQL always use ".".
#include <QChar>
#include <QString>

struct TFormatSettings {
    QChar DecimalSeparator = QLatin1Char('.');
    QChar ThousandSeparator = QLatin1Char(',');

    static TFormatSettings Invariant() { return {}; }
    // The separators of the user's locale (QLocale::system()).
    static TFormatSettings User();
};

// General decimal text with up to 15 significant digits: trailing zeros
// dropped, no decimal point for whole values, exponent form ("1.5E20",
// "1E-6") below 0.00001 or beyond 15 integer digits; "NAN", "INF", "-INF".
QString GeneralFloatText(double x, const TFormatSettings& fs);

// Fixed-point text with Digits decimals and fs's separator ("1234.50").
QString FixedText(double x, int Digits, const TFormatSettings& fs);

// Parses a decimal number written with fs's separator (or "."); false when
// the text is not a number.
bool ParseFloat(const QString& text, const TFormatSettings& fs, double& value);

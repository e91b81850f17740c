#include "runtime/NumberText.h"

#include <QLocale>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

TFormatSettings TFormatSettings::User()
{
    const QLocale loc = QLocale::system();
    TFormatSettings fs;
    const QString dec = loc.decimalPoint();
    const QString grp = loc.groupSeparator();
    if (dec.size() == 1)
        fs.DecimalSeparator = dec.at(0);
    if (grp.size() == 1)
        fs.ThousandSeparator = grp.at(0);
    return fs;
}

QString GeneralFloatText(double x, const TFormatSettings& fs)
{
    constexpr int kPrecision = 15;
    if (std::isnan(x))
        return QStringLiteral("NAN");
    if (std::isinf(x))
        return x > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    if (x == 0)
        return QStringLiteral("0");

    // to_chars is locale-independent and correctly rounded.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, kPrecision - 1);
    std::string s(buf, res.ptr);
    const bool negative = s[0] == '-';
    if (negative)
        s.erase(0, 1);
    const size_t ePos = s.find('e');
    const int exponent = std::atoi(s.c_str() + ePos + 1);
    std::string digits = s.substr(0, 1) + s.substr(2, ePos - 2);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    QString out;
    if (negative)
        out += QLatin1Char('-');
    if (exponent >= kPrecision || exponent < -5) {
        out += QLatin1Char(digits[0]);
        if (digits.size() > 1) {
            out += fs.DecimalSeparator;
            out += QString::fromLatin1(digits.c_str() + 1);
        }
        out += QLatin1Char('E');
        out += QString::number(exponent);
        return out;
    }
    if (exponent < 0) {
        out += QLatin1Char('0');
        out += fs.DecimalSeparator;
        out += QString(-exponent - 1, QLatin1Char('0'));
        out += QString::fromLatin1(digits.c_str());
        return out;
    }
    const size_t intDigits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= intDigits) {
        out += QString::fromLatin1(digits.c_str());
        out += QString(intDigits - digits.size(), QLatin1Char('0'));
    } else {
        out += QString::fromLatin1(digits.c_str(), intDigits);
        out += fs.DecimalSeparator;
        out += QString::fromLatin1(digits.c_str() + intDigits);
    }
    return out;
}

bool ParseFloat(const QString& text, const TFormatSettings& fs, double& value)
{
    QString t = text.trimmed();
    if (fs.DecimalSeparator != QLatin1Char('.'))
        t.replace(fs.DecimalSeparator, QLatin1Char('.'));
    const QByteArray a = t.toLatin1();
    if (a.isEmpty())
        return false;
    const char* first = a.constData();
    if (*first == '+')
        ++first;
    double v = 0;
    const auto res = std::from_chars(first, a.constData() + a.size(), v);
    if (res.ec != std::errc() || res.ptr != a.constData() + a.size())
        return false;
    value = v;
    return true;
}

QString FixedText(double x, int Digits, const TFormatSettings& fs)
{
    QString s = QString::number(x, 'f', Digits);
    if (fs.DecimalSeparator != QLatin1Char('.'))
        s.replace(QLatin1Char('.'), fs.DecimalSeparator);
    return s;
}

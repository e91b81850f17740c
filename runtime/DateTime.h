#pragma once
// Date-times are days since 1899-12-30 as a double, the fraction being the
// time of day (local time).
#include <QDateTime>

using TDateTime = double;

TDateTime DateTimeFromQt(const QDateTime& dt);
QDateTime DateTimeToQt(TDateTime value);
TDateTime Now();

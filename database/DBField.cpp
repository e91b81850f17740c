#include "database/DBField.h"

#include "runtime/AnsiCodec.h"

TFieldType FieldTypeOf(int mysqlType)
{
    switch (mysqlType) {
    case 0: // DECIMAL
    case 1: // TINY
    case 2: // SHORT
    case 3: // LONG
    case 4: // FLOAT
    case 5: // DOUBLE
    case 8: // LONGLONG
    case 9: // INT24
    case 246: // NEWDECIMAL
        return ftNumeric;
    case 12: // DATETIME
        return ftDate;
    default:
        return ftString;
    }
}

int TFieldList::GetFieldIndex(const QByteArray& aName) const
{
    const QString name = FromAnsi(aName);
    for (int i = 0; i < Count(); ++i)
        if (Items[static_cast<size_t>(i)].FieldName.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

#pragma once
// Column descriptions of a result set.
#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

enum TFieldType { ftNone, ftString, ftNumeric, ftDate };

// Formats one value of a column for display.
using TFormatFunc = std::function<QString(const QByteArray&)>;

// The field kind of a MySQL column type number.
TFieldType FieldTypeOf(int mysqlType);

class TField {
public:
    TField(const QString& aName, TFieldType aType) : FieldName(aName), FieldType(aType) {}

    QString FieldName;
    TFieldType FieldType = ftNone;
    TFormatFunc FormatFunc;
};

class TFieldList {
public:
    void Clear() { Items.clear(); }
    void Add(const QString& aName, TFieldType aType) { Items.emplace_back(aName, aType); }
    int Count() const { return static_cast<int>(Items.size()); }
    const TField& operator[](int i) const { return Items[static_cast<size_t>(i)]; }
    TField& operator[](int i) { return Items[static_cast<size_t>(i)]; }

    // Index of the first field named aName, ignoring case; -1 when none.
    int GetFieldIndex(const QByteArray& aName) const;

    std::vector<TField> Items;
};

#pragma once
// Lists that refuse duplicates: strings (optionally ignoring case), Int32
// values and Double values.
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <vector>

// A string list (each line with an optional object) that adds a string only
// when no line equals it: exactly, or ignoring case when CaseIndifferent is
// set. Look-ups and sorting are case-sensitive exactly when CaseIndifferent
// is off. When Sorted, lines are kept in order and added at their place.
class TUniqueList {
public:
    explicit TUniqueList(bool aCaseIndifferent = false);

    // -1 when S is present (nothing added); else the index of the new line.
    int Add(const QString& S);
    int AddObject(const QString& S, const QVariant& AObject);
    void AddStrings(const TUniqueList& Strings);
    void AddStrings(const QStringList& Strings);

    bool CaseIndifferent() const { return FCaseIndifferent; }
    // Switching it on for a non-empty list collapses lines that differ only
    // in case into the first one.
    void SetCaseIndifferent(bool Value);
    bool CaseSensitive() const { return !FCaseIndifferent; }
    bool Sorted() const { return FSorted; }
    void SetSorted(bool Value);

    int Count() const { return static_cast<int>(FLines.size()); }
    // Throw Exception for an index out of range.
    const QString& Strings(int i) const;
    const QVariant& Objects(int i) const;
    const QString& operator[](int i) const { return Strings(i); }
    // Index of S compared with the list's case sensitivity, or -1.
    int IndexOf(const QString& S) const;
    void Delete(int i);
    void Clear();
    QStringList ToStringList() const;

private:
    struct TLine {
        QString Text;
        QVariant Object;
    };
    bool Present(const QString& S) const;
    void Sort();
    void CheckIndex(int i) const;

    std::vector<TLine> FLines;
    bool FCaseIndifferent = false;
    bool FSorted = false;
};

// A list of Int32 values, each at most once.
class TUniqueIntList {
public:
    // The index of Value when present, else the index of the appended Value.
    int Add(int32_t Value);
    int IndexOf(int32_t Value) const;
    int Count() const { return static_cast<int>(FItems.size()); }
    int32_t operator[](int i) const;
    void Clear() { FItems.clear(); }

private:
    std::vector<int32_t> FItems;
};

// A list of Double values, each at most once (exact comparison, so every
// NaN is added).
class TUniqueDoubleList {
public:
    void Add(double d);
    int Count() const { return fcount; }
    double Items(int i) const;

private:
    std::vector<double> v; // the capacity, grown by 10
    int fcount = 0;
};

// Adds the name of every name=value line of Source to List.
void AddUniqueNames(TUniqueList& List, const QStringList& Source);

/*
 * Implements the duplicate-refusing lists on plain vectors, each searched linearly, so an add
 * costs time in proportion to the list's length. In the string list every insertion goes through
 * AddObject, which tests for a duplicate first and then picks the place; the case and sort
 * settings steer both steps. Changing a setting therefore rebuilds or re-sorts the lines already
 * held, since later insertions rely on their order.
 */
#include "runtime/UniqueLists.h"

#include "runtime/Exception.h"

#include <algorithm>

namespace {

[[noreturn]] void IndexError(int i)
{
    throw Exception("List index out of bounds (" + std::to_string(i) + ")");
}

} // namespace

TUniqueList::TUniqueList(bool aCaseIndifferent) : FCaseIndifferent(aCaseIndifferent) {}

bool TUniqueList::Present(const QString& S) const
{
    if (FCaseIndifferent) {
        const QString upper = S.toUpper();
        return std::any_of(FLines.begin(), FLines.end(), [&](const TLine& l) { return l.Text.toUpper() == upper; });
    }
    return std::any_of(FLines.begin(), FLines.end(), [&](const TLine& l) { return l.Text == S; });
}

int TUniqueList::Add(const QString& S) { return AddObject(S, QVariant()); }

// A refused duplicate also leaves the object of the line already there unchanged.
int TUniqueList::AddObject(const QString& S, const QVariant& AObject)
{
    if (Present(S))
        return -1;
    size_t at = FLines.size();
    if (FSorted) {
        const Qt::CaseSensitivity cs = CaseSensitive() ? Qt::CaseSensitive : Qt::CaseInsensitive;
        // The binary search needs lines already ordered under the same case rule. With "a" and "c"
        // held, "b" goes in at 1 and "c" moves to 2, so indexes kept by a caller can go stale.
        at = static_cast<size_t>(std::upper_bound(FLines.begin(), FLines.end(), S, [cs](const QString& s, const TLine& l) {
                                     return QString::compare(s, l.Text, cs) < 0;
                                 }) - FLines.begin());
    }
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(at), TLine{S, AObject});
    return static_cast<int>(at);
}

void TUniqueList::AddStrings(const TUniqueList& Strings)
{
    // A copy first: Strings may be this list.
    const std::vector<TLine> lines = Strings.FLines;
    for (const TLine& l : lines)
        AddObject(l.Text, l.Object);
}

void TUniqueList::AddStrings(const QStringList& Strings)
{
    for (const QString& s : Strings)
        AddObject(s, QVariant());
}

void TUniqueList::SetCaseIndifferent(bool Value)
{
    const bool switchedOn = Value && !FCaseIndifferent;
    FCaseIndifferent = Value;
    if (switchedOn && !FLines.empty()) {
        // Lines are taken out and added again one by one, so the duplicate test runs under the new
        // rule: "Ab", "AB", "c" becomes "Ab", "c", and the object of "AB" goes with it.
        const std::vector<TLine> lines = std::move(FLines);
        FLines.clear();
        for (const TLine& l : lines)
            AddObject(l.Text, l.Object);
    } else if (FSorted) {
        // The case rule is part of the sort order, so a sorted list has to be put in order again.
        Sort();
    }
}

void TUniqueList::SetSorted(bool Value)
{
    if (Value && !FSorted) {
        FSorted = true;
        Sort();
    }
    // Switching sorting off keeps the present order; only later lines are appended at the end.
    FSorted = Value;
}

void TUniqueList::Sort()
{
    const Qt::CaseSensitivity cs = CaseSensitive() ? Qt::CaseSensitive : Qt::CaseInsensitive;
    std::stable_sort(FLines.begin(), FLines.end(),
                     [cs](const TLine& a, const TLine& b) { return QString::compare(a.Text, b.Text, cs) < 0; });
}

void TUniqueList::CheckIndex(int i) const
{
    if (i < 0 || i >= Count())
        IndexError(i);
}

const QString& TUniqueList::Strings(int i) const
{
    CheckIndex(i);
    return FLines[static_cast<size_t>(i)].Text;
}

const QVariant& TUniqueList::Objects(int i) const
{
    CheckIndex(i);
    return FLines[static_cast<size_t>(i)].Object;
}

int TUniqueList::IndexOf(const QString& S) const
{
    const Qt::CaseSensitivity cs = CaseSensitive() ? Qt::CaseSensitive : Qt::CaseInsensitive;
    for (size_t i = 0; i < FLines.size(); ++i)
        if (QString::compare(FLines[i].Text, S, cs) == 0)
            return static_cast<int>(i);
    return -1;
}

void TUniqueList::Delete(int i)
{
    CheckIndex(i);
    FLines.erase(FLines.begin() + i);
}

void TUniqueList::Clear() { FLines.clear(); }

QStringList TUniqueList::ToStringList() const
{
    QStringList r;
    r.reserve(Count());
    for (const TLine& l : FLines)
        r << l.Text;
    return r;
}

int TUniqueIntList::IndexOf(int32_t Value) const
{
    const auto it = std::find(FItems.begin(), FItems.end(), Value);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

int TUniqueIntList::Add(int32_t Value)
{
    const int i = IndexOf(Value);
    if (i >= 0)
        return i;
    FItems.push_back(Value);
    return Count() - 1;
}

int32_t TUniqueIntList::operator[](int i) const
{
    if (i < 0 || i >= Count())
        IndexError(i);
    return FItems[static_cast<size_t>(i)];
}

// The vector's size is the capacity and fcount the number of values in use. The search stops at
// fcount, so the 0.0 filler behind it never counts as a duplicate of an added 0.0.
void TUniqueDoubleList::Add(double d)
{
    for (int i = 0; i < fcount; ++i)
        if (v[static_cast<size_t>(i)] == d)
            return;
    if (fcount >= static_cast<int>(v.size()))
        v.resize(v.size() + 10, 0.0);
    v[static_cast<size_t>(fcount++)] = d;
}

double TUniqueDoubleList::Items(int i) const
{
    if (i < 0 || i >= fcount)
        IndexError(i);
    return v[static_cast<size_t>(i)];
}

void AddUniqueNames(TUniqueList& List, const QStringList& Source)
{
    // Only the part before the first "=" counts: "a=b=c" adds "a", "=x" adds an empty name, and a
    // line without "=" is skipped.
    for (const QString& line : Source) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0)
            List.Add(line.left(eq));
    }
}

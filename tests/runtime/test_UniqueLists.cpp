/*
 * Pins down how the lists that refuse duplicates behave: strings with optional case folding and
 * sorting, both of which can be switched on later, and integers and doubles. A repeated string
 * makes Add() return -1, while a repeated integer returns the index it already has.
 */
#include "runtime/Exception.h"
#include "runtime/UniqueLists.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(UniqueLists, CaseIndifferentRefusesCaseVariants)
{
    TUniqueList ci(true);
    EXPECT_EQ(ci.Add("ABC"), 0);
    EXPECT_EQ(ci.Add("abc"), -1);
    EXPECT_EQ(ci.Add("AbC"), -1);
    EXPECT_EQ(ci.Count(), 1);
    EXPECT_FALSE(ci.CaseSensitive());
    EXPECT_EQ(ci.IndexOf("abc"), 0);

    TUniqueList cs(false);
    EXPECT_EQ(cs.Add("ABC"), 0);
    EXPECT_EQ(cs.Add("abc"), 1);
    EXPECT_EQ(cs.Add("abc"), -1);
    EXPECT_TRUE(cs.CaseSensitive());
    EXPECT_EQ(cs.IndexOf("Abc"), -1);

    // Switching on collapses case variants into the first, objects kept.
    TUniqueList l(false);
    l.AddObject("Host", 1);
    l.AddObject("host", 2);
    l.AddObject("other", 3);
    l.AddObject("HOST", 4);
    l.SetCaseIndifferent(true);
    EXPECT_EQ(l.ToStringList(), (QStringList{"Host", "other"}));
    EXPECT_EQ(l.Objects(0).toInt(), 1);
    // "other" moved from index 2 to 1 and took its object along.
    EXPECT_EQ(l.Objects(1).toInt(), 3);
    EXPECT_THROW(l.Strings(2), Exception);
}

TEST(UniqueLists, SortedListsInsertInOrder)
{
    TUniqueList hosts(true);
    hosts.SetSorted(true);
    for (const char* h : {"zeta", "Alpha", "beta", "ALPHA", "Gamma"})
        hosts.Add(h);
    EXPECT_EQ(hosts.ToStringList(), (QStringList{"Alpha", "beta", "Gamma", "zeta"}));

    TUniqueList later;
    later.AddStrings(QStringList{"c", "a", "b", "a"});
    EXPECT_EQ(later.ToStringList(), (QStringList{"c", "a", "b"}));
    later.SetSorted(true);
    EXPECT_EQ(later.ToStringList(), (QStringList{"a", "b", "c"}));
    // Add() returns the place where the string was inserted: a, b, bb, c.
    EXPECT_EQ(later.Add("bb"), 2);

    TUniqueList copy;
    copy.Add("b");
    copy.AddStrings(later);
    EXPECT_EQ(copy.ToStringList(), (QStringList{"b", "a", "bb", "c"}));
    // Adding a list to itself must neither grow it nor loop without end.
    copy.AddStrings(copy);
    EXPECT_EQ(copy.Count(), 4);
}

TEST(UniqueLists, AddUniqueNames)
{
    TUniqueList l(true);
    AddUniqueNames(l, {"user=pw", "USER=other", "admin=", "novalue", "=x"});
    // The name is the text before "=". "novalue" has none and is skipped, while "=x" gives an
    // empty name, which is kept.
    EXPECT_EQ(l.ToStringList(), (QStringList{"user", "admin", ""}));
}

TEST(UniqueLists, IntAndDoubleLists)
{
    TUniqueIntList ints;
    EXPECT_EQ(ints.Add(5), 0);
    EXPECT_EQ(ints.Add(7), 1);
    EXPECT_EQ(ints.Add(5), 0);
    EXPECT_EQ(ints.Count(), 2);
    EXPECT_EQ(ints[1], 7);

    TUniqueDoubleList d;
    // i % 12 * 0.5 gives only 12 different values, 0 to 5.5, in 25 calls.
    for (int i = 0; i < 25; ++i)
        d.Add(i % 12 * 0.5);
    EXPECT_EQ(d.Count(), 12);
    EXPECT_EQ(d.Items(11), 5.5);
    d.Add(NAN);
    d.Add(NAN);
    // NaN is not equal even to itself, so both are added: 12 + 2 = 14.
    EXPECT_EQ(d.Count(), 14);
    d.Add(-0.0); // equals 0
    EXPECT_EQ(d.Count(), 14);
    EXPECT_THROW(d.Items(14), Exception);
}

} // namespace

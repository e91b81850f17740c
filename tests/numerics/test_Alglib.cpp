#include "numerics/Alglib.h"

#include <gtest/gtest.h>

#include <set>

namespace {
TDoubleMatrix TwoGroups()
{
    return {{0, 0}, {10, 10}, {0.1, 0}, {10, 10.1}, {0, 0.1}, {10.1, 10}};
}
} // namespace

TEST(KMeansClusters, SeparatesGroupsAndRepeatsWithItsSeed)
{
    const auto a = KMeansClusters(TwoGroups(), 2, 3, 11);
    ASSERT_TRUE(a);
    const TIntArray& x = *a;
    EXPECT_NE(x[0], x[1]);
    EXPECT_EQ(x, (TIntArray{x[0], x[1], x[0], x[1], x[0], x[1]}));
    EXPECT_EQ(KMeansClusters(TwoGroups(), 2, 3, 11), a);
    // One cluster per row still assigns every row.
    const auto each = KMeansClusters(TwoGroups(), 6, 1, 1);
    ASSERT_TRUE(each);
    EXPECT_EQ(std::set<int32_t>(each->begin(), each->end()).size(), 6u);
}

TEST(KMeansClusters, NoAssignmentForImpossibleRequests)
{
    struct Case {
        const char* name;
        TDoubleMatrix rows;
        int k, restarts;
    };
    const Case cases[] = {
        {"more clusters than rows", TwoGroups(), 7, 1},
        {"no cluster", TwoGroups(), 0, 1},
        {"no run", TwoGroups(), 2, 0},
        {"no rows", {}, 1, 1},
        {"empty first row", {{}, {1}}, 1, 1},
        {"short row", {{1, 2}, {1}}, 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(KMeansClusters(c.rows, c.k, c.restarts, 1)) << c.name;
    EXPECT_EQ(KMeansClusters({{5, 5}}, 1, 1, 1), TIntArray{0});
}

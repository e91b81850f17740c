#include "numerics/BlasCore.h"
#include "numerics/LibCBLAS.h"

#include "runtime/Exception.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {
const QString OpenBlas = QStringLiteral("libopenblas.so.0");
const QString Missing = QStringLiteral("libnosuchblas.so.9");

using TDdot = double (*)(int, const double*, int, const double*, int);

// Every test leaves the binding unloaded.
class LibCBLASTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        while (CBLASReferenceCount() > 0)
            UnloadCBLAS();
        FinalizeLibCBLAS();
    }
};
} // namespace

TEST(LibCBLASTable, HoldsEveryEntryOnce)
{
    const std::set<std::string> names(CBLASEntryNames.begin(), CBLASEntryNames.end());
    EXPECT_EQ(names.size(), size_t(CBLASEntryCount));
    EXPECT_STREQ(CBLASEntryNames[0], "openblas_set_num_threads");
    EXPECT_STREQ(CBLASEntryNames[5], "cblas_sdsdot");
    EXPECT_STREQ(CBLASEntryNames[146], "cblas_zher2k");
    EXPECT_STREQ(CBLASEntryNames[148], "LAPACKE_sgetri");
}

TEST_F(LibCBLASTest, BindsThePresentLibrary)
{
    InitializeLibCBLAS();
    ASSERT_TRUE(CBLASLoaded());
    EXPECT_EQ(CBLASLibraryName(), OpenBlas);
    int bound = 0;
    for (int i = 0; i < CBLASEntryCount; ++i)
        bound += CBLASEntry(i) != nullptr;
    // Every CBLAS routine and the openblas_ calls; this build has no LAPACKE.
    EXPECT_GE(bound, CBLASEntryCount - 2);
    EXPECT_NE(CBLASEntry("openblas_get_num_threads"), nullptr);

    const auto ddot = CBLASRoutine<TDdot>("cblas_ddot");
    ASSERT_NE(ddot, nullptr);
    const double x[] = {1, 2, 3}, y[] = {4, -5, 6};
    EXPECT_EQ(ddot(3, x, 1, y, 1), 12);

    FinalizeLibCBLAS();
    EXPECT_FALSE(CBLASLoaded());
    EXPECT_EQ(CBLASEntry("cblas_ddot"), nullptr);
    EXPECT_TRUE(CBLASLibraryName().isEmpty());
}

TEST_F(LibCBLASTest, ReferenceCounted)
{
    LoadCBLAS(OpenBlas);
    LoadCBLAS(OpenBlas);
    EXPECT_EQ(CBLASReferenceCount(), 2);
    UnloadCBLAS();
    EXPECT_TRUE(CBLASLoaded());
    EXPECT_NE(CBLASEntry("cblas_dgemm"), nullptr);

    // Another library while bound: refused, and the count is untouched.
    try {
        LoadCBLAS(Missing);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "LibCBLAS already loaded from a different DLL");
    }
    EXPECT_EQ(CBLASReferenceCount(), 1);

    UnloadCBLAS();
    EXPECT_FALSE(CBLASLoaded());
    // An extra unload does not drive the count below zero.
    UnloadCBLAS();
    EXPECT_EQ(CBLASReferenceCount(), 0);
}

TEST_F(LibCBLASTest, MissingLibraryIsTolerated)
{
    EXPECT_NO_THROW(LoadCBLAS(Missing));
    EXPECT_FALSE(CBLASLoaded());
    for (int i = 0; i < CBLASEntryCount; ++i)
        EXPECT_EQ(CBLASEntry(i), nullptr) << CBLASEntryNames[i];
    EXPECT_NO_THROW(UnloadCBLAS());
}

TEST(BlasCore, BindsThePresentLibrary)
{
    ASSERT_TRUE(LoadBlasCore(OpenBlas));
    EXPECT_TRUE(LoadBlasCore(OpenBlas));
    const TBlasCore r = BlasCoreRoutines();
    ASSERT_NE(r.cblas_ddot, nullptr);
    ASSERT_NE(r.cblas_sdot, nullptr);
    ASSERT_NE(r.cblas_dgemv, nullptr);
    const double a[] = {1, 2, 3, 4}, x[] = {1, -1};
    double y[] = {0, 0};
    // Row-major (101), no transpose (111): y = A x.
    r.cblas_dgemv(101, 111, 2, 2, 1.0, a, 2, x, 1, 0.0, y, 1);
    EXPECT_EQ(y[0], -1);
    EXPECT_EQ(y[1], -1);
    const float fx[] = {1, 2}, fy[] = {3, 4};
    EXPECT_EQ(r.cblas_sdot(2, fx, 1, fy, 1), 11.0f);

    FinalizeBlasCore();
    EXPECT_EQ(BlasCoreRoutines().cblas_ddot, nullptr);
}

TEST(BlasCore, MissingLibraryIsTolerated)
{
    EXPECT_FALSE(LoadBlasCore(Missing));
    const TBlasCore r = BlasCoreRoutines();
    EXPECT_EQ(r.cblas_dgemm, nullptr);
    EXPECT_EQ(r.cblas_sgemv, nullptr);
    EXPECT_NO_THROW(FinalizeBlasCore());
    // Start-up with the real name still works afterwards.
    InitializeBlasCore();
    EXPECT_NE(BlasCoreRoutines().cblas_dgemm, nullptr);
    FinalizeBlasCore();
}

#include "analysis/LibSLIC.h"

#include "runtime/Prompt.h"
#include "support/ScopedRuntime.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>

namespace {
const QString Missing = QStringLiteral("libnosuchslic.so.9");
const QString StandIn = QStringLiteral(TEST_SLIC_LIBRARY);

std::vector<void*> Entries()
{
    const TSLICEntries e = SLICEntries();
    return {e.NewSLIC, e.DeleteSLICHandle, e.DoSuperpixelSegmentation_ForGivenStepSize,
            e.DoSuperpixelSegmentation_ForGivenK};
}

// A runtime with its log and scripted prompts; every test leaves the
// entry points unset.
class LibSLIC : public ::testing::Test {
protected:
    void SetUp() override { saved = SetPrompt(std::unique_ptr<TPrompt>(prompt = new TScriptedPrompt)); }
    void TearDown() override
    {
        FinalizeLibSLIC();
        SetPrompt(std::move(saved));
    }
    ScopedRuntime runtime;
    TScriptedPrompt* prompt = nullptr;
    std::unique_ptr<TPrompt> saved;
};
} // namespace

TEST_F(LibSLIC, AMissingLibraryLeavesTheEntriesUnsetQuietly)
{
    EXPECT_FALSE(LoadSLIC(Missing));
    EXPECT_EQ(Entries(), std::vector<void*>(4, nullptr));
    EXPECT_TRUE(prompt->History.empty());
    EXPECT_FALSE(ScopedRuntime::LogText().contains(QStringLiteral("ERROR")));
}

TEST_F(LibSLIC, TheLibraryFoundKeepsItsFourEntries)
{
    ASSERT_TRUE(LoadSLIC(StandIn));
    void* own = dlopen(TEST_SLIC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(Entries(), (std::vector<void*>{dlsym(own, "NewSLIC"), dlsym(own, "DeleteSLICHandle"),
                                             dlsym(own, "DoSuperpixelSegmentation_ForGivenStepSize"),
                                             dlsym(own, "DoSuperpixelSegmentation_ForGivenK")}));
    for (void* e : Entries())
        EXPECT_NE(e, nullptr);
    dlclose(own);

    // Shut-down forgets them; a later probe starts afresh.
    FinalizeLibSLIC();
    EXPECT_EQ(Entries(), std::vector<void*>(4, nullptr));
    EXPECT_FALSE(LoadSLIC(Missing));
    EXPECT_EQ(Entries(), std::vector<void*>(4, nullptr));
    EXPECT_TRUE(prompt->History.empty());
}

TEST_F(LibSLIC, ALibraryWithoutTheEntriesLeavesThemUnset)
{
    // Loads, but exports none of the four names.
    EXPECT_FALSE(LoadSLIC(QStringLiteral("libopenblas.so.0")));
    EXPECT_EQ(Entries(), std::vector<void*>(4, nullptr));
    EXPECT_TRUE(prompt->History.empty());
}

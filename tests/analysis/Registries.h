#pragma once
// The two feature registries with every built-in filter and extractor, for
// the tests that extract features.
#include "analysis/Registration.h"
#include "platedata/FeatureBase.h"

#include <QVariant>
#include <gtest/gtest.h>

#include <initializer_list>

class RegistriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitializeFeatureRegistries();
        InitializeExtractors();
    }
    void TearDown() override
    {
        FinalizeExtractors();
        FinalizeFeatureRegistries();
    }
};

// Checks the item id of list and gives it the parameter values in order.
inline void UseItem(TFeatureExtractorList& list, const char* id, std::initializer_list<QVariant> values)
{
    TFeatureExtractor* e = list.Extractor(QString::fromLatin1(id));
    ASSERT_NE(e, nullptr) << id;
    int n = 0;
    for (const QVariant& v : values)
        e->SetParValue(n++, v);
    e->Checked = true;
}

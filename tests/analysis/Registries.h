#pragma once
// The two feature registries with every built-in filter and extractor, for
// the tests that extract features.
#include "analysis/Registration.h"
#include "platedata/FeatureBase.h"

#include <QStringList>
#include <QVariant>
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>

// The registries with every built-in item while it lives.
class ScopedRegistries {
public:
    ScopedRegistries()
    {
        InitializeFeatureRegistries();
        InitializeExtractors();
    }
    ~ScopedRegistries()
    {
        FinalizeExtractors();
        FinalizeFeatureRegistries();
    }
    ScopedRegistries(const ScopedRegistries&) = delete;
    ScopedRegistries& operator=(const ScopedRegistries&) = delete;
};

class RegistriesTest : public ::testing::Test {
protected:
    void SetUp() override { fRegistries.emplace(); }
    void TearDown() override { fRegistries.reset(); }

private:
    std::optional<ScopedRegistries> fRegistries;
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

// All the two registries hold of their items, one line per item in list
// order: identifier, Index, Checked and every parameter value with its type.
inline std::string RegistryState()
{
    QStringList lines;
    for (const TFeatureExtractorList* list : {FilterRegistry.get(), ExtractorRegistry.get()})
        for (const auto& item : *list) {
            QString line = QStringLiteral("%1 %2 %3")
                               .arg(FeatureIDToText(item->FeatureID()))
                               .arg(item->Index)
                               .arg(item->Checked ? QStringLiteral("checked") : QStringLiteral("unchecked"));
            for (int n = 0; n < item->ParCount(); ++n) {
                const QVariant v = item->GetParValue(n);
                line += QStringLiteral(" %1=%2:%3")
                            .arg(item->ParName(n), VarText(v), QString::fromLatin1(v.metaType().name()));
            }
            lines.append(line);
        }
    return lines.join(QLatin1Char('\n')).toStdString();
}

// Sets the registries otherwise than SettingsModel (ModelFixtures.h) does:
// "STANDARD" checked alone of the filters; Haralick at distance 2 with 32
// levels and Zernike checked; the pixel correlation up to 10, unchecked.
inline void SetRegistriesOtherwise()
{
    UseItem(*FilterRegistry, "STANDARD", {50, 10, true});
    UseItem(*ExtractorRegistry, "Haralick", {2, 32});
    UseItem(*ExtractorRegistry, "Zernike ", {12});
    UseItem(*ExtractorRegistry, "GLCMCorr", {10, 1, 16});
    ExtractorRegistry->Extractor(QStringLiteral("GLCMCorr"))->Checked = false;
}

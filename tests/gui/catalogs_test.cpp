// The translations that ship beside the English catalog: each must give a
// text for every key, or the program shows the key itself, with the
// placeholders that the program fills in, or it formats the wrong values.
#include "tests/gui/pocatalog.h"

#include <gtest/gtest.h>

namespace {

using z2guitest::catalogSource;
using z2guitest::printfPlaceholders;
using z2guitest::readCatalog;

TEST(Catalogs, PlaceholdersAreFoundInOrder)
{
    EXPECT_EQ(printfPlaceholders("VPN_GIVENIP %s"), std::vector<std::string>{"%s"});
    EXPECT_EQ(printfPlaceholders("%d of %s, 100%% at %.2f"),
              (std::vector<std::string>{"%d", "%s", "%%", "%.2f"}));
    EXPECT_TRUE(printfPlaceholders("Details:").empty());
}

TEST(Catalogs, EnglishFillsThePlaceholdersOfEachKey)
{
    const auto english = readCatalog(catalogSource("en"));
    ASSERT_FALSE(english.empty());
    for (const auto& [key, entry] : english) {
        EXPECT_EQ(printfPlaceholders(entry.text), printfPlaceholders(key)) << key;
    }
}

TEST(Catalogs, EachLanguageTranslatesEveryEnglishKeyWithItsPlaceholders)
{
    const auto english = readCatalog(catalogSource("en"));
    ASSERT_FALSE(english.empty());
    for (const char* language : {"fr", "de", "es"}) {
        SCOPED_TRACE(language);
        const auto catalog = readCatalog(catalogSource(language));
        ASSERT_FALSE(catalog.empty()) << catalogSource(language);
        for (const auto& [key, reference] : english) {
            const auto found = catalog.find(key);
            if (found == catalog.end()) {
                ADD_FAILURE() << "no translation of " << key;
                continue;
            }
            EXPECT_FALSE(found->second.text.empty()) << key;
            EXPECT_FALSE(found->second.fuzzy) << key;
            EXPECT_EQ(printfPlaceholders(found->second.text), printfPlaceholders(reference.text)) << key;
        }
    }
}

}  // namespace

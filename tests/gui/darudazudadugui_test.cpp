/*
 * Checks free functions of the client program by their return values: the language for a lang
 * parameter, the switch for core dumps, the lock name made from a URL, and the conversions between
 * the two string types. The tests share no state and show no window.
 */
#include "apps/darudazudadu/gui/darudazudadugui.h"

#include <gtest/gtest.h>

namespace {

TEST(LanguageOfLangParameter, OnlyTheFourTwoLetterCodesInLowerCaseChooseALanguage)
{
    const struct {
        const char* lang;
        wxLanguage language;
    } cases[] = {
        {"fr", wxLANGUAGE_FRENCH}, {"en", wxLANGUAGE_ENGLISH}, {"de", wxLANGUAGE_GERMAN},
        {"es", wxLANGUAGE_SPANISH}, {"FR", wxLANGUAGE_DEFAULT}, {"En", wxLANGUAGE_DEFAULT},
        {"fra", wxLANGUAGE_DEFAULT}, {"e", wxLANGUAGE_DEFAULT}, {"", wxLANGUAGE_DEFAULT},
        {"it", wxLANGUAGE_DEFAULT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(languageOfLangParameter(c.lang), c.language) << "lang \"" << c.lang << "\"";
    }
    // The null string is checked apart, since the table's lang is a const char* and can hold the
    // empty string but not this constant.
    EXPECT_EQ(languageOfLangParameter(z2iveroded::String::null), wxLANGUAGE_DEFAULT);
}

TEST(CoreDumpsRequested, OneWithTrailingBlanksOnly)
{
    const struct {
        const char* value;
        bool requested;
    } cases[] = {
        {"1", true}, {"1  ", true}, {"1\t\n", true}, {" 1", false},
        {"", false}, {"0", false}, {"11", false}, {"true", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(coreDumpsRequested(c.value), c.requested) << "value \"" << c.value << "\"";
    }
}

TEST(InstanceLockName, Base64OfTheUrlDigestWithUnderscoresForSlashes)
{
    // SHA-1 of this URL encodes as "msenR0V/KAXF7MafEuXeBzpeGZA=".
    EXPECT_EQ(instanceLockName("https://gw.example/start?n=0"), "darudazudadu:msenR0V_KAXF7MafEuXeBzpeGZA=");
    // SHA-1 of "abc" is a9993e36...; its Base64 holds no slash.
    EXPECT_EQ(instanceLockName("abc"), "darudazudadu:qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
    // 13 characters of "darudazudadu:" and 28 of Base64 for a 20-byte digest; an empty URL is
    // hashed like another.
    EXPECT_EQ(instanceLockName("").length(), 41u);
    EXPECT_NE(instanceLockName("https://gw.example/start?n=0"), instanceLockName("https://gw.example/start?n=1"));
}

TEST(StringConversion, RoundTripsTheSystemEncodingAndOwnsItsBytes)
{
    // Outlives text, which dies at the inner brace: a conversion that merely borrowed the
    // wxString's buffer would leave this pointing at freed memory.
    z2iveroded::String converted;
    {
        const wxString text("https://gw.example/?lang=fr");
        converted = wxToP2pString(text);
    }
    EXPECT_EQ(std::string(converted.str(), converted.length()), "https://gw.example/?lang=fr");
    EXPECT_EQ(p2pToWxString(converted), "https://gw.example/?lang=fr");
    EXPECT_EQ(p2pToWxString(z2iveroded::String::null), "");
}

}  // namespace

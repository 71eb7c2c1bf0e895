/*
 * Runs a table of character set names, the C library's and the environment's, through
 * fallbackCharacterSet and compares each choice.
 */
#include "apps/darudazudadu/gui/textconversion.h"

#include <gtest/gtest.h>

namespace {

TEST(FallbackCharacterSet, TheCLibrarysOwnUnlessItIsAsciiThenTheEnvironmentsElseUtf8)
{
    // ANSI_X3.4-1968 is glibc's name for ASCII, so only the rows that have it as the library's set
    // depend on the environment's.
    const struct {
        const char* library;
        const char* environment;
        const char* chosen;
    } cases[] = {
        // Empty: the C library's own conversion.
        {"UTF-8", "ISO-8859-1", ""},
        {"ISO-8859-15", "UTF-8", ""},
        {"ANSI_X3.4-1968", "ISO-8859-1", "ISO-8859-1"},
        {"ANSI_X3.4-1968", "UTF-8", "UTF-8"},
        {"ANSI_X3.4-1968", "ANSI_X3.4-1968", "UTF-8"},
        // The environment names no installed locale.
        {"ANSI_X3.4-1968", "", "UTF-8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fallbackCharacterSet(c.library, c.environment), c.chosen)
            << c.library << " / \"" << c.environment << "\"";
    }
}

}  // namespace

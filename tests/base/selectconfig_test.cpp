/*
 * Checks the choice between poll() and select(): the SelectMethod value as a configuration word,
 * and SelectConfig, which decides what a new Selector1 is built on. Words go through an in-memory
 * keyed node in both directions. The configuration is shared by the whole process, so cases that
 * depend on its starting state report by exit code from a child process.
 */
#include "libs/base/net/selectconfig.h"

#include "libs/base/exception.h"
#include "libs/base/net/select.h"
#include "tests/support/keyeddocument.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <typeinfo>

namespace z2iveroded {
namespace {

using z2test::KeyedNode;
using z2test::KeyedReader;
using z2test::KeyedWriter;

// Loads one word over a given start value. In this interface write() fills the object from a
// reader and read() saves it to a writer. The start is a copy, so what comes back is either the
// parsed value or, for an unknown word, the start itself.
SelectMethod loaded(const std::string& word, SelectMethod start)
{
    KeyedNode node;
    node.text = word;
    KeyedReader reader(node);
    start.write(static_cast<IKeyReader&>(reader));
    return start;
}

TEST(SelectMethod, LoadsItsWordWithoutCase)
{
    const struct {
        const char* word;
        SelectMethod::Value value;
    } cases[] = {
        {"auto", SelectMethod::AUTO}, {"select", SelectMethod::SELECT}, {"poll", SelectMethod::POLL},
        {"POLL", SelectMethod::POLL}, {"Select", SelectMethod::SELECT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value, loaded(c.word, SelectMethod::AUTO)) << c.word;
    }
}

TEST(SelectMethod, AnUnknownWordIsLoggedAndLeavesTheValue)
{
    z2test::LogCapture capture;
    EXPECT_EQ(SelectMethod::SELECT, loaded("EPoll", SelectMethod::SELECT));
    EXPECT_EQ(std::vector<std::string>{"Bad config: EPoll"}, capture.texts("SelectMethod", "write"));
}

TEST(SelectMethod, StoresItsWordAndLoadsItBack)
{
    for (SelectMethod::Value value : {SelectMethod::AUTO, SelectMethod::SELECT, SelectMethod::POLL}) {
        KeyedNode node;
        KeyedWriter writer(node);
        SelectMethod(value).read(static_cast<IKeyWriter&>(writer));
        const char* words[] = {"auto", "select", "poll"};
        // The enumerator serves as the index, which holds while AUTO, SELECT and POLL are 0, 1 and
        // 2.
        EXPECT_EQ(words[value], node.text);
        // The start value differs from the expected one, so a load that changed nothing would fail
        // the check.
        EXPECT_EQ(value, loaded(node.text, value == SelectMethod::AUTO ? SelectMethod::POLL : SelectMethod::AUTO));
    }
}

// The configuration is process-wide: each case runs in a child.
int firstSelectorsPoll()
{
    z2test::LogCapture capture;
    int descriptor = -1;
    // Two selectors are built because the first resolves AUTO and logs it; the second must reuse
    // the outcome without a second line.
    Selector1 first(descriptor);
    Selector1 second(descriptor);
    const bool polls = typeid(first.implementation()) == typeid(Poll1) &&
                       typeid(second.implementation()) == typeid(Poll1);
    const std::vector<std::string> once = {"poll() is supported on this platform, using poll()"};
    return polls && capture.texts("SelectConfig", "autoconf") == once ? 0 : 1;
}

TEST(SelectConfig, TheFirstSelectorResolvesAutoToPollOnce)
{
    EXPECT_EXIT(std::exit(firstSelectorsPoll()), ::testing::ExitedWithCode(0), "");
}

int selectorsKeepTheirMethod()
{
    z2test::LogCapture capture;
    int descriptor = -1;
    // Nothing has been configured yet, so this selector resolves AUTO to poll; the later settings
    // must not change it.
    Selector1 before(descriptor);
    SelectConfig::set(SelectMethod::SELECT);
    Selector1 after(descriptor);
    SelectConfig::set(SelectMethod::POLL);
    Selector1 last(descriptor);
    const bool kinds = typeid(before.implementation()) == typeid(Poll1) &&
                       typeid(after.implementation()) == typeid(Select1) &&
                       typeid(last.implementation()) == typeid(Poll1);
    const std::vector<std::string> expected = {"Selectors now use select() by configuration.",
                                               "Selectors now use poll() by configuration."};
    return kinds && capture.texts("SelectConfig", "setConf") == expected ? 0 : 1;
}

TEST(SelectConfig, ASelectorKeepsTheMethodItWasBuiltWith)
{
    EXPECT_EXIT(std::exit(selectorsKeepTheirMethod()), ::testing::ExitedWithCode(0), "");
}

TEST(SelectConfig, AValueOutsideTheThreeIsLoggedAndThrown)
{
    z2test::LogCapture capture;
    EXPECT_THROW(SelectConfig::set(static_cast<SelectMethod::Value>(7)), Exception);
    EXPECT_EQ(std::vector<std::string>{"Bug, unknown config"}, capture.texts("SelectConfig", "setConf"));
}

}  // namespace
}  // namespace z2iveroded

/*
 * Checks the factories behind IO::create: terminal channels are found by type and mode, named
 * layers by name and type. Small classes with distinct class names show which factory ran. The
 * fixture clears and restores the terminal cells around each test, but named layers are not
 * covered by it, so a test that adds "test-layer" has to see it removed before it ends. Otherwise
 * the name would leak into later tests that expect it to be unknown.
 */
#include "libs/base/io.h"
#include "libs/base/nextio.h"

#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <string>

namespace z2iveroded {
namespace {

// Counts over the whole process and is never reset, so a test compares it with a value taken
// beforehand.
int g_made = 0;

class Terminal : public IO {
public:
    const char* getClassName() const override { return "Terminal"; }
    Mode getMode() const override { return UDP; }
};

class LayerF : public NextIO {
public:
    const char* getClassName() const override { return "LayerF"; }
};

class LayerG : public NextIO {
public:
    const char* getClassName() const override { return "LayerG"; }
};

IO* makeTerminal()
{
    ++g_made;
    return new Terminal;
}

IO* makeF()
{
    return new LayerF;
}

IO* makeG()
{
    return new LayerG;
}

std::string className(IO* io)
{
    // Takes hold of the new object, which is destroyed on return. The name is copied into the
    // returned string before that happens.
    gc::Pointer<IO> held(io);
    return held->getClassName();
}

// The registry is process-wide: each test empties the cells it uses and
// puts back what start-up registered there.
class IORegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int type = 0; type < 2; ++type) {
            // Must come before the nullptr registration on the next line, which overwrites the
            // cell.
            m_saved[type] = IO::ms_terminal.get(static_cast<IO::Type>(type), IO::TCP);
            IO::terminal(nullptr, static_cast<IO::Type>(type), IO::TCP);
        }
    }
    void TearDown() override
    {
        for (int type = 0; type < 2; ++type) {
            IO::terminal(m_saved[type], static_cast<IO::Type>(type), IO::TCP);
        }
    }

    // A null entry means the cell was empty, and TearDown puts that back just the same.
    IO::Factory m_saved[2] = {};
};

TEST_F(IORegistry, EmptyCellsAndUnknownNamesThrow)
{
    // Both ways of naming a layer, literal and String, are tried for create and for remove.
    EXPECT_THROW(IO::create(IO::CLIENT, IO::TCP), IOException);
    EXPECT_THROW(IO::create(IO::CLIENT, static_cast<IO::Mode>(3)), IOException);
    EXPECT_THROW(IO::create("test-layer", IO::CLIENT), IOException);
    EXPECT_THROW(IO::create(String("test-layer"), IO::SERVER), IOException);
    EXPECT_THROW(IO::remove("test-layer", IO::CLIENT), IOException);
    EXPECT_THROW(IO::remove(String("test-layer"), IO::SERVER), IOException);
}

TEST_F(IORegistry, TerminalFactoryMakesANewChannelPerCallForItsCellOnly)
{
    IO::terminal(makeTerminal, IO::CLIENT, IO::TCP);
    int before = g_made;
    gc::Pointer<IO> first(IO::create(IO::CLIENT, IO::TCP));
    gc::Pointer<IO> second(IO::create(IO::CLIENT, IO::TCP));
    EXPECT_EQ(before + 2, g_made);
    EXPECT_NE(first.uget(), second.uget());
    EXPECT_EQ(1, first->gcRef());
    // The channel was registered under TCP but answers with its own mode, so the cell doesn't
    // impose one.
    EXPECT_EQ("UDP", std::string(first->getModeString().str()));
    EXPECT_THROW(IO::create(IO::SERVER, IO::TCP), IOException);
}

TEST_F(IORegistry, AddingANameTwiceKeepsOneEntryWithTheLatestFactory)
{
    IO::add("test-layer", makeF, IO::CLIENT);
    EXPECT_EQ("LayerF", className(IO::create("test-layer", IO::CLIENT)));
    IO::add(String("test-layer"), makeG, IO::CLIENT);
    EXPECT_EQ("LayerG", className(IO::create(String("test-layer"), IO::CLIENT)));
    IO::remove("test-layer", IO::CLIENT);
    // One remove is enough after two adds. Had the second add made another entry, LayerF would
    // turn up again here.
    EXPECT_THROW(IO::create("test-layer", IO::CLIENT), IOException);
    EXPECT_THROW(IO::remove("test-layer", IO::CLIENT), IOException);
}

TEST_F(IORegistry, ANameBelongsToOneSide)
{
    IO::add("test-layer", makeF, IO::CLIENT);
    EXPECT_THROW(IO::create("test-layer", IO::SERVER), IOException);
    EXPECT_THROW(IO::remove("test-layer", IO::SERVER), IOException);
    IO::add("test-layer", makeG, IO::SERVER);
    EXPECT_EQ("LayerF", className(IO::create("test-layer", IO::CLIENT)));
    EXPECT_EQ("LayerG", className(IO::create("test-layer", IO::SERVER)));
    IO::remove("test-layer", IO::CLIENT);
    IO::remove("test-layer", IO::SERVER);
}

TEST_F(IORegistry, ACreatedLayerIsBareUntilGivenItsNextLayer)
{
    IO::add("test-layer", makeF, IO::CLIENT);
    gc::Pointer<IO> layer(IO::create("test-layer", IO::CLIENT));
    // The layer already made doesn't depend on its registry entry, so the entry can go first.
    IO::remove("test-layer", IO::CLIENT);
    EXPECT_FALSE(layer->hasNext());
    EXPECT_THROW(layer->getMode(), ENextIO);
    gc::Pointer<IO> terminal(makeTerminal());
    layer->setNext(terminal);
    EXPECT_EQ(IO::UDP, layer->getMode());
}

TEST_F(IORegistry, LayerInitializerRegistersForItsLifetime)
{
    {
        // The constructor adds the entry and the destructor removes it, so the inner block sets
        // how long the name is known.
        IO::LayerInitializer registration("test-layer", makeF, IO::SERVER);
        EXPECT_EQ("LayerF", className(IO::create("test-layer", IO::SERVER)));
    }
    EXPECT_THROW(IO::create("test-layer", IO::SERVER), IOException);
}

TEST_F(IORegistry, LayerInitializerOutlivingItsEntryDoesNotThrowFromItsDestructor)
{
    z2test::LogCapture capture;
    {
        IO::LayerInitializer registration("test-layer", makeF, IO::CLIENT);
        // Takes the entry away early, so the destructor's own removal fails. An exception leaving
        // a destructor would normally end the program, so it is caught and traced instead.
        IO::remove("test-layer", IO::CLIENT);
    }
    std::vector<std::string> traces = capture.texts("Exception", "catch");
    // Asserted, not merely expected, because the lines below index the first trace.
    ASSERT_EQ(1u, traces.size());
    // The registry is a file of the io unit: its texts name io.cpp.
    EXPECT_EQ(0u, traces[0].find("IOException:io.cpp:"));
    EXPECT_NE(std::string::npos, traces[0].find(" -> io.cpp:"));
}

}  // namespace
}  // namespace z2iveroded

/*
 * Checks that StringWriter appends values to a String it refers to, as raw bytes without type
 * marks or length prefixes. Integers go out high byte first, buffers are cut to their real length,
 * and nested objects write their fields straight into the same target. Several writers may share
 * one target, since each appends at the String's current end. The last test subclasses the writer
 * to show that integers, bools and bytes pass through the overridable raw write.
 */
#include "libs/base/stringwriter.h"

#include "libs/base/exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace z2iveroded {
namespace {

std::string bytesOf(const String& s)
{
    return std::string(s.array(), s.length());
}

// Saves an unsigned int and a String positionally.
class Record : public ISerialize {
public:
    // The names are seen from the object's side: write fills it from a reader, and read hands its
    // values to a writer. Only the positional read is supported here, and the other three throw.
    void write(IReader&) override { unsupported(); }
    void write(IKeyReader&) override { unsupported(); }
    void read(IWriter& writer) const override
    {
        // The order is the format, because no keys are stored: four bytes for the number, then
        // three for the text.
        writer.write(1u);
        writer.write(String("abc"));
    }
    void read(IKeyWriter&) const override { unsupported(); }

private:
    [[noreturn]] static void unsupported() { throw ENotImplemented("ENotImplemented", __FILE__, __LINE__); }
};

TEST(StringWriterTest, NestedObjectIsWrittenRaw)
{
    String target;
    StringWriter writer(target);
    writer.write(Record());
    // The explicit length 7 is needed because the bytes start with NUL. The literal is split
    // because "\x01abc" would be read as one long hex escape, as a, b and c are hex digits.
    EXPECT_EQ(std::string("\x00\x00\x00\x01"
                          "abc",
                          7),
              bytesOf(target));
}

TEST(StringWriterTest, IntegersAreBigEndian)
{
    // The casts in the table select the overload and so the width: -2 is two bytes as a short and
    // four as an int. The bool rows give their length, since "\x00" alone would make an empty
    // string.
    struct Case {
        const char* what;
        void (*write)(StringWriter&);
        std::string bytes;
    } const cases[] = {
        {"short -2", [](StringWriter& w) { w.write(static_cast<short>(-2)); }, "\xFF\xFE"},
        {"unsigned short", [](StringWriter& w) { w.write(static_cast<unsigned short>(0x1234)); }, "\x12\x34"},
        {"int -2", [](StringWriter& w) { w.write(-2); }, "\xFF\xFF\xFF\xFE"},
        {"unsigned int", [](StringWriter& w) { w.write(0x01020304u); }, "\x01\x02\x03\x04"},
        {"bool true", [](StringWriter& w) { w.write(true); }, std::string("\x01", 1)},
        {"bool false", [](StringWriter& w) { w.write(false); }, std::string("\x00", 1)},
        {"unsigned char", [](StringWriter& w) { w.write(static_cast<unsigned char>(0xAB)); }, "\xAB"},
        {"char", [](StringWriter& w) { w.write('z'); }, "z"},
    };
    for (const Case& c : cases) {
        String target;
        StringWriter writer(target);
        c.write(writer);
        EXPECT_EQ(c.bytes, bytesOf(target)) << c.what;
    }
}

TEST(StringWriterTest, BuffersAreRawAndCutToTheirLength)
{
    String target;
    StringWriter writer(target);
    const Memory memory(String("hello"));
    writer.write(memory);
    writer.write(memory, 2);
    // A length beyond the five bytes held is cut to 5, so "hello" is written whole and nothing
    // behind it is read.
    writer.write(memory, 99);
    writer.write("xy", 2);
    writer.write(String());
    EXPECT_EQ("hellohehelloxy", bytesOf(target));
}

TEST(StringWriterTest, WritersOverOneStringAppendInTurn)
{
    String target;
    StringWriter first(target);
    StringWriter second(target);
    // Neither writer keeps a position of its own. Had first remembered an offset of 2, its 'e'
    // would overwrite the 'c' from second.
    first.write(String("ab"));
    second.write(String("cd"));
    first.write('e');
    EXPECT_EQ("abcde", bytesOf(target));
    second.clear();
    EXPECT_TRUE(target.empty());
    // Reserving makes room without changing the length, so the target still counts as empty.
    second.reserve(100);
    EXPECT_TRUE(target.empty());
}

// A subclass that overrides the raw write sees integers, bools and bytes.
class RawRecorder : public StringWriter {
public:
    explicit RawRecorder(String& target) : StringWriter(target) {}
    using StringWriter::write;
    // Declaring this override would hide the base class's other write overloads, so the using
    // declaration above brings them back.
    void write(const char* data, unsigned int n) override
    {
        sizes.push_back(n);
        // The qualified name calls the base version. An unqualified call would come back here and
        // recurse without end.
        StringWriter::write(data, n);
    }
    std::vector<unsigned int> sizes;
};

TEST(StringWriterTest, RawWriteSeesEveryIntegerBoolAndByte)
{
    String target;
    RawRecorder writer(target);
    writer.write(static_cast<unsigned short>(1));
    writer.write(static_cast<short>(1));
    writer.write(1u);
    writer.write(1);
    writer.write(true);
    writer.write(static_cast<unsigned char>(1));
    // One raw call per value with its full width, in order of writing. Together they make the 14
    // bytes checked next.
    EXPECT_EQ((std::vector<unsigned int>{2, 2, 4, 4, 1, 1}), writer.sizes);
    EXPECT_EQ(14u, target.length());
}

}  // namespace
}  // namespace z2iveroded

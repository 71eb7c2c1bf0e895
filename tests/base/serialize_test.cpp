/*
 * Checks that a storable object copies like a plain value: assignment and copy construction
 * through the ISerialize base carry over the int field, and each copy then holds the value 1.
 */
#include "libs/base/serialize.h"

#include <gtest/gtest.h>

namespace z2iveroded {
namespace {

class Point : public ISerialize {
public:
    explicit Point(int x) : m_x(x) {}

    void write(IReader& reader) override { reader.read(m_x); }
    void write(IKeyReader& reader) override { reader["x"].read(m_x); }
    void read(IWriter& writer) const override { writer.write(m_x); }
    void read(IKeyWriter& writer) const override { writer["x"].write(m_x); }

    int m_x;
};

TEST(SerializeInterfaces, CopyingAStorableObjectCopiesOnlyItsOwnFields)
{
    Point a(1);
    Point b(2);
    b = a;
    const Point c(a);
    EXPECT_EQ(1, b.m_x);
    EXPECT_EQ(1, c.m_x);
}

}  // namespace
}  // namespace z2iveroded

/*
 * Checks that the scope guards release what they hold when their scope ends, by exception too,
 * each in its own way: delete, delete[], dispose(), a chosen method, or clearing a counted
 * pointer. Destructors count in variables outside the objects, so a deletion can still be seen
 * once the object is gone.
 */
#include "libs/base/autoptr.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace z2iveroded {
namespace {

// Counts what the guards do to it.
struct Tracked {
    // A null counter suits an object whose deletion is not checked, such as kept below.
    explicit Tracked(int* deleted = nullptr) : m_deleted(deleted) {}
    virtual ~Tracked()
    {
        if (m_deleted != nullptr) {
            ++*m_deleted;
        }
    }
    void dispose() { ++m_disposed; }
    void close() { ++m_closed; }

    int* m_deleted;
    int m_disposed = 0;
    int m_closed = 0;
};

struct Counted : gc::ObjectDelete {
    explicit Counted(int* deleted) : m_deleted(deleted) {}
    ~Counted() override { ++*m_deleted; }
    const char* getClassName() const override { return "Counted"; }
    int* m_deleted;
};

TEST(AutoPtrTest, NullGuardsDoNothing)
{
    AutoDelete<Tracked> a(nullptr);
    AutoDeleteArray<Tracked> b(nullptr);
    AutoDispose<Tracked> c(nullptr);
    AutoGeneric<Tracked> d(nullptr, &Tracked::close);
    gc::Pointer<Counted> empty;
    gc::AutoClear<Counted> e(empty);
}

TEST(AutoPtrTest, ReleasedAutoDeleteLeavesTheObjectAlive)
{
    int deleted = 0;
    Tracked* object = new Tracked(&deleted);
    {
        AutoDelete<Tracked> guard(object);
        EXPECT_EQ(object, guard.operator->());
        // After release() the object belongs to the test again, which deletes it only after
        // checking that the count is still 0.
        guard.release();
    }
    EXPECT_EQ(0, deleted);
    delete object;
}

TEST(AutoPtrTest, GuardsReleaseWhenAnExceptionLeavesTheScope)
{
    int deleted = 0;
    int arrayDeleted = 0;
    int counted = 0;
    // Can live on the stack, because its two guards only call a method on it and do not delete it.
    Tracked kept;
    gc::Pointer<Counted> pointer(new Counted(&counted));
    try {
        AutoDelete<Tracked> a(new Tracked(&deleted));
        AutoDeleteArray<Tracked> b(new Tracked[3]{Tracked(&arrayDeleted), Tracked(&arrayDeleted),
                                                  Tracked(&arrayDeleted)});
        arrayDeleted = 0;  // the temporaries of the initialiser
        AutoDispose<Tracked> c(&kept);
        AutoGeneric<Tracked> d(&kept, &Tracked::close);
        gc::AutoClear<Counted> e(pointer);
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(1, deleted);
    EXPECT_EQ(3, arrayDeleted);
    EXPECT_EQ(1, kept.m_disposed);
    EXPECT_EQ(1, kept.m_closed);
    // The guard empties the pointer variable itself, which outlives it; that was the only
    // reference, so the object is destroyed.
    EXPECT_FALSE(pointer.valid());
    EXPECT_EQ(1, counted);
}

TEST(AutoPtrTest, AutoClearDestroysOnlyOnTheLastReference)
{
    int counted = 0;
    gc::Pointer<Counted> first(new Counted(&counted));
    gc::Pointer<Counted> second(first);
    { gc::AutoClear<Counted> guard(second); }
    // Clearing second drops one of two references, so the object lives until first is cleared.
    EXPECT_FALSE(second.valid());
    EXPECT_EQ(0, counted);
    { gc::AutoClear<Counted> guard(first); }
    EXPECT_EQ(1, counted);
}

}  // namespace
}  // namespace z2iveroded

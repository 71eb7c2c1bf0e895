/*
 * Checks the counting pointer, the count kept inside the object it points to, and the atomic
 * types. The helper objects hold references to ints in the test body and write to them while being
 * destroyed, so a test can still read the outcome once the object is gone; those ints must outlive
 * the pointers. The pointer tests compare gcRef() with the number of live holders, then look at
 * what was destroyed and when. Variants of one operation sit in a table run by a single loop,
 * which prints the failing row's name or inputs.
 */
#include "libs/base/atomic_bool.h"
#include "libs/base/exceptions.h"
#include "libs/base/gcpointer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace z2iveroded {
namespace {

// A list node that counts its destructions; the only reference to the next
// node is the one the current node holds.
struct Node : gc::ObjectDelete {
    Node(int value, int& destroyed) : m_value(value), m_destroyed(destroyed) {}
    // The body runs before the member m_next is released, so a chain is counted from its head
    // down.
    ~Node() override { ++m_destroyed; }
    const char* getClassName() const override { return "Node"; }

    int m_value;
    int& m_destroyed;
    gc::Pointer<Node> m_next;
};

// Records, when it is destroyed, whether the Pointer that released it was
// already null at that moment.
struct Watched : gc::Object {
    // Takes a reference to the test's variable, not its value: the object is built before the
    // Pointer that will hold it, so the variable is still null here and is filled in afterwards.
    Watched(const gc::Pointer<Watched>*& holder, int& holderWasNull)
        : m_holder(holder), m_holderWasNull(holderWasNull)
    {
    }
    void gcDestroy() const override
    {
        // Must come before the delete, since m_holder is itself a member of the object that is
        // about to go. uget() is used because it returns null where get() would throw.
        m_holderWasNull = m_holder->uget() == nullptr ? 1 : 0;
        delete this;
    }
    const char* getClassName() const override { return "Watched"; }

    const gc::Pointer<Watched>*& m_holder;
    int& m_holderWasNull;
};

// gc::Object is the second base here, so counting must adjust the pointer.
struct Payload {
    virtual ~Payload() = default;
    // Gives the first base some size, and a known value to read back through a converted pointer.
    long m_filler = 7;
};
struct SecondBase : Payload, gc::ObjectDelete {
    explicit SecondBase(int& destroyed) : m_destroyed(destroyed) {}
    ~SecondBase() override { ++m_destroyed; }
    const char* getClassName() const override { return "SecondBase"; }
    int& m_destroyed;
};

TEST(GcPointer, DefaultIsNullAndThrowsOnAccess)
{
    gc::Pointer<Node> p;
    EXPECT_FALSE(p.valid());
    EXPECT_FALSE(p);
    EXPECT_EQ(nullptr, p.uget());
    EXPECT_EQ(nullptr, p.handle());
    // Access through ->, * or get() throws on null, while uget() and handle() above simply return
    // the null.
    EXPECT_THROW((void)p->m_value, NullException);
    EXPECT_THROW((void)*p, NullException);
    EXPECT_THROW(p.get(), NullException);
}

TEST(GcPointer, LastOfTwoHoldersDestroysOnce)
{
    int destroyed = 0;
    // The pointers live on the heap so that each can be ended at a chosen step. The original goes
    // first, which shows that the copy holds a count of its own.
    auto* first = new gc::Pointer<Node>(new Node(1, destroyed));
    EXPECT_EQ(1, (*first)->gcRef());
    auto* second = new gc::Pointer<Node>(*first);
    EXPECT_EQ(2, (*first)->gcRef());
    delete first;
    EXPECT_EQ(0, destroyed);
    EXPECT_EQ(1, (*second)->gcRef());
    delete second;
    EXPECT_EQ(1, destroyed);
}

TEST(GcPointer, AssigningTheHeldObjectKeepsTheCount)
{
    int destroyed = 0;
    gc::Pointer<Node> p(new Node(1, destroyed));
    gc::Pointer<Node> same(p);
    // A second name for p, which makes the first assignment below a true self-assignment.
    const gc::Pointer<Node>& alias = p;
    p = alias;
    p = same;
    p = p.uget();
    p = *p;
    p.set(p.uget());
    // Still two holders, p and same: a form that added without releasing would leave 3, and one
    // that released first could destroy the object if p were alone.
    EXPECT_EQ(2, p->gcRef());
    EXPECT_EQ(0, destroyed);
}

// Each step drops the node whose member holds the only reference to the
// next one: the new reference must be taken before the old one goes.
TEST(GcPointer, AssigningWhatTheHeldObjectKeepsAliveIsSafe)
{
    struct Form {
        const char* name;
        void (*advance)(gc::Pointer<Node>&);
    };
    // The raw pointer and reference forms carry no count of their own, and the Pointer form reads
    // a member of the node being dropped. In each, the source is lost if the old node goes too
    // early.
    const Form forms[] = {
        {"operator=(Pointer)", [](gc::Pointer<Node>& p) { p = p->m_next; }},
        {"operator=(T*)", [](gc::Pointer<Node>& p) { p = p->m_next.uget(); }},
        {"operator=(T&)", [](gc::Pointer<Node>& p) { p = *p->m_next; }},
        {"set(T*)", [](gc::Pointer<Node>& p) { p.set(p->m_next.uget()); }},
    };
    for (const Form& form : forms) {
        int destroyed = 0;
        gc::Pointer<Node> p(new Node(0, destroyed));
        p->m_next = new Node(1, destroyed);
        p->m_next->m_next = new Node(2, destroyed);
        form.advance(p);
        // From the chain 0, 1, 2, the first step destroys node 0 and its m_next with it. Node 1 is
        // then held by p alone, so its count is 1 and not 2.
        EXPECT_EQ(1, destroyed) << form.name;
        EXPECT_EQ(1, p->m_value) << form.name;
        EXPECT_EQ(1, p->gcRef()) << form.name;
        form.advance(p);
        EXPECT_EQ(2, destroyed) << form.name;
        EXPECT_EQ(2, p->m_value) << form.name;
        p.clear();
        EXPECT_EQ(3, destroyed) << form.name;
    }
}

TEST(GcPointer, ReleasingPointerIsNullWhileTheObjectIsDestroyed)
{
    struct Release {
        const char* name;
        void (*release)(gc::Pointer<Watched>*);
    };
    const Release releases[] = {
        {"clear", [](gc::Pointer<Watched>* p) { p->clear(); }},
        {"assign null", [](gc::Pointer<Watched>* p) { *p = nullptr; }},
        {"destructor", [](gc::Pointer<Watched>* p) { p->~Pointer(); }},
    };
    for (const Release& r : releases) {
        const gc::Pointer<Watched>* holder = nullptr;
        int holderWasNull = -1;
        // Raw storage lets the destructor case call ~Pointer() by hand without the compiler
        // running it again at the end of the scope.
        alignas(gc::Pointer<Watched>) unsigned char storage[sizeof(gc::Pointer<Watched>)];
        auto* p = new (storage) gc::Pointer<Watched>(new Watched(holder, holderWasNull));
        // Has to be set before the release, because gcDestroy() reads through it. The starting
        // value -1 in holderWasNull would show that gcDestroy() never ran.
        holder = p;
        r.release(p);
        EXPECT_EQ(1, holderWasNull) << r.name;
    }
}

TEST(GcPointer, CountsThroughABaseThatIsNotTheFirst)
{
    int destroyed = 0;
    {
        gc::Pointer<SecondBase> p(new SecondBase(destroyed));
        gc::Pointer<const SecondBase> readOnly(p);
        gc::Pointer<gc::ObjectDelete> base(p);
        EXPECT_EQ(3, readOnly->gcRef());
        EXPECT_EQ(7, readOnly->m_filler);
        // The cast makes the compiler's own address adjustment, so equality shows that the
        // converting constructor made the same one.
        EXPECT_EQ(static_cast<const gc::ObjectDelete*>(p.uget()), base.uget());
    }
    EXPECT_EQ(1, destroyed);

    // A null has no object to adjust into: it must stay null through the conversion and not turn
    // into the offset of the base.
    gc::Pointer<SecondBase> empty;
    gc::Pointer<const SecondBase> stillEmpty(empty);
    gc::Pointer<gc::ObjectDelete> emptyBase(empty);
    EXPECT_FALSE(stillEmpty.valid());
    EXPECT_FALSE(emptyBase.valid());
}

TEST(GcPointer, SharedAcrossThreadsIsDestroyedOnceByTheLastRelease)
{
    int destroyed = 0;
    gc::Pointer<Node> shared(new Node(0, destroyed));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The capture is by value, so each thread's closure is a holder as well. Every pass then
        // raises the count twice and lowers it twice while the other threads do the same.
        threads.emplace_back([shared] {
            for (int i = 0; i < 20000; ++i) {
                gc::Pointer<Node> copy(shared);
                gc::Pointer<Node> other;
                other = copy;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The closures' copies ended with their threads, which leaves shared as the one holder.
    EXPECT_EQ(1, shared->gcRef());
    EXPECT_EQ(0, destroyed);
    shared.clear();
    EXPECT_EQ(1, destroyed);
}

TEST(GcObject, AddRefOnlyIfAlive)
{
    struct Case {
        long count;
        bool onlyIfAlive;
        bool result;
        long after;
    };
    // Zero means no holder is left, so a conditional add refuses and leaves the count at 0. An
    // unconditional add from zero succeeds, as the first holder of a new object needs.
    const Case cases[] = {
        {0, true, false, 0},
        {3, true, true, 4},
        {0, false, true, 1},
    };
    for (const Case& c : cases) {
        int destroyed = 0;
        // Lives on the stack and is counted by hand; a gc::Pointer to it would end by deleting
        // memory that never came from new.
        Node node(0, destroyed);
        for (long i = 0; i < c.count; ++i) {
            node.gcAddRef(false);
        }
        EXPECT_EQ(c.result, node.gcAddRef(c.onlyIfAlive)) << c.count << " " << c.onlyIfAlive;
        EXPECT_EQ(c.after, node.gcRef()) << c.count << " " << c.onlyIfAlive;
    }
}

TEST(GcObject, RemoveRefReportsZero)
{
    int destroyed = 0;
    Node node(0, destroyed);
    node.gcAddRef(false);
    node.gcAddRef(false);
    EXPECT_FALSE(node.gcRemoveRef());
    // Going from 1 to 0 is reported by the result alone. The node is not destroyed, as the last
    // check shows, so acting on true is left to the caller.
    EXPECT_TRUE(node.gcRemoveRef());
    EXPECT_EQ(0, node.gcRef());
    EXPECT_EQ(0, destroyed);
}

TEST(GcObject, ThrowIfNull)
{
    int destroyed = 0;
    Node node(0, destroyed);
    EXPECT_NO_THROW(gc::Object::throwIfNull(&node));
    EXPECT_THROW(gc::Object::throwIfNull(nullptr), NullException);
}

TEST(AtomicCounter, ReadModifyWriteResults)
{
    struct Case {
        const char* name;
        long start;
        long (*op)(AtomicCounter&);
        long result;
        long after;
    };
    // The operators return the new value, while decr() and incr() tell whether the new value is
    // zero: 1 down to 0 gives 1, 2 down to 1 gives 0. compareAndSwap() takes the expected value
    // first, so (4, 9) on 5 fails and changes nothing.
    const Case cases[] = {
        {"++", 5, [](AtomicCounter& c) { return ++c; }, 6, 6},
        {"--", 5, [](AtomicCounter& c) { return --c; }, 4, 4},
        {"+=", 5, [](AtomicCounter& c) { return c += 4; }, 9, 9},
        {"-=", 5, [](AtomicCounter& c) { return c -= 3; }, 2, 2},
        {"decr from 1", 1, [](AtomicCounter& c) { return long(c.decr()); }, 1, 0},
        {"decr from 2", 2, [](AtomicCounter& c) { return long(c.decr()); }, 0, 1},
        {"incr from -1", -1, [](AtomicCounter& c) { return long(c.incr()); }, 1, 0},
        {"incr from 0", 0, [](AtomicCounter& c) { return long(c.incr()); }, 0, 1},
        {"cas miss", 5, [](AtomicCounter& c) { return long(c.compareAndSwap(4, 9)); }, 0, 5},
        {"cas hit", 5, [](AtomicCounter& c) { return long(c.compareAndSwap(5, 9)); }, 1, 9},
        {"assign", 5, [](AtomicCounter& c) { return long(c = -3); }, -3, -3},
    };
    for (const Case& c : cases) {
        AtomicCounter counter(c.start);
        EXPECT_EQ(c.result, c.op(counter)) << c.name;
        EXPECT_EQ(c.after, long(counter)) << c.name;
    }
}

TEST(AtomicCounter, ConcurrentAddsAreNotLost)
{
    AtomicCounter counter(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&counter] {
            for (int i = 0; i < 10000; ++i) {
                ++counter;
                counter += 2;
                --counter;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Each pass adds 1, adds 2 and takes 1 away, a net 2, so four threads of 10000 passes reach
    // 80000. A lost update would leave another total.
    EXPECT_EQ(4 * 10000 * 2, long(counter));
}

TEST(AtomicBoolean, HoldsOneOrZero)
{
    AtomicBoolean flag(true);
    EXPECT_TRUE(flag);
    EXPECT_EQ(1, long(flag));
    flag = AtomicBoolean(false);
    EXPECT_FALSE(flag);
    EXPECT_EQ(0, long(flag));
}

TEST(AtomicPointer, SwapReturnsThePrevious)
{
    int a = 0;
    int b = 0;
    TAtomicPtr<int> pointer(&a);
    EXPECT_EQ(&a, pointer.swap(&b));
    // Gets back the &b stored by the swap before it, so each call checks the previous one's write
    // too.
    EXPECT_EQ(&b, pointer.swap(nullptr));
    EXPECT_EQ(nullptr, pointer.swap(nullptr));
}

}  // namespace
}  // namespace z2iveroded

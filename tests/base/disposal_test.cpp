/*
 * Checks which thread deletes a disposable object once its last reference is gone. The destructor
 * of Disposable notes its thread in a Deletion that outlives the object. A release on an ordinary
 * thread hands the deletion to the "recycle" thread, a release on that thread deletes on the spot,
 * and once recycle has been stopped the releasing thread deletes the object itself.
 */
#include "libs/base/disposeguard.h"
#include "libs/base/event.h"
#include "libs/base/gcpointer.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstdlib>

namespace z2iveroded {
namespace {

// Waits until the predicate holds; the bound (a minute) is a hang limit
// only, sized for a loaded machine.
template <class Predicate>
bool eventually(Predicate predicate)
{
    for (int i = 0; i < 6000 && !predicate(); ++i) {
        Thread::wait(10, nomutex);
    }
    // Asks once more after the loop, so a predicate that came true during the last wait still
    // counts.
    return predicate();
}

// The thread is written before done is set, and read after done is seen.
struct Deletion {
    std::atomic<bool> done{false};
    pthread_t thread = pthread_t();
};

class Disposable : public gc::ObjectDispose {
public:
    explicit Disposable(Deletion& deletion) : m_deletion(deletion) {}
    ~Disposable() override
    {
        m_deletion.thread = pthread_self();
        m_deletion.done = true;
    }
    const char* getClassName() const override { return "Disposable"; }

private:
    // A reference to the caller's record, because the object itself is gone when the result is
    // read.
    Deletion& m_deletion;
};

// Releases the last reference from inside an event running on "recycle".
class ReleaseEvent : public Event {
public:
    // Keeps references to locals of the scenario, which waits for ran before it exits.
    ReleaseEvent(gc::Pointer<Disposable>& pointer, Deletion& deletion, AtomicBoolean& deletedAtOnce,
                 AtomicBoolean& ran)
        : m_pointer(pointer), m_deletion(deletion), m_deletedAtOnce(deletedAtOnce), m_ran(ran)
    {
    }
    void execute() override
    {
        m_pointer.clear();
        // Read right after clear() on the same thread, so it is true only if the destructor ran
        // inside that call.
        m_deletedAtOnce = m_deletion.done.load();
        // Set last: the waiting thread reads deletedAtOnce as soon as it sees ran.
        m_ran = true;
    }
    const char* getClassName() const override { return "ReleaseEvent"; }

private:
    gc::Pointer<Disposable>& m_pointer;
    Deletion& m_deletion;
    AtomicBoolean& m_deletedAtOnce;
    AtomicBoolean& m_ran;
};

// Each case in a child process: the recycle thread is process-wide.
TEST(DeferredDisposal, ReleasedElsewhereIsDeletedOnTheRecycleThread)
{
    // The deletion happens on another thread at some later moment, so the scenario waits for done
    // before it compares the thread ids.
    EXPECT_EXIT(
        {
            Deletion deletion;
            gc::Pointer<Disposable> pointer(new Disposable(deletion));
            pointer.clear();
            bool deleted = eventually([&deletion] { return deletion.done.load(); });
            bool elsewhere = !pthread_equal(deletion.thread, pthread_self());
            std::exit(deleted && elsewhere && recycle.isRunning() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DeferredDisposal, ReleasedOnTheRecycleThreadIsDeletedAtOnce)
{
    EXPECT_EXIT(
        {
            Deletion deletion;
            AtomicBoolean deletedAtOnce;
            AtomicBoolean ran;
            gc::Pointer<Disposable> pointer(new Disposable(deletion));
            recycle.post("release", new ReleaseEvent(pointer, deletion, deletedAtOnce, ran));
            bool done = eventually([&ran] { return static_cast<bool>(ran); });
            std::exit(done && deletedAtOnce ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DeferredDisposal, RecycleRefusingTheDeletionStillDeletesTheObject)
{
    // There is no wait here: with recycle stopped, done must already be set when clear() returns.
    // The refused posting still leaves its message in the error output.
    EXPECT_EXIT(
        {
            recycle.quit();
            Deletion deletion;
            gc::Pointer<Disposable> pointer(new Disposable(deletion));
            pointer.clear();
            std::exit(deletion.done && pthread_equal(deletion.thread, pthread_self()) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "posting event dispose but the eventManager has been stopped");
}

}  // namespace
}  // namespace z2iveroded

/*
 * Checks how SynchroThread counts enrolled threads and how the thread registry lists them. The
 * first two tests call add, remove and wait directly, with a plain std::thread as the one that
 * leaves. The last runs a real enrolled Thread, which looks itself up through registeredName while
 * running, and reads its findings after the join.
 */
#include "libs/base/synchronize.h"
#include "libs/base/synchrothread.h"
#include "libs/base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace z2iveroded {
namespace {

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// The registry's entry for an id, or "<absent>".
std::string registeredName(pthread_t id)
{
    MapThread& threads = *ThreadPrivateBase::ms_threads;
    // The lock is held until the name has been copied into a std::string, so the entry cannot be
    // removed while it is being read.
    TSynchronize<InternalMutex> guard(threads.m_mutex);
    MapThread::Iterator found = threads.find(id);
    if (found == threads.end()) {
        return "<absent>";
    }
    const MapThread& view = threads;
    return text(MapThread::ConstIterator(&view, found.m_index)->value.m_name);
}

TEST(SynchroThreadTest, WaitReportsWhetherEnrolledThreadsAreLeft)
{
    SynchroThread synchro(100);
    EXPECT_TRUE(synchro.wait(0));
    synchro.add();
    EXPECT_FALSE(synchro.wait(0));
    synchro.remove();  // nobody waits: the semaphore stays untouched
    EXPECT_TRUE(synchro.wait(0));

    // Enrolling before the other thread starts matters: otherwise wait could find nobody enrolled
    // and return true at once.
    synchro.add();
    std::thread leaver([&synchro] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        synchro.remove();
    });
    // The limit is far above the leaver's delay, so a true result means the removal woke the wait.
    EXPECT_TRUE(synchro.wait(20000));
    leaver.join();
}

// A timed wait that gives up just as the last enrolled thread leaves must
// not leave a unit behind in the semaphore: a later wait(0) with a thread
// enrolled would take it and report that none is left.
TEST(SynchroThreadTest, TimedWaitRacingTheLastLeaverLeavesNoSpareUnit)
{
    SynchroThread synchro(100);
    std::atomic<int> round{0};
    std::atomic<bool> left{false};
    const int rounds = 3000;
    std::thread leaver([&] {
        for (int r = 1; r <= rounds; ++r) {
            while (round.load() != r) {
                std::this_thread::yield();
            }
            // Yields between 0 and 63 times, so the removal falls at varying moments around the
            // end of the wait.
            for (int spin = r % 64; spin > 0; --spin) {
                std::this_thread::yield();
            }
            synchro.remove();
            left = true;
        }
    });
    int spare = 0;
    for (int r = 1; r <= rounds; ++r) {
        synchro.add();
        // Must be reset before the round is published, or it could overwrite the leaver's true and
        // leave the loop below spinning forever.
        left = false;
        round = r;
        // Alternates between limits of 0 and 1. The result is ignored because either answer is
        // right while the leaver is racing.
        synchro.wait(r % 2);
        // Waits until remove() has returned, so nobody is enrolled when the check below begins.
        while (!left) {
            std::this_thread::yield();
        }
        synchro.add();
        // One thread is enrolled and none is leaving, so true can only come from a unit left over
        // from the race.
        if (synchro.wait(0)) {
            ++spare;
        }
        synchro.remove();
    }
    leaver.join();
    EXPECT_EQ(0, spare) << "rounds in which wait(0) ignored an enrolled thread";
}

class Enrolled : public Thread {
public:
    Enrolled() : Thread(String("enrolled"), PRIORITY_MIN, true) {}
    // Joins before the members are destroyed, because main() writes to them from the other thread.
    ~Enrolled() override { join(static_cast<unsigned long>(-1)); }

    pthread_t m_id = pthread_t();
    std::string m_seen;
    std::string m_renamedSeen;
    std::string m_currentName;

protected:
    void main() override
    {
        // Kept so that the test can look up the same id after the thread has ended.
        m_id = pthread_self();
        m_seen = registeredName(m_id);
        setName(String("renamed"));
        m_renamedSeen = registeredName(pthread_self());
        m_currentName = text(getMyIdString());
    }
};

TEST(ThreadRegistryTest, EnrolledThreadsAreListedUnderTheirNameAtEnrolment)
{
    Enrolled thread;
    thread.run(false);
    // The fields are filled in by the thread, so they may be read only after a successful join.
    // The assertion stops the test otherwise.
    ASSERT_TRUE(thread.join(10000));
    EXPECT_EQ("<absent>", registeredName(thread.m_id));
    EXPECT_EQ("enrolled", thread.m_seen);
    // The registry keeps the name from enrolment even after setName, while getMyIdString gives the
    // new one.
    EXPECT_EQ("enrolled", thread.m_renamedSeen);
    EXPECT_EQ("renamed", thread.m_currentName);
    EXPECT_TRUE(Thread::waitAllThread(10000));
}

}  // namespace
}  // namespace z2iveroded

/*
 * Checks the lock classes behind IMutex and the scoped guards built on them. The three real ones
 * are recursive: the owner may lock again and must unlock as often. freeForOthers is the probe for
 * a held lock, since the owner's own tryLock succeeds even then.
 */
#include "libs/base/criticalsection.h"
#include "libs/base/internalmutex.h"
#include "libs/base/mutex.h"
#include "libs/base/synchronize.h"

#include "tests/support/lockprobe.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

namespace z2iveroded {
namespace {

using z2test::freeForOthers;

std::vector<std::unique_ptr<IMutex>> realMutexes()
{
    std::vector<std::unique_ptr<IMutex>> mutexes;
    mutexes.emplace_back(new Mutex);
    mutexes.emplace_back(new InternalMutex);
    mutexes.emplace_back(new CriticalSection);
    return mutexes;
}

TEST(NoMutexTest, LocksNothing)
{
    NoMutex mutex;
    EXPECT_FALSE(mutex.tryLock());
    mutex.lock();
    mutex.lock();
    mutex.unlock();
    EXPECT_EQ(nullptr, mutex.getPthreadMutex());
    EXPECT_EQ(nullptr, nomutex.getPthreadMutex());
    { TRSynchronize<IMutex> released(nomutex); }
    EXPECT_FALSE(nomutex.tryLock());
}

TEST(RecursiveMutexTest, OwnerLocksTwiceAndNeedsTwoUnlocks)
{
    for (auto& mutex : realMutexes()) {
        mutex->lock();
        mutex->lock();
        // A successful tryLock adds a third level, so two unlocks still leave the mutex held.
        EXPECT_TRUE(mutex->tryLock());
        EXPECT_FALSE(freeForOthers(*mutex));
        mutex->unlock();
        mutex->unlock();
        EXPECT_FALSE(freeForOthers(*mutex));
        mutex->unlock();
        EXPECT_TRUE(freeForOthers(*mutex));
    }
}

TEST(RecursiveMutexTest, OnlyCriticalSectionHidesItsPosixMutex)
{
    Mutex mutex;
    InternalMutex internal;
    CriticalSection section;
    EXPECT_NE(nullptr, mutex.getPthreadMutex());
    EXPECT_NE(nullptr, internal.getPthreadMutex());
    EXPECT_EQ(nullptr, section.getPthreadMutex());
}

TEST(InternalMutexTest, CopyOfAHeldLockIsAFreshLock)
{
    InternalMutex source;
    source.lock();
    InternalMutex copy(source);
    EXPECT_TRUE(freeForOthers(copy));
    EXPECT_NE(source.getPthreadMutex(), copy.getPthreadMutex());
    copy.lock();
    EXPECT_FALSE(freeForOthers(source));
    copy.unlock();
    source.unlock();

    InternalMutex target;
    target.lock();
    // Assignment, like copying, carries over no lock state: source is unlocked by now, yet target
    // stays held until its own unlock.
    target = source;
    EXPECT_FALSE(freeForOthers(target));
    target.unlock();
}

TEST(SynchronizeTest, GuardsLockAndReleaseForTheirScope)
{
    Mutex a;
    Mutex b;
    {
        TSynchronize<IMutex> guard(a);
        EXPECT_FALSE(freeForOthers(a));
        {
            // TRSynchronize works the other way round: it unlocks now and locks again at the end
            // of its scope, so the caller must hold the mutex.
            TRSynchronize<IMutex> released(a);
            EXPECT_TRUE(freeForOthers(a));
        }
        EXPECT_FALSE(freeForOthers(a));
    }
    EXPECT_TRUE(freeForOthers(a));
    {
        Synchronize2 both(a, b);
        EXPECT_FALSE(freeForOthers(a));
        EXPECT_FALSE(freeForOthers(b));
    }
    EXPECT_TRUE(freeForOthers(a));
    EXPECT_TRUE(freeForOthers(b));
}

TEST(SynchronizeTest, ReleaseGuardFreesOneLevelOnly)
{
    CriticalSection section;
    TSynchronize<CriticalSection> outer(section);
    TSynchronize<CriticalSection> inner(section);
    // Two levels are held and one is given up, so other threads still cannot get in. Code that
    // waits for another thread under such a guard would block if its caller had locked once more.
    TRSynchronize<IMutex> released(section);
    EXPECT_FALSE(freeForOthers(section));
}

}  // namespace
}  // namespace z2iveroded

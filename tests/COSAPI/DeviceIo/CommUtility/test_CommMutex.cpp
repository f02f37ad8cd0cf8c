/*
 * Exercises the named mutexes behind CommUtil_Mutex_*. Init with a name returns the one shared
 * record for that name and adds a reference; Destroy removes one reference; Lock and Unlock act on
 * the record. The CommMutex singleton is queried directly for reference counts. Several tests use
 * a second std::thread to show ownership: only the holder may unlock, and a thread that locked
 * twice must unlock twice before another thread gets in. The last test covers the CommMutexLock
 * scope guard.
 */
#include <gtest/gtest.h>

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/CommMutex.h"
#include "support/Wait.h"

namespace {

TEST(CommMutex, SameNameSharesOneReferenceCountedRecord) {
    void *a = nullptr;
    void *b = nullptr;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Init("op_mutex_dev1", &a));
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Init("op_mutex_dev1", &b));
    // Two Inits of one name return the same handle and leave a reference count of 2.
    EXPECT_EQ(a, b);
    EXPECT_EQ(2u, CommMutex::getInstance()->referenceCount("op_mutex_dev1"));

    void *other = nullptr;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Init("op_mutex_dev2", &other));
    // A different name gets a record of its own.
    EXPECT_NE(a, other);

    // Each Destroy takes away one reference, so the count reaches 0 only after both handles of the
    // name are destroyed.
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Destroy(a));
    EXPECT_EQ(1u, CommMutex::getInstance()->referenceCount("op_mutex_dev1"));
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Destroy(b));
    EXPECT_EQ(0u, CommMutex::getInstance()->referenceCount("op_mutex_dev1"));
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Destroy(other));
}

TEST(CommMutex, ArgumentsAndNameLength) {
    void *h = nullptr;
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Mutex_Init(nullptr, &h));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Mutex_Init("x", nullptr));
    // 4096 characters are refused while 4095 pass, so a name may be at most 4095 characters long.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Mutex_Init(std::string(4096, 'n').c_str(), &h));
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Init(std::string(4095, 'n').c_str(), &h));
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Destroy(h));
    // Lock, Unlock and Destroy each refuse a null handle.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Mutex_Lock(nullptr));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Mutex_Unlock(nullptr));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Mutex_Destroy(nullptr));
}

TEST(CommMutex, RecursiveLockBlocksOtherThreadsUntilTheLastUnlock) {
    void *h = nullptr;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Init("abort_mutex_rec", &h));
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Lock(h));
    // This thread now holds the lock twice, so the other thread must stay out until both holds are
    // undone.
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Lock(h));

    // Shared with the other thread, which a broken lock could leave stuck.
    struct Progress {
        std::atomic<pid_t> tid{0};
        std::atomic<bool> acquired{false};
    };
    // The record is held through a shared_ptr copied into the thread's lambda, so it outlives this
    // function even if the thread is detached after a failure.
    const auto progress = std::make_shared<Progress>();
    std::thread other([h, progress] {
        void *mine = nullptr;
        // Init from the other thread returns the same record and adds a reference, which that
        // thread destroys before it ends.
        ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Init("abort_mutex_rec", &mine));
        EXPECT_EQ(h, mine);
        // Not the owner: unlocking fails and leaves the lock alone.
        EXPECT_EQ(COMMUTIL_MUTEX_UNLOCK_FAIL, CommUtil_Mutex_Unlock(mine));
        // The thread publishes its kernel thread id before it tries the lock, so the main thread
        // can look for it asleep on a futex.
        progress->tid = bvtest::currentThreadId();
        EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Lock(mine));
        progress->acquired = true;
        EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Unlock(mine));
        EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Destroy(mine));
    });
    // The other thread is seen asleep in the lock before each check: a lock
    // that let it through would have it running, or done, instead.
    const auto blocked = [&progress] {
        // Blocked means asleep on a futex, or already past the lock. The second case ends the wait
        // early, so the check on taken() that follows reports the failure instead of waiting out
        // the deadline.
        return bvtest::eventually([&] { return bvtest::sleepsOnAFutex(progress->tid) || progress->acquired; },
                                  "the other thread to block in the lock");
    };
    const auto taken = [&progress] { return progress->acquired.load(); };

    EXPECT_TRUE(blocked());
    EXPECT_FALSE(taken()) << "taken while held twice";
    // One unlock of two leaves the lock still held once by this thread.
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Unlock(h));
    EXPECT_TRUE(blocked());
    EXPECT_FALSE(taken()) << "one unlock of two must not release the lock";
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Unlock(h));
    // Only the second unlock lets the other thread in; eventually polls until it gets the lock or
    // the wait deadline passes.
    const auto takenAfterTheLastUnlock = bvtest::eventually(taken, "the other thread to take the lock");
    if (!takenAfterTheLastUnlock) {
        other.detach();  // stuck in the lock; its state is its own
        FAIL() << takenAfterTheLastUnlock.message();
    }
    other.join();
    // The other thread destroyed its own handle before the join, so this Destroy releases the last
    // reference.
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Destroy(h));
}

TEST(CommMutex, DestroyWhileHeldKeepsTheRecordUsable) {
    void *h = nullptr;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Init("connect_mutex_held", &h));
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Lock(h));
    // Destroy of a locked record fails with COMMUTIL_MUTEX_DESTROY_FAIL, and the checks below show
    // it removes nothing.
    EXPECT_EQ(COMMUTIL_MUTEX_DESTROY_FAIL, CommUtil_Mutex_Destroy(h));
    // The record and its attributes are whole: the mutex still works and the
    // registry lock was released (another name can be created).
    void *other = nullptr;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Init("connect_mutex_other", &other));
    // This Lock nests on the hold that is still in place, so two unlocks follow.
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Lock(h));
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Unlock(h));
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Unlock(h));
    // With both holds undone, Destroy succeeds and the name's count drops to 0.
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Destroy(h));
    EXPECT_EQ(0u, CommMutex::getInstance()->referenceCount("connect_mutex_held"));
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Destroy(other));
}

}  // namespace

namespace {

TEST(CommMutex, ScopeLockReleasesOnEveryWayOut) {
    void *h = nullptr;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Init("scope_lock", &h));
    // The guard's scope is left through two separate return statements, so both the early exit and
    // the normal exit are tried.
    auto hold = [h](bool leaveEarly) {
        const CommMutexLock lock(h);
        EXPECT_EQ(COMMUTIL_OK, lock.result());
        EXPECT_TRUE(lock.held());
        if (leaveEarly) return 1;
        return 2;
    };
    for (bool leaveEarly : {true, false}) {
        EXPECT_EQ(leaveEarly ? 1 : 2, hold(leaveEarly));
        // Released: this thread no longer owns it, and another takes it.
        EXPECT_EQ(COMMUTIL_MUTEX_UNLOCK_FAIL, CommUtil_Mutex_Unlock(h));
        // If the guard had left the lock held, this thread could not take it and the join would
        // hang.
        std::thread other([h] {
            EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Lock(h));
            EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Unlock(h));
        });
        other.join();
    }
    // A guard over a null handle reports OK but holds nothing.
    const CommMutexLock none(nullptr);
    EXPECT_EQ(COMMUTIL_OK, none.result());
    EXPECT_FALSE(none.held());
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Destroy(h));
}

}  // namespace

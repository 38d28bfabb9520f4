/*
 * Checks from real threads who can take a CriticalSection at a given moment. FreeForOtherThread
 * probes the lock from a short-lived second thread while the test thread is the holder, so a test
 * can change its hold and probe again. The last test lets three threads compete for one section
 * instead.
 */
#include "core/CriticalSection.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/CriticalSectionLock.h"

using zevozo::CriticalSection;
using zevozo::CriticalSectionLock;

namespace {

// Whether another thread could take the lock right now (released again at once).
bool FreeForOtherThread(CriticalSection& section) {
  bool taken = false;
  // The probe needs a thread of its own: on the holder's thread a named section's tryLock()
  // succeeds, which would read as free. join() completes the write to `taken` before it is
  // returned.
  std::thread([&] {
    taken = section.tryLock();
    if (taken) section.unlock();
  }).join();
  return taken;
}

TEST(CriticalSectionThreadsTest, OnlyANamedLockMayBeTakenAgainByItsHolder) {
  for (const char* name : {"", "VIVO.EM.HELPERTOOLINTF.LOCK.ID"}) {
    SCOPED_TRACE(name);
    CriticalSection section(name);
    const bool named = *name != '\0';
    EXPECT_EQ(section.isProcessLocal(), !named);
    EXPECT_EQ(section.name(), name);
    ASSERT_TRUE(section.lock());
    EXPECT_EQ(section.tryLock(), named);
    EXPECT_FALSE(FreeForOtherThread(section));
    if (named) {
      // A named section has two holds here, from lock() and tryLock(), so it takes two unlock()
      // calls to free it. The unnamed one refused tryLock() and has a single hold.
      EXPECT_TRUE(section.unlock());
      EXPECT_FALSE(FreeForOtherThread(section)) << "one hold is still left";
    }
    EXPECT_TRUE(section.unlock());
    EXPECT_TRUE(FreeForOtherThread(section));
  }
}

TEST(CriticalSectionThreadsTest, SameNameMeansTwoIndependentLocks) {
  CriticalSection a("DLEHTTPCommunicator::HttpCommunicator::NTLM");
  CriticalSection b("DLEHTTPCommunicator::HttpCommunicator::NTLM");
  CriticalSectionLock hold(a);
  EXPECT_FALSE(FreeForOtherThread(a));
  EXPECT_TRUE(FreeForOtherThread(b));
}

TEST(CriticalSectionThreadsTest, GuardHoldsForItsScope) {
  CriticalSection section("");
  {
    CriticalSectionLock guard(section);
    EXPECT_FALSE(FreeForOtherThread(section));
  }
  EXPECT_TRUE(FreeForOtherThread(section));
}

TEST(CriticalSectionThreadsTest, SerialisesThreads) {
  CriticalSection section("");
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 10000; ++i) {
      CriticalSectionLock guard(section);
      // A plain increment of a plain long: without the guard, threads could overwrite each other's
      // counts and the sum could miss 3 x 10000.
      ++counter;
    }
  };
  std::thread t1(work), t2(work), t3(work);
  t1.join();
  t2.join();
  t3.join();
  EXPECT_EQ(counter, 30000);
}

}  // namespace

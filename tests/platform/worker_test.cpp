// The worker thread the window's exchanges run on: one thread for the process, kept for
// every job, and jobs one at a time in the order they were posted.
#include "platform/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tessaro {
namespace {

using namespace std::chrono_literals;

TEST(Worker, JobsRunOneAtATimeInOrderOnOneThreadThatIsKept) {
  constexpr int kJobs = 200;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> order;
  std::set<std::thread::id> threads;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < kJobs; ++i) {
    platform::PostToWorker([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      std::this_thread::yield();  // room for another job to start, were it let
      std::lock_guard lock(mutex);
      order.push_back(i);
      threads.insert(std::this_thread::get_id());
      running.fetch_sub(1);
      changed.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return order.size() == kJobs; });
  for (int i = 0; i < kJobs; ++i) ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
  ASSERT_EQ(threads.size(), 1u) << "threads that ran the jobs";
  EXPECT_FALSE(overlapped) << "two jobs ran at once";
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
  lock.unlock();
  // A job posted later, and from another thread, finds the same thread.
  std::thread::id later;
  std::thread([&] { platform::RunOnWorker([&] { later = std::this_thread::get_id(); }); }).join();
  EXPECT_EQ(later, *threads.begin());
}

TEST(Worker, AJobThatDoesNotReturnHoldsBackOnlyTheJobsAfterIt) {
  std::atomic<bool> earlierRan{false};
  std::atomic<bool> laterRan{false};
  std::atomic<bool> held{true};
  std::promise<void> blockerStarted;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::condition_variable laterDone;

  platform::PostToWorker([&] { earlierRan = true; });
  platform::PostToWorker([&, released] {
    blockerStarted.set_value();
    released.wait();
    held = false;
  });
  blockerStarted.get_future().wait();
  EXPECT_TRUE(earlierRan) << "the job before it ran first";
  bool laterSawItHeld = false;
  platform::PostToWorker([&] {
    std::lock_guard lock(mutex);
    laterSawItHeld = held;
    laterRan = true;
    laterDone.notify_all();
  });
  {
    // The later job does not start while the one before it has not returned, however long
    // it is given.
    std::unique_lock lock(mutex);
    EXPECT_FALSE(laterDone.wait_for(lock, 300ms, [&] { return laterRan.load(); }));
  }
  release.set_value();
  std::unique_lock lock(mutex);
  laterDone.wait(lock, [&] { return laterRan.load(); });
  EXPECT_FALSE(laterSawItHeld) << "the later job ran beside the one that had not returned";
}

}  // namespace
}  // namespace tessaro

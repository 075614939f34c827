/*
 * Runs posted jobs on two background threads, one per Worker (Main and Spare), each taking jobs in
 * posting order from a queue guarded by its mutex. Post starts the thread on the first job; Run
 * calls KeepRequestsOnThisThread before taking any job, then waits for work. RunOnWorker posts to
 * the main worker and blocks until that job has run.
 */
#include "platform/worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/inet.h"

namespace tessaro::platform {
namespace {

class Worker {
 public:
  // Their threads may outlive every static.
  static Worker& Main() {
    static auto* worker = new Worker;
    return *worker;
  }
  static Worker& Spare() {
    static auto* worker = new Worker;
    return *worker;
  }

  void Post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (!started_) {
      // Started under the mutex, so two first posts racing still start only one thread.
      std::thread([this] { Run(); }).detach();
      started_ = true;
    }
    wake_.notify_one();
  }

 private:
  void Run() {
    inet::KeepRequestsOnThisThread();
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !jobs_.empty(); });
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      // Unlocked while the job runs, so other threads, or the job itself, can post without
      // blocking.
      lock.unlock();
      job();
      job = nullptr;  // what the job holds goes before the next one starts
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool started_ = false;
};

}  // namespace

void PostToWorker(std::function<void()> job) {
  Worker::Main().Post(std::move(job));
}

void RunOnWorker(const std::function<void()>& job) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  PostToWorker([&] {
    job();
    std::lock_guard lock(mutex);
    done = true;
    finished.notify_one();
  });
  std::unique_lock lock(mutex);
  finished.wait(lock, [&] { return done; });
}

void PostToSpareWorker(std::function<void()> job) {
  Worker::Spare().Post(std::move(job));
}

}  // namespace tessaro::platform

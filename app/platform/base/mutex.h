// The platform's one mutex, its scoped lock and its condition variable, in a
// form clang's thread-safety analysis understands: members a mutex protects
// say so with GUARDED_BY, functions that must run under it say REQUIRES, and
// a build with -Wthread-safety rejects an access without the lock.
//
// The annotations expand to nothing for compilers without the attributes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#if defined(__clang__)
#define QUORVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUORVANE_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks.
#define CAPABILITY(x) QUORVANE_THREAD_ANNOTATION(capability(x))
// A class whose objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY QUORVANE_THREAD_ANNOTATION(scoped_lockable)
// The member may be read or written only while holding the mutex.
#define GUARDED_BY(x) QUORVANE_THREAD_ANNOTATION(guarded_by(x))
// What the pointer points to may be used only while holding the mutex.
#define PT_GUARDED_BY(x) QUORVANE_THREAD_ANNOTATION(pt_guarded_by(x))
// The caller must hold the mutex(es).
#define REQUIRES(...) QUORVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The caller must not hold the mutex(es): the function takes them itself.
#define EXCLUDES(...) QUORVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes (or gives up) the mutex and returns holding it (or not).
#define ACQUIRE(...) QUORVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUORVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// Lock order: this mutex is taken after (or before) the named ones.
#define ACQUIRED_AFTER(...) QUORVANE_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) QUORVANE_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
// Opts a function out of the analysis; say why wherever it is used.
#define NO_THREAD_SAFETY_ANALYSIS QUORVANE_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace quorvane {

class CondVar;

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds `mu` from construction to destruction. Unlock and Lock give it up
// and take it again in between (around a call that must not hold it).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mu_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() {
    mu_.Unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mu_.Lock();
    held_ = true;
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

// A number of the calling thread's own, given out in the order threads first
// ask: what striped state (a SharedMutex, the metrics' cells) spreads threads
// over, so that busy threads do not write one cache line.
inline std::size_t ThreadIndex() {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine;
}

// A mutex that many readers may hold at once, for what is read on every
// interaction and changed rarely: readers take it with ReaderLock, writers
// with WriterLock. A reader locks only its own thread's stripe, so readers
// on different threads touch no common cache line (a plain reader-writer
// lock counts its readers in one); a writer locks every stripe.
class CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void Lock() ACQUIRE() {
    for (Stripe& s : stripes_) s.mu.lock();
  }
  void Unlock() RELEASE() {
    for (std::size_t i = kStripes; i-- > 0;) stripes_[i].mu.unlock();
  }
  // Returns the stripe to give to UnlockShared.
  std::size_t LockShared() QUORVANE_THREAD_ANNOTATION(acquire_shared_capability()) {
    const std::size_t i = ThreadIndex() % kStripes;
    stripes_[i].mu.lock();
    return i;
  }
  void UnlockShared(std::size_t stripe) QUORVANE_THREAD_ANNOTATION(release_shared_capability()) {
    stripes_[stripe].mu.unlock();
  }

 private:
  static constexpr std::size_t kStripes = 16;
  struct alignas(64) Stripe {
    std::mutex mu;
  };
  Stripe stripes_[kStripes];
};

class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) QUORVANE_THREAD_ANNOTATION(acquire_shared_capability(mu))
      : mu_(mu), stripe_(mu.LockShared()) {}
  ~ReaderLock() RELEASE() { mu_.UnlockShared(stripe_); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
  const std::size_t stripe_;
};

class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~WriterLock() RELEASE() { mu_.Unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mu_;
};

// A condition variable for Mutex. Wakeups may be spurious: wait in a loop
// that checks the condition, under the mutex.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Gives up `mu` while waiting; holds it again on return.
  void Wait(Mutex& mu) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // As Wait; false once `deadline` has passed.
  template <class Clock, class Duration>
  bool WaitUntil(Mutex& mu, std::chrono::time_point<Clock, Duration> deadline) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    const bool woke = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return woke;
  }

  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace quorvane

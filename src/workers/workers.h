// Worker threads for the core: a few threads over one function, a lock they share, and the
// number of cores. The one place besides the disk stream that knows the platform: POSIX
// threads on Linux, the system's own threads and critical sections on Windows (the C++
// library's threads would bring a threading runtime into the stub).
#pragma once

#include <cstddef>

namespace sfx {

// How many processors the system runs programs on; at least 1.
unsigned CoreCount();

// The most workers RunWorkers runs (WaitForMultipleObjects waits for no more at once).
constexpr unsigned kMostWorkers = 64;

// Runs `work(context, index)` on `count` workers at once (at most kMostWorkers), index 0 on the
// calling thread and the others on threads of their own, and returns once every one has returned. A
// thread that cannot be started is left out: the work must be shared through the context (a counter
// of what comes next), never tied to an index. A count of 0 runs one.
void RunWorkers(unsigned count, void (*work)(void* context, unsigned index), void* context);

// A lock that is not re-entered: Lock twice on one thread without Unlock deadlocks.
class Mutex {
  public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock();
    void Unlock();

  private:
    // The platform's lock, made in place: neither header comes in here.
    alignas(16) unsigned char storage_[64];
};

// Holds a Mutex for a scope.
class MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~MutexLock() { mutex_.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex& mutex_;
};

}  // namespace sfx

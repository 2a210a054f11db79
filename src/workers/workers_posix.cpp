// Worker threads on POSIX systems: pthreads.
#include <pthread.h>
#include <unistd.h>

#include <new>

#include "workers/workers.h"

namespace sfx {
namespace {

// What one started thread needs to call its work; each sits in RunWorkers' stack array, which
// stays valid because RunWorkers joins every thread before returning.
struct Start {
    void (*work)(void*, unsigned);
    void* context;
    unsigned index;
};

void* RunOne(void* argument) {
    const Start* start = static_cast<const Start*>(argument);
    start->work(start->context, start->index);
    return nullptr;
}

// The lock is built in storage_ by placement new, and std::launder lets a pointer to those bytes
// reach the object built there.
pthread_mutex_t* Native(unsigned char* storage) {
    return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}

}  // namespace

unsigned CoreCount() {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when the count is unknown, so anything under 1 becomes 1.
    return count < 1 ? 1u : static_cast<unsigned>(count);
}

void RunWorkers(unsigned count, void (*work)(void* context, unsigned index), void* context) {
    if (count > kMostWorkers) count = kMostWorkers;
    Start starts[kMostWorkers];
    pthread_t threads[kMostWorkers];
    unsigned started = 0;
    // Index 0 is left for the caller, so with a count of 0 or 1 no thread starts. A failed
    // pthread_create ends the loop, and the higher indexes never run.
    for (unsigned index = 1; index < count; ++index) {
        starts[started] = Start{work, context, index};
        if (pthread_create(&threads[started], nullptr, RunOne, &starts[started]) != 0) break;
        ++started;
    }
    work(context, 0);
    for (unsigned i = 0; i < started; ++i) pthread_join(threads[i], nullptr);
}

Mutex::Mutex() {
    static_assert(sizeof(pthread_mutex_t) <= sizeof(storage_), "the lock fits in place");
    static_assert(alignof(pthread_mutex_t) <= 16, "the lock is aligned in place");
    new (storage_) pthread_mutex_t;
    pthread_mutex_init(Native(storage_), nullptr);
}

Mutex::~Mutex() {
    pthread_mutex_destroy(Native(storage_));
}

void Mutex::Lock() {
    pthread_mutex_lock(Native(storage_));
}

void Mutex::Unlock() {
    pthread_mutex_unlock(Native(storage_));
}

}  // namespace sfx

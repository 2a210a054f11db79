// Worker threads on Windows: CreateThread, waited for all at once, and a critical section.
#include <windows.h>

#include <new>

#include "workers/workers.h"

namespace sfx {
namespace {

// Arguments for one thread; they sit in RunWorkers' stack array, which outlives the threads
// because RunWorkers waits for all of them.
struct Start {
    void (*work)(void*, unsigned);
    void* context;
    unsigned index;
};

DWORD WINAPI RunOne(void* argument) {
    const Start* start = static_cast<const Start*>(argument);
    start->work(start->context, start->index);
    return 0;
}

// The critical section is built in storage_ by placement new and reached through std::launder.
CRITICAL_SECTION* Native(unsigned char* storage) {
    return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}

}  // namespace

unsigned CoreCount() {
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    // Clamped to keep the header's promise of at least 1.
    return info.dwNumberOfProcessors < 1 ? 1u : static_cast<unsigned>(info.dwNumberOfProcessors);
}

void RunWorkers(unsigned count, void (*work)(void* context, unsigned index), void* context) {
    // WaitForMultipleObjects takes at most MAXIMUM_WAIT_OBJECTS handles, so every started thread
    // fits in one wait.
    static_assert(kMostWorkers <= MAXIMUM_WAIT_OBJECTS, "one wait for every thread");
    if (count > kMostWorkers) count = kMostWorkers;
    Start starts[kMostWorkers];
    HANDLE threads[kMostWorkers];
    DWORD started = 0;
    for (unsigned index = 1; index < count; ++index) {
        starts[started] = Start{work, context, index};
        threads[started] = CreateThread(nullptr, 0, RunOne, &starts[started], 0, nullptr);
        // When CreateThread fails, its slot is not counted and the loop ends, so the higher
        // indexes never run.
        if (threads[started] == nullptr) break;
        ++started;
    }
    work(context, 0);
    // Waits only when a thread started; by then the caller's own index 0 has returned.
    if (started != 0) WaitForMultipleObjects(started, threads, TRUE, INFINITE);
    // Handles are closed only after every thread has ended; closing a handle releases it without
    // stopping the thread.
    for (DWORD i = 0; i < started; ++i) CloseHandle(threads[i]);
}

Mutex::Mutex() {
    static_assert(sizeof(CRITICAL_SECTION) <= sizeof(storage_), "the lock fits in place");
    static_assert(alignof(CRITICAL_SECTION) <= 16, "the lock is aligned in place");
    new (storage_) CRITICAL_SECTION;
    InitializeCriticalSection(Native(storage_));
}

Mutex::~Mutex() {
    DeleteCriticalSection(Native(storage_));
}

void Mutex::Lock() {
    EnterCriticalSection(Native(storage_));
}

void Mutex::Unlock() {
    LeaveCriticalSection(Native(storage_));
}

}  // namespace sfx

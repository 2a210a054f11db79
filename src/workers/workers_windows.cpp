// Worker threads on Windows: CreateThread, waited for all at once, and a critical section.
#include <windows.h>

#include <new>
#include <vector>

#include "workers/workers.h"

namespace sfx {
namespace {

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

CRITICAL_SECTION* Native(unsigned char* storage) {
    return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}

}  // namespace

unsigned CoreCount() {
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors < 1 ? 1u : static_cast<unsigned>(info.dwNumberOfProcessors);
}

void RunWorkers(unsigned count, void (*work)(void* context, unsigned index), void* context) {
    // WaitForMultipleObjects takes at most this many handles at once.
    if (count > MAXIMUM_WAIT_OBJECTS) count = MAXIMUM_WAIT_OBJECTS;
    std::vector<Start> starts;
    std::vector<HANDLE> threads;
    if (count > 1) {
        starts.reserve(count - 1);
        threads.reserve(count - 1);
    }
    for (unsigned index = 1; index < count; ++index) {
        starts.push_back(Start{work, context, index});
        HANDLE thread = CreateThread(nullptr, 0, RunOne, &starts.back(), 0, nullptr);
        if (thread == nullptr) break;
        threads.push_back(thread);
    }
    work(context, 0);
    if (!threads.empty()) {
        WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
    }
    for (const HANDLE thread : threads) CloseHandle(thread);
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

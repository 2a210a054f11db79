// The read observer a tool sets to show its progress.
#include "stream/stream.h"

namespace sfx {
namespace {

ReadObserver g_readObserver = nullptr;

}  // namespace

void SetReadObserver(ReadObserver observer) {
    g_readObserver = observer;
}

void NoteRead(uint32_t bytes) {
    if (g_readObserver != nullptr) g_readObserver(bytes);
}

}  // namespace sfx

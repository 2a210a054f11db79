// The read observer for a program that shows no byte counts: linked into the stub ahead of
// the stream library, it stands in for read_observer.cpp, so no pointer to call sits in the
// stub's data.
#include "stream/stream.h"

namespace sfx {

void NoteRead(uint32_t) {}

}  // namespace sfx

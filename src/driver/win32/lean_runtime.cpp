// The stub's own answers to the C++ runtime's error paths, linked ahead of the runtime so that
// its versions stay out: they would bring a symbol demangler and the standard exception
// classes with their strings (over 100 KB) only to describe, on a console that a GUI program
// does not have, an error that ends the process either way. The stub throws and catches no
// exceptions of its own; a library error it cannot survive ends it at once.
//
// Its modules are built without exception handling (src/CMakeLists.txt). What would still
// bring the runtime's unwinder, exception objects and thread library in is replaced here too:
// the allocation functions (the runtime's throw std::bad_alloc, and its nothrow forms catch
// it) and the wide string's members, which the runtime's own copy compiles with unwinding.
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

// Every member of the wide string, compiled here without exception handling, so that the
// link finds them before the runtime's copy; the link drops the members nobody calls.
template class std::basic_string<wchar_t>;

// Running out of memory where the caller cannot say so ends the stub, as the runtime's
// std::bad_alloc, caught by nobody, did; the nothrow forms answer nullptr, as they always did.
namespace {
void* AllocateOrEnd(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) std::abort();
    return block;
}
void* AllocateOrNull(std::size_t size) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

// The replaceable allocation functions; their names and forms are the language's.
void* operator new(std::size_t size) {
    return AllocateOrEnd(size);
}
void* operator new[](std::size_t size) {
    return AllocateOrEnd(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateOrNull(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}

// The runtime's own names, reserved to it, are the point: these definitions replace its.
// NOLINTBEGIN(bugprone-reserved-identifier)

// An array of a run-time length too large to allocate (new T[n]).
extern "C" void __cxa_throw_bad_array_new_length() {
    std::abort();
}

namespace __gnu_cxx {
void __verbose_terminate_handler() {
    std::abort();
}
}  // namespace __gnu_cxx

namespace std {
void __throw_bad_exception() {
    std::abort();
}
void __throw_bad_alloc() {
    std::abort();
}
void __throw_bad_array_new_length() {
    std::abort();
}
void __throw_bad_cast() {
    std::abort();
}
void __throw_bad_typeid() {
    std::abort();
}
void __throw_logic_error(const char*) {
    std::abort();
}
void __throw_domain_error(const char*) {
    std::abort();
}
void __throw_invalid_argument(const char*) {
    std::abort();
}
void __throw_length_error(const char*) {
    std::abort();
}
void __throw_out_of_range(const char*) {
    std::abort();
}
void __throw_out_of_range_fmt(const char*, ...) {
    std::abort();
}
void __throw_runtime_error(const char*) {
    std::abort();
}
void __throw_range_error(const char*) {
    std::abort();
}
void __throw_overflow_error(const char*) {
    std::abort();
}
void __throw_underflow_error(const char*) {
    std::abort();
}
void __throw_bad_function_call() {
    std::abort();
}
}  // namespace std
// NOLINTEND(bugprone-reserved-identifier)

// The stub's own answers to the C++ runtime's error paths, linked ahead of the runtime so that
// its versions stay out: they would bring a symbol demangler and the standard exception
// classes with their strings (over 100 KB) only to describe, on a console that a GUI program
// does not have, an error that ends the process either way. The stub throws and catches no
// exceptions of its own; a library error it cannot survive ends it at once.
#include <cstdlib>

// The runtime's own names, reserved to it, are the point: these definitions replace its.
// NOLINTBEGIN(bugprone-reserved-identifier)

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

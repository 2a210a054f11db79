// Non-copyable owners of Win32 handles, so every path closes what it opened: find handles,
// files, kernel objects, loaded libraries, registry keys and blocks the system allocated with
// LocalAlloc. Beside them, what the stub and sfxpack.exe share of the Win32 calls around
// them: the size of a fixed path buffer, and the current user's SID.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>

namespace sfx {

// Characters of a fixed path or file-name buffer, terminator included: the system's own limit
// for the paths and names these buffers receive.
constexpr DWORD kPathCapacity = MAX_PATH;

template <typename Traits>
class UniqueHandle {
  public:
    using Handle = typename Traits::Handle;
    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != Traits::Invalid(); }
    void reset(Handle handle = Traits::Invalid()) {
        if (handle_ != Traits::Invalid()) Traits::Close(handle_);
        handle_ = handle;
    }
    Handle release() {
        Handle handle = handle_;
        handle_ = Traits::Invalid();
        return handle;
    }

  private:
    Handle handle_ = Traits::Invalid();
};

struct FindHandleTraits {
    using Handle = HANDLE;
    static Handle Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(Handle handle) { FindClose(handle); }
};
using FindHandle = UniqueHandle<FindHandleTraits>;

struct FileHandleTraits {
    using Handle = HANDLE;
    static Handle Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(Handle handle) { CloseHandle(handle); }
};
using FileHandle = UniqueHandle<FileHandleTraits>;

struct LibraryTraits {
    using Handle = HMODULE;
    static Handle Invalid() { return nullptr; }
    static void Close(Handle handle) { FreeLibrary(handle); }
};
using LibraryHandle = UniqueHandle<LibraryTraits>;

struct RegistryKeyTraits {
    using Handle = HKEY;
    static Handle Invalid() { return nullptr; }
    static void Close(Handle handle) { RegCloseKey(handle); }
};
using RegistryKeyHandle = UniqueHandle<RegistryKeyTraits>;

struct KernelHandleTraits {
    using Handle = HANDLE;
    static Handle Invalid() { return nullptr; }
    static void Close(Handle handle) { CloseHandle(handle); }
};
using KernelHandle = UniqueHandle<KernelHandleTraits>;

struct LocalMemoryTraits {
    using Handle = void*;
    static Handle Invalid() { return nullptr; }
    static void Close(Handle memory) { LocalFree(memory); }
};
using LocalMemory = UniqueHandle<LocalMemoryTraits>;

// This process's token, opened for queries; empty when it cannot be opened.
inline KernelHandle OpenOwnToken() {
    HANDLE token = nullptr;
    return KernelHandle(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) ? token
                                                                                   : nullptr);
}

// The SID of the token's user in its string form ("S-1-5-21-..."); empty when it cannot be
// read. No exception: the stub's code allocates with nothrow.
inline std::wstring TokenUserSid(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    const std::unique_ptr<uint8_t[]> user(size != 0 ? new (std::nothrow) uint8_t[size] : nullptr);
    wchar_t* text = nullptr;
    if (!user || !GetTokenInformation(token, TokenUser, user.get(), size, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid, &text)) {
        return std::wstring();
    }
    const LocalMemory owned(text);
    return std::wstring(text);
}

}  // namespace sfx

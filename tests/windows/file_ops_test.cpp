// The stub's own path, deletes and copies with retries, and the removal of a folder's
// contents, on the real file system under Wine.
#include <gtest/gtest.h>
#include <windows.h>

#include "driver/win32/driver.h"
#include "support/support.h"

namespace sfx {
namespace {

using testing_support::Exists;
using testing_support::ScratchFolder;

TEST(ReadModulePath, APathLongerThanItsBufferIsRefusedNotCutShort) {
    std::wstring whole;
    ASSERT_EQ(ReadModulePath(nullptr, 32768, whole), 0u);
    ASSERT_GT(whole.size(), 4u);
    const auto length = static_cast<DWORD>(whole.size());
    std::wstring path;
    EXPECT_EQ(ReadModulePath(nullptr, length + 1, path), 0u) << "just room for the terminator";
    EXPECT_EQ(path, whole);
    for (const DWORD capacity : {length, length - 1, DWORD{4}}) {
        path = L"left over";
        EXPECT_EQ(ReadModulePath(nullptr, capacity, path), kErrorFilenameTooLong) << capacity;
        EXPECT_TRUE(path.empty()) << capacity;
    }
}

TEST(DeleteFileRetry, DeletesAFileAndGivesUpOnAMissingOne) {
    ScratchFolder scratch(L"sfx-delete");
    const std::wstring file = scratch.Write(L"a.txt", "a");
    EXPECT_TRUE(DeleteFileRetry(file));
    EXPECT_FALSE(Exists(file));
    // A missing file fails every attempt; the pauses between them are the price.
    EXPECT_FALSE(DeleteFileRetry(scratch.path() + L"\\missing.txt"));
}

TEST(CopyFileRetry, ReplacesAnExistingTarget) {
    ScratchFolder scratch(L"sfx-copy");
    const std::wstring from = scratch.Write(L"from.bin", "new bytes");
    const std::wstring to = scratch.Write(L"to.bin", "old");
    ASSERT_TRUE(CopyFileRetry(from, to));
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(to.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 9u);
}

TEST(DeleteFolderTree, MissingPathGivesZero) {
    EXPECT_EQ(DeleteFolderTree(L"C:\\no-such-folder-at-all", L"*.*", false), 0u);
}

TEST(DeleteFolderTree, AWildcardInTheFolderRemovesNothing) {
    ScratchFolder scratch(L"sfx-tree-wild");
    const std::wstring one = scratch.Make(L"work-1");
    const std::wstring two = scratch.Make(L"work-2");
    scratch.Write(L"work-1\\a.txt", "a");
    for (const wchar_t* pattern : {L"\\work-*", L"\\work-?"}) {
        EXPECT_EQ(DeleteFolderTree(scratch.path() + pattern, L"*.*", true), kErrorInvalidName);
    }
    EXPECT_TRUE(Exists(one + L"\\a.txt"));
    EXPECT_TRUE(Exists(two));
}

TEST(DeleteFolderTree, RemovesFilesAndTheFolder) {
    ScratchFolder scratch(L"sfx-tree");
    const std::wstring folder = scratch.Make(L"work");
    scratch.Write(L"work\\a.txt", "a");
    scratch.Write(L"work\\b.bin", "bb");
    EXPECT_EQ(DeleteFolderTree(folder, L"*.*", false), 0u);
    EXPECT_FALSE(Exists(folder));
}

TEST(DeleteFolderTree, WithoutRecursionASubfolderSurvivesAndSoDoesTheFolder) {
    ScratchFolder scratch(L"sfx-tree-flat");
    const std::wstring folder = scratch.Make(L"work");
    scratch.Make(L"work\\left-by-child");
    const std::wstring file = scratch.Write(L"work\\a.txt", "a");
    EXPECT_EQ(DeleteFolderTree(folder, L"*.*", false), static_cast<Result>(ERROR_DIR_NOT_EMPTY));
    EXPECT_FALSE(Exists(file));
    EXPECT_TRUE(Exists(folder + L"\\left-by-child"));
}

TEST(DeleteFolderTree, WithRecursionEverythingGoes) {
    ScratchFolder scratch(L"sfx-tree-deep");
    const std::wstring folder = scratch.Make(L"work");
    scratch.Make(L"work\\sub");
    scratch.Write(L"work\\sub\\deep.txt", "d");
    scratch.Write(L"work\\a.txt", "a");
    EXPECT_EQ(DeleteFolderTree(folder, L"*.*", true), 0u);
    EXPECT_FALSE(Exists(folder));
}

}  // namespace
}  // namespace sfx

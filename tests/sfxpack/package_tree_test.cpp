// Folders given whole: what a walk finds below them (files, empty folders, links), the empty
// folders a package carries, and every problem of the inputs told at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/common.h"
#include "package.h"
#include "package_lib_fixture.h"

namespace sfx::pack {
namespace {

using library_testing::PackageLibraryTest;
using library_testing::WriteFile;

class FolderTreeTest : public PackageLibraryTest {
  protected:
    // Makes the folders of `path` (relative to the scratch folder) and a file there.
    void File(const std::string& path) const {
        fs::create_directories(Path(path).parent_path());
        WriteFile(Path(path), "bytes of " + path);
    }
    void Folder(const std::string& path) const { fs::create_directories(Path(path)); }

    static std::vector<std::string> EntryPaths(const FolderTree& tree) {
        std::vector<std::string> paths;
        for (const InputFile& file : tree.files) paths.push_back(file.entryPath);
        return paths;
    }
    static std::vector<std::string> FolderPaths(const FolderTree& tree) {
        std::vector<std::string> paths;
        for (const EmptyFolder& folder : tree.emptyFolders) paths.push_back(folder.entryPath);
        return paths;
    }

    // What WritePackage says of the request, which it must refuse, writing nothing.
    std::string Refusal(const PackageRequest& request) const {
        const std::vector<std::string> before = Names();
        std::string message;
        try {
            WritePackage(request, Path("package.exe"));
            ADD_FAILURE() << "the request was written";
        } catch (const PackError& error) {
            message = error.message;
        }
        EXPECT_EQ(Names(), before);
        return message;
    }

    // The usual request with the tree of `folder` added, as create --folder adds it.
    PackageRequest WithTree(const std::string& folder) const {
        PackageRequest request = Request(1);
        FolderTree tree = ReadFolderTree(Path(folder), Method::kZlib);
        request.files.insert(request.files.end(), tree.files.begin(), tree.files.end());
        request.emptyFolders = tree.emptyFolders;
        return request;
    }
};

// Only folders that hold nothing at all are carried, so a folder of empty folders is carried
// by the deepest of them; a folder that holds a file, or a link, is made by that path.
TEST_F(FolderTreeTest, FindsTheDeepestEmptyFoldersBesideTheFiles) {
    File("tree/a/x.txt");
    Folder("tree/a/empty");
    Folder("tree/only/folders/deep");
    Folder("tree/only/folders/deeper/still");
    Folder("tree/\xCE\xB5\xCE\xBB");
    File("tree/top.txt");
    const FolderTree tree = ReadFolderTree(Path("tree"), Method::kLzma);
    EXPECT_EQ(EntryPaths(tree), (std::vector<std::string>{"a/x.txt", "top.txt"}));
    EXPECT_EQ(FolderPaths(tree),
              (std::vector<std::string>{"a/empty", "only/folders/deep", "only/folders/deeper/still",
                                        "\xCE\xB5\xCE\xBB"}));
    for (const InputFile& file : tree.files) {
        EXPECT_EQ(file.method, Method::kLzma);
        EXPECT_EQ(file.tree, Path("tree"));
        EXPECT_EQ(file.refusal, "");
    }
    EXPECT_EQ(tree.emptyFolders[0].path, Path("tree/a/empty"));
    EXPECT_EQ(tree.emptyFolders[0].tree, Path("tree"));
}

#ifndef _WIN32
// A link is never followed: it comes back with its refusal, and the folder holding it is no
// empty folder.
TEST_F(FolderTreeTest, ALinkComesBackRefusedAndItsFolderIsNotEmpty) {
    File("outside/secret.txt");
    Folder("tree/links");
    fs::create_directory_symlink(Path("outside"), Path("tree/links/to-folder"));
    fs::create_symlink(Path("outside/secret.txt"), Path("tree/links/to-file"));
    const FolderTree tree = ReadFolderTree(Path("tree"), Method::kZlib);
    EXPECT_EQ(EntryPaths(tree), (std::vector<std::string>{"links/to-file", "links/to-folder"}));
    for (const InputFile& file : tree.files) {
        EXPECT_NE(file.refusal.find("is a link, which sfxpack does not follow"), std::string::npos);
    }
    EXPECT_TRUE(tree.emptyFolders.empty());
}
#endif

// A tree of empty folders alone makes a package that carries them, and extract makes them.
TEST_F(FolderTreeTest, ATreeOfEmptyFoldersAloneIsCarriedAndMade) {
    Folder("tree/logs");
    Folder("tree/cache/\xE6\x97\xA5\xE6\x9C\xAC");
    WritePackage(WithTree("tree"), Path("folders.exe"));
    SfxArchive archive;
    HoldPackage(Path("folders.exe"), archive);
    ASSERT_EQ(OpenPackage(Path("folders.exe"), LoadKeys("", Path("folders.exe"), archive), archive),
              kOk);
    EXPECT_EQ(archive.folders, (std::vector<std::wstring>{L"cache\\\u65E5\u672C", L"logs"}));
    ExtractPackage(archive, Path("folders.exe"), Path("out"), false);
    EXPECT_TRUE(fs::is_directory(Path("out/logs")) && fs::is_empty(Path("out/logs")));
    EXPECT_TRUE(fs::is_directory(Path("out/cache/\xE6\x97\xA5\xE6\x9C\xAC")));
    EXPECT_TRUE(fs::exists(Path("out/notes.txt")));
}

// A package without empty folders has no "FOLD" chunk: its bytes are those of before.
TEST_F(FolderTreeTest, APackageWithoutEmptyFoldersCarriesNone) {
    File("tree/a.txt");
    WritePackage(WithTree("tree"), Path("plain.exe"));
    SfxArchive archive;
    ASSERT_EQ(ReadPackageDirectory(Path("plain.exe"), archive), kOk);
    EXPECT_TRUE(archive.folders.empty());
}

// An empty folder's name is checked as a file's path is: the stub must be able to make it,
// it must not be one of the stub's own names at the top, and Windows must not take it for
// another folder or a file.
TEST_F(FolderTreeTest, AnEmptyFolderIsCheckedAsAPathIs) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        const char* words;
    };
    const Case kCases[] = {
        {"a device name", {}, {"t/sub/con"}, "a device name that Windows reserves"},
        {"the stub's own name", {}, {"t/setup.pkg"}, "the name setup.pkg is the stub's own"},
        {"folders that differ in case",
         {"t/Docs/a.txt"},
         {"t/docs"},
         "differ only in case, which Windows does not tell apart"},
        {"a file of the same name", {"t/Name"}, {"t/name/inside"}, "would be one name on Windows"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Path("t"));
        for (const std::string& file : c.files) File(file);
        for (const std::string& folder : c.folders) Folder(folder);
        EXPECT_NE(Refusal(WithTree("t")).find(c.words), std::string::npos);
    }
}

// The problems of a tree are told together, under the folder given, with their count; each
// line is what a single problem says alone.
TEST_F(FolderTreeTest, EveryProblemOfATreeIsToldAtOnce) {
    File("t/nul.txt");
    File("t/sub/a:b.txt");
    File("t/Same.txt");
    File("t/same.txt");
    File("t/fine.txt");
    Folder("t/empty/aux");
    const std::string message = Refusal(WithTree("t"));
    const std::string tree = Utf8(Path("t"));
    EXPECT_EQ(message.rfind(tree + ": 4 problems:\n", 0), 0u) << message;
    for (const std::string& line :
         {"\n  " + Utf8(Path("t/nul.txt")) + ": the name is NUL, a device name",
          "\n  " + Utf8(Path("t/sub/a:b.txt")) + ": the name holds ':'",
          "\n  " + Utf8(Path("t/same.txt")) + ": the names same.txt and Same.txt differ only",
          "\n  " + Utf8(Path("t/empty/aux")) + ": the name is AUX, a device name"}) {
        EXPECT_NE(message.find(line), std::string::npos) << line << "\nin\n" << message;
    }
    EXPECT_EQ(message.find("fine.txt"), std::string::npos);
}

// More than twenty: the count, and the first twenty, in the order of their paths.
TEST_F(FolderTreeTest, ManyProblemsShowTheFirstTwentyAndTheirCount) {
    for (int i = 10; i < 47; ++i) File("t/lpt" + std::to_string(i % 10) + "." + std::to_string(i));
    const std::string message = Refusal(WithTree("t"));
    EXPECT_EQ(message.rfind(Utf8(Path("t")) + ": 37 problems, the first 20:\n", 0), 0u) << message;
    size_t lines = 0;
    for (size_t at = message.find('\n'); at != std::string::npos; at = message.find('\n', at + 1))
        ++lines;
    EXPECT_EQ(lines, 20u);
    EXPECT_NE(message.find("lpt0.10: "), std::string::npos);
    EXPECT_EQ(message.find("lpt6.46: "), std::string::npos);
}

// Problems of files given alone and of a tree: named together as the inputs' problems. One
// problem alone is its own line, as it always was.
TEST_F(FolderTreeTest, ProblemsFromSeveralPlacesAreTheInputs) {
    File("t/con.txt");
    PackageRequest request = WithTree("t");
    request.files.push_back({Path("missing.txt"), Method::kZlib});
    const std::string message = Refusal(request);
    EXPECT_EQ(message.rfind("the inputs: 2 problems:\n", 0), 0u) << message;
    EXPECT_NE(message.find(Utf8(Path("missing.txt")) + ": no such file"), std::string::npos);

    PackageRequest one = Request(1);
    one.files.push_back({Path("missing.txt"), Method::kZlib});
    EXPECT_EQ(Refusal(one), Utf8(Path("missing.txt")) + ": no such file");
}

}  // namespace
}  // namespace sfx::pack

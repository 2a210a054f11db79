// sfxpack's platform seam on POSIX systems: what makes a file itself, and what a path names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform.h"

namespace sfx::pack::platform {
namespace {

// One file is one volume and one index together: either alone names another file.
TEST(FileIdentity, IsTheVolumeAndTheIndexTogether) {
    const struct {
        FileIdentity a;
        FileIdentity b;
        bool same;
    } rows[] = {
        {{1, 5}, {1, 5}, true},
        {{1, 5}, {2, 5}, false},  // the same index on another volume
        {{1, 5}, {1, 6}, false},
        {{0, 0}, {0, 0}, true},
        {{1ull << 32, 5}, {0, 5}, false},  // volumes that differ above 32 bits
        {{1, 1ull << 32}, {1, 0}, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.a == row.b, row.same)
            << row.a.volume << ":" << row.a.index << " and " << row.b.volume << ":" << row.b.index;
    }
}

// What IdentifyFile says of each kind of name, in a folder of the test's own.
TEST(IdentifyFile, TellsTheKindsApartAndFollowsLinksToTheFileItself) {
    char name[] = "/tmp/sfxpack-platform-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const fs::path folder = name;
    std::ofstream(folder / "file") << "x";
    std::ofstream(folder / "other") << "x";
    fs::create_hard_link(folder / "file", folder / "hard");
    fs::create_symlink("file", folder / "soft");
    fs::create_directory(folder / "sub");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);

    FileIdentity file;
    ASSERT_EQ(IdentifyFile(folder / "file", file), FileKind::kRegular);
    const struct {
        const char* name;
        FileKind kind;
        bool sameAsFile;
    } rows[] = {
        {"hard", FileKind::kRegular, true},   {"soft", FileKind::kRegular, true},
        {"other", FileKind::kRegular, false}, {"sub", FileKind::kFolder, false},
        {"fifo", FileKind::kOther, false},    {"missing", FileKind::kMissing, false},
    };
    for (const auto& row : rows) {
        FileIdentity identity;
        EXPECT_EQ(IdentifyFile(folder / row.name, identity), row.kind) << row.name;
        if (row.kind != FileKind::kMissing) {
            EXPECT_EQ(identity == file, row.sameAsFile) << row.name;
        }
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace sfx::pack::platform

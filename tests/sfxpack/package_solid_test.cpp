// Solid blocks as the library writes them: which files share a block, their slices, the names
// an earlier stub reads, and what stays a record of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/common.h"
#include "package.h"
#include "package_lib_fixture.h"
#include "record/record.h"

namespace sfx::pack {
namespace {

using library_testing::Noise;
using library_testing::NoiseOnlyLzmaShrinks;
using library_testing::PackageLibraryTest;
using library_testing::ReadFile;
using library_testing::WriteFile;

// The unpacked bytes of the record at the start of an entry's range (its block behind it).
std::string UnpackedRecord(const std::string& package, const PackedFileEntry& entry) {
    std::string record = package.substr(entry.offset, entry.length - kRawBlockSize);
    CMFile stream;
    if (!stream.Attach(reinterpret_cast<uint8_t*>(record.data()),
                       static_cast<uint32_t>(record.size()))) {
        return "(no stream)";
    }
    std::unique_ptr<uint8_t[]> unpacked;
    uint32_t length = 0;
    if (UnpackRecord(stream, unpacked, length) != kOk) return "(no record)";
    return std::string(reinterpret_cast<char*>(unpacked.get()), length);
}

// The package's directory, unpacked: the reader gives a file's "PATH" as its name, so the
// "NAME" beside it is looked for here.
std::string DirectoryBytes(const std::string& package) {
    const size_t trailer = package.size() - kRawBlockSize - 20;
    uint32_t offset = 0;
    std::memcpy(&offset, package.data() + trailer, 4);
    PackedFileEntry directory;
    directory.offset = offset;
    directory.length = static_cast<uint32_t>(trailer - offset);
    return UnpackedRecord(package, directory);
}

// A "NAME" chunk as the directory holds it.
std::string NameChunk(const std::string& name) {
    std::string chunk = kChunkFileName;
    const auto size = static_cast<uint32_t>(name.size());
    for (int i = 0; i < 4; ++i) chunk += static_cast<char>(size >> (8 * i));
    return chunk + name;
}

// Files of one method and kind (the extension, whatever its case, numbers after another one
// passed over) share a block, in input order; its slices tile its unpacked bytes in list order
// and each member's "NAME" begins with '?'. The main program, stored files, a file over 16 MiB
// and a kind of one file stay records of their own, named as before. Each record is listed
// where its first file stands, but one of 1 MiB or more comes first after the main program.
TEST_F(PackageLibraryTest, SolidBlocksHoldFilesOfOneMethodAndKind) {
    std::string large(static_cast<size_t>(16u << 20) + 1, '\0');
    for (size_t i = 0; i < large.size(); i += 4096) large[i] = static_cast<char>(i >> 12);
    const std::map<std::string, std::string> contents = {
        {"a.txt", "the first text"},
        {"data.bin", Noise(3000, 1)},
        {"sub/b.TXT", "the second text, of the same kind"},
        {"solo.dat", "the one file of its kind"},
        {"empty.txt", ""},
        {"more.Bin", ReadFile(Path("data.bin"))},
        {"large.bin", large},
        {"other.bin", "packed with zlib, so of no LZMA block"},
        {"README", "no extension"},
        {"docs/LICENSE", "no extension either"},
        {".profile", "a name that begins with a dot has no extension"},
        {"lib/libz.so.1.2.13", std::string(400, 'z')},
        {"libz.so", std::string(300, 'z')},
        {"man/ls.1", "a page of the kind 1, with no other extension before its number"},
        {"v1.0", "of the kind 0: a version with nothing before it is an extension"},
        {"z/one.txt", "a text packed with zstd, so of no zlib block"},
        {"z/two.TXT", "another one, of the same zstd block"},
    };
    PackageRequest request = Request(1);
    request.files = {{Path("signed.txt"), Method::kStored}};
    const std::pair<const char*, Method> kInputs[] = {
        {"a.txt", Method::kZlib},     {"data.bin", Method::kLzma},
        {"sub/b.TXT", Method::kZlib}, {"solo.dat", Method::kLzma},
        {"empty.txt", Method::kZlib}, {"more.Bin", Method::kLzma},
        {"large.bin", Method::kLzma}, {"other.bin", Method::kZlib},
        {"README", Method::kLzma},    {"docs/LICENSE", Method::kLzma},
        {".profile", Method::kLzma},  {"lib/libz.so.1.2.13", Method::kLzma},
        {"man/ls.1", Method::kLzma},  {"libz.so", Method::kLzma},
        {"v1.0", Method::kLzma},      {"z/one.txt", Method::kZstd},
        {"z/two.TXT", Method::kZstd},
    };
    for (const auto& [path, method] : kInputs) {
        const std::string file = std::to_string(request.files.size()) + ".input";
        WriteFile(Path(file), contents.at(path));
        request.files.push_back({Path(file), method, path});
    }
    WritePackage(request, Path("solid.exe"));

    struct Expected {
        const char* path;
        int block;  // the files of one block share a number; -1: a record of its own
    };
    const Expected kExpected[] = {
        {"setup.record", -1}, {"large.bin", -1},         {"signed.txt", -1}, {"a.txt", 1},
        {"sub/b.TXT", 1},     {"empty.txt", 1},          {"data.bin", 2},    {"more.Bin", 2},
        {"solo.dat", -1},     {"other.bin", -1},         {"README", 3},      {"docs/LICENSE", 3},
        {".profile", 3},      {"lib/libz.so.1.2.13", 4}, {"libz.so", 4},     {"man/ls.1", -1},
        {"v1.0", -1},         {"z/one.txt", 5},          {"z/two.TXT", 5},
    };
    SfxArchive archive;
    HoldPackage(Path("solid.exe"), archive);
    ASSERT_EQ(ReadPackageDirectory(Path("solid.exe"), archive), kOk);
    ASSERT_EQ(archive.entries.size(), std::size(kExpected));
    const std::string package = ReadFile(Path("solid.exe"));
    const std::string directory = DirectoryBytes(package);
    std::map<int, std::string> blockBytes;  // each block's members' bytes, in list order
    std::map<int, size_t> firstMember;
    for (size_t i = 0; i < std::size(kExpected); ++i) {
        const Expected& expected = kExpected[i];
        const PackedFileEntry& entry = archive.entries[i];
        SCOPED_TRACE(expected.path);
        std::string path = expected.path;
        if (entry.fromPath) std::replace(path.begin(), path.end(), '/', '\\');
        EXPECT_EQ(Utf8FromWide(entry.name), path);
        EXPECT_EQ(entry.sliced, expected.block != -1);
        if (expected.block == -1) {
            EXPECT_NE(directory.find(NameChunk(NameOfPath(expected.path))), std::string::npos);
            continue;
        }
        EXPECT_TRUE(entry.unpack);
        EXPECT_NE(directory.find(NameChunk(kSolidMemberNamePrefix + NameOfPath(expected.path))),
                  std::string::npos);
        // The members of a block share its range; each slice starts where the one before ended.
        const PackedFileEntry& first =
            archive.entries[firstMember.emplace(expected.block, i).first->second];
        EXPECT_EQ(entry.offset, first.offset);
        EXPECT_EQ(entry.length, first.length);
        std::string& bytes = blockBytes[expected.block];
        EXPECT_EQ(entry.sliceStart, bytes.size());
        EXPECT_EQ(entry.sliceLength, contents.at(expected.path).size());
        bytes += contents.at(expected.path);
    }
    // Each block's record unpacks to its members' bytes, one after another, and no more.
    for (size_t i = 0; i < std::size(kExpected); ++i) {
        if (kExpected[i].block == -1) continue;
        SCOPED_TRACE(kExpected[i].path);
        EXPECT_EQ(UnpackedRecord(package, archive.entries[i]), blockBytes[kExpected[i].block]);
    }
    // A file of its own is its own record, as before.
    EXPECT_EQ(UnpackedRecord(package, archive.entries[1]), large);
    EXPECT_EQ(UnpackedRecord(package, archive.entries[8]), contents.at("solo.dat"));
}

// A kind of more than 24 MiB is cut into as few blocks as hold at most 24 MiB of it each, in
// about equal shares, in input order: six files of 12 MiB into three blocks of two; five of
// 16 MiB (80 MiB, four shares of 20 MiB) into blocks of one, one, two and one file, a block of
// one file being its record. The largest is listed first.
TEST_F(PackageLibraryTest, AKindLargerThanABlockIsCutIntoEqualShares) {
    struct Case {
        uint32_t files;
        uint32_t size;
        std::vector<std::vector<uint32_t>> listed;  // the files, by input number, record by record
    };
    const Case kCases[] = {
        {6, 12u << 20, {{0, 1}, {2, 3}, {4, 5}}},
        {5, 16u << 20, {{2, 3}, {0}, {1}, {4}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.files);
        PackageRequest request = Request(1);
        request.files.clear();
        for (uint32_t i = 0; i < c.files; ++i) {
            std::string bytes(c.size, '\0');
            bytes[0] = static_cast<char>('a' + i);
            const std::string name = "part" + std::to_string(i) + ".img";
            WriteFile(Path(name), bytes);
            request.files.push_back({Path(name), Method::kZlib});
        }
        WritePackage(request, Path("parts.exe"));
        SfxArchive archive;
        HoldPackage(Path("parts.exe"), archive);
        ASSERT_EQ(ReadPackageDirectory(Path("parts.exe"), archive), kOk);
        ASSERT_EQ(archive.entries.size(), c.files + 1);
        size_t entry = 1;
        for (const std::vector<uint32_t>& record : c.listed) {
            const PackedFileEntry& first = archive.entries[entry];
            uint32_t sliceStart = 0;
            for (const uint32_t file : record) {
                const PackedFileEntry& member = archive.entries[entry++];
                SCOPED_TRACE(file);
                EXPECT_EQ(Utf8FromWide(member.name), "part" + std::to_string(file) + ".img");
                EXPECT_TRUE(member.unpack);
                EXPECT_EQ(member.sliced, record.size() > 1);
                EXPECT_EQ(member.offset, first.offset);
                if (!member.sliced) continue;
                EXPECT_EQ(member.sliceStart, sliceStart);
                EXPECT_EQ(member.sliceLength, c.size);
                sliceStart += c.size;
            }
        }
        archive.stream.Close();
        fs::remove(Path("parts.exe"));
    }
}

// A block's LZMA dictionary is fitted to the block, not to a file of it: as large as the
// block's bytes need (3 MiB for two files of 1.5 MiB), or 64 KiB where nothing far is to be
// found in them (noise that LZMA shrinks by its literals alone, so the block pays).
TEST_F(PackageLibraryTest, ABlocksLzmaDictionaryIsFittedToTheBlock) {
    std::string text;
    for (uint32_t i = 0; text.size() < (3u << 20); ++i) {
        text += "line " + std::to_string(i * 7919 % 100003) + " of the notes\n";
    }
    WriteFile(Path("first.log"), text.substr(0, 3u << 19));
    WriteFile(Path("second.log"), text.substr(3u << 19, 3u << 19));
    WriteFile(Path("first.raw"), NoiseOnlyLzmaShrinks(1u << 20, 1));
    WriteFile(Path("second.raw"), NoiseOnlyLzmaShrinks(1u << 20, 2));
    PackageRequest request = Request(1);
    for (const char* name : {"first.log", "second.log", "first.raw", "second.raw"}) {
        request.files.push_back({Path(name), Method::kLzma});
    }
    WritePackage(request, Path("windows.exe"));
    SfxArchive archive;
    HoldPackage(Path("windows.exe"), archive);
    ASSERT_EQ(ReadPackageDirectory(Path("windows.exe"), archive), kOk);
    const std::string package = ReadFile(Path("windows.exe"));
    const std::pair<const char*, uint32_t> kBlocks[] = {{"first.log", 3u << 20},
                                                        {"first.raw", 1u << 16}};
    for (const auto& block : kBlocks) {
        // Named apart: a lambda may not capture a structured binding in every compiler.
        const char* const first = block.first;
        const uint32_t dictionary = block.second;
        SCOPED_TRACE(first);
        const auto entry =
            std::find_if(archive.entries.begin(), archive.entries.end(),
                         [&](const PackedFileEntry& e) { return Utf8FromWide(e.name) == first; });
        ASSERT_NE(entry, archive.entries.end());
        EXPECT_TRUE(entry->sliced);
        const auto* record = reinterpret_cast<const uint8_t*>(package.data() + entry->offset);
        EXPECT_EQ(RecordMethod(record), kMethodLzma);
        EXPECT_EQ(LoadUInt32LE(record + kRecordHeaderSize + 1), dictionary);
    }
}

// A unit whose record would save less than 2% of its bytes (noise, given with LZMA, zlib or
// zstd, alone or a block of several files) is written as its files' bytes as they are: each a
// stored entry of its own, one after another, with no "UNPK" and no block behind it, named as
// --method stored names it. Text stays packed; so does noise that begins with a record's
// magic, which extract --unpack would otherwise take for a record, and a unit of less than
// 64 KiB. The package verifies and extracts to every file, the same for any number of jobs;
// in the earlier layout (--as-stored-records) every record stays one.
TEST_F(PackageLibraryTest, WhatDoesNotPackIsStoredAsItIs) {
    std::string text;
    for (uint32_t i = 0; text.size() < (200u << 10); ++i) {
        text += "line " + std::to_string(i * 7919 % 100003) + " of the notes\n";
    }
    struct Case {
        const char* path;
        Method method;
        std::string bytes;
        bool stored;
    };
    const Case kCases[] = {
        {"photo.webp", Method::kLzma, Noise(200u << 10, 1), true},
        {"archive.gz", Method::kZlib, Noise(200u << 10, 2), true},
        {"pictures/a.png", Method::kLzma, Noise(150u << 10, 3), true},
        {"pictures/b.png", Method::kLzma, Noise(150u << 10, 4), true},
        {"notes.txt", Method::kLzma, text, false},
        {"record.dat", Method::kLzma, "QELsetupFPkgFil3" + Noise(200u << 10, 5), false},
        {"record.bin", Method::kZlib, "QELsetupFPkgFile" + Noise(200u << 10, 6), false},
        {"small.raw", Method::kLzma, Noise(60u << 10, 7), false},
        {"movie.mp4", Method::kZstd, Noise(200u << 10, 8), true},
        {"readme.md", Method::kZstd, text, false},
        {"record.zst", Method::kZstd, "QELsetupFPkgFilZ" + Noise(200u << 10, 9), false},
    };
    PackageRequest request = Request(1);
    request.files.clear();
    for (const Case& c : kCases) {
        const std::string file = std::to_string(request.files.size()) + ".input";
        WriteFile(Path(file), c.bytes);
        request.files.push_back({Path(file), c.method, c.path});
    }
    request.jobs = 1;
    WritePackage(request, Path("one-job.exe"));
    request.jobs = 4;
    WritePackage(request, Path("stored.exe"));
    const std::string package = ReadFile(Path("stored.exe"));
    EXPECT_EQ(ReadFile(Path("one-job.exe")), package);

    SfxArchive archive;
    HoldPackage(Path("stored.exe"), archive);
    ASSERT_EQ(OpenPackage(Path("stored.exe"), LoadKeys("", Path("stored.exe"), archive), archive),
              kOk);
    ASSERT_EQ(archive.entries.size(), std::size(kCases) + 1);
    const std::string directory = DirectoryBytes(package);
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        const PackedFileEntry& entry = archive.entries[i + 1];
        SCOPED_TRACE(c.path);
        std::string path = c.path;
        if (entry.fromPath) std::replace(path.begin(), path.end(), '/', '\\');
        EXPECT_EQ(Utf8FromWide(entry.name), path);
        EXPECT_NE(directory.find(NameChunk(NameOfPath(c.path))), std::string::npos);
        EXPECT_FALSE(entry.sliced);
        EXPECT_EQ(entry.unpack, !c.stored);
        const std::string method = c.method == Method::kLzma   ? "lzma"
                                   : c.method == Method::kZstd ? "zstd"
                                                               : "zlib";
        EXPECT_EQ(StoredMethod(archive, entry), c.stored ? "stored" : method);
        if (c.stored) {
            EXPECT_TRUE(package.compare(entry.offset, entry.length, c.bytes) == 0);
            EXPECT_EQ(entry.length, c.bytes.size());
        } else {
            EXPECT_TRUE(UnpackedRecord(package, entry) == c.bytes);
        }
    }
    // The files of the block of noise lie one after another.
    EXPECT_EQ(archive.entries[4].offset, archive.entries[3].offset + archive.entries[3].length);

    CheckExtractionFolder(Path("out"));
    ExtractPackage(archive, Path("stored.exe"), Path("out"), true);
    for (const Case& c : kCases) {
        EXPECT_TRUE(ReadFile(Path("out") / c.path) == c.bytes) << c.path;
    }
    archive.stream.Close();

    request.asStoredRecords = true;
    WritePackage(request, Path("records.exe"));
    SfxArchive records;
    ASSERT_EQ(ReadPackageDirectory(Path("records.exe"), records), kOk);
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const PackedFileEntry& entry = records.entries[i + 1];
        EXPECT_STRNE(StoredMethod(records, entry), "stored") << kCases[i].path;
    }
}

}  // namespace
}  // namespace sfx::pack

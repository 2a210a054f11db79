// Solid blocks written out: files cut from one unpacked record, each with its time; damaged
// blocks refused with nothing of them left; and the same result whatever the number of workers.
#include "archive/archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive/extraction.h"
#include "common/common.h"
#include "pack/pack.h"
#include "record/record.h"
#include "support/core_testing.h"
#include "support/test_files.h"
#include "support/zstd_frames.h"

namespace sfx {
namespace {

using testing_support::Bytes;
using testing_support::ReadAll;
using testing_support::RemoveTree;
using testing_support::ScratchFolder;
using testing_support::Text;
using testing_support::ToBytes;

// One file the tests pack: its path, its content, and the modification time the extracted file
// must carry afterwards.
struct Member {
    std::string path;  // UTF-8, '/' between the parts
    Bytes data;
    // Compared with the int64_t that FileModifiedTime reports for the written file, so it is
    // widened before each comparison.
    uint32_t time;
};

// The files under a folder: path (UTF-8, '/') to bytes and time.
struct Written {
    Bytes bytes;
    // Starts at -1 in Files and stays there if FileModifiedTime cannot read the time. Member times
    // are unsigned, so such a file never matches.
    int64_t time;
    // Lets two Trees be compared with ==, since std::map equality compares the mapped values
    // through this operator.
    bool operator==(const Written& other) const {
        return bytes == other.bytes && time == other.time;
    }
};
using Tree = std::map<std::string, Written>;

// A stub file of records and stored bytes, and the entries of a directory that lists them:
// blocks as a packager writes them ("PTRL" the block's range, "UNPK" each file's slice, "NAME"
// '?' and the path), read back by ParseDirectory and written by ExtractAllFiles.
class BlockExtraction : public testing::Test {
  protected:
    // Each test starts with 64 filler bytes, so the first Put returns 64 and no entry's range
    // starts at the beginning of the file.
    void SetUp() override { file_ = Bytes(64, 'i'); }

    // Appends `bytes` to the file being built and returns the offset where they begin. For
    // example, the first call after SetUp returns 64. Offsets are cut to 32 bits, so the file has
    // to stay below 4 GiB.
    uint32_t Put(const Bytes& bytes) {
        const auto offset = static_cast<uint32_t>(file_.size());
        file_.insert(file_.end(), bytes.begin(), bytes.end());
        return offset;
    }
    // A whole record of `data` with the 48-byte block a packager puts behind it; a zstd record
    // in frames of 1 MiB.
    static Bytes Packed(const Bytes& data, int method) {
        Bytes record;
        if (method == kMethodZstd) {
            record = testing_support::ZstdRecordOf(data, 1024 * 1024);
        } else {
            PackRecord(data.data(), static_cast<uint32_t>(data.size()), method, record);
        }
        // The entry's length covers this tail as well. Damage cases count back from `record.size()
        // - kRawBlockSize` so that they land in the packed bytes rather than in these 0x5A bytes.
        record.resize(record.size() + kRawBlockSize, 0x5A);
        return record;
    }
    // Concatenates the members in list order. Member i's bytes therefore start at the sum of the
    // sizes before it, which is exactly the sliceStart that BlockEntries gives it.
    static Bytes Joined(const std::vector<Member>& members) {
        Bytes all;
        for (const Member& member : members) {
            all.insert(all.end(), member.data.begin(), member.data.end());
        }
        return all;
    }
    // The entries of a block whose record (with its block) lies at [offset, offset + length).
    static std::vector<DirectoryEntry> BlockEntries(const std::vector<Member>& members,
                                                    uint32_t offset, uint32_t length) {
        // Every entry gets the same offset and length, the whole record. Only the slice tells the
        // members apart. The slices follow one another from 0, with no gaps.
        std::vector<DirectoryEntry> entries;
        uint32_t start = 0;
        for (const Member& member : members) {
            // Turns a path such as "d/e/two.bin" into the name "?d\\e\\two.bin": the '?' prefix,
            // then the path with backslashes.
            std::string name = "?" + member.path;
            for (char& c : name) {
                if (c == '/') c = '\\';
            }
            DirectoryEntry entry{name, offset, length, member.time};
            entry.path = member.path;
            entry.unpack = true;
            entry.sliced = true;
            // For sizes 200000, 300000, 100000 and 0, the slices start at 0, 200000, 500000 and
            // 600000. The empty last file gets a zero-length slice at the very end.
            entry.sliceStart = start;
            entry.sliceLength = static_cast<uint32_t>(member.data.size());
            start += entry.sliceLength;
            entries.push_back(entry);
        }
        return entries;
    }
    // A block of `members` packed with `method`, put into the file.
    std::vector<DirectoryEntry> Block(const std::vector<Member>& members, int method) {
        // Puts the record into the file before the entries are made, so that the entries carry the
        // offset where it actually lies.
        const Bytes record = Packed(Joined(members), method);
        return BlockEntries(members, Put(record), static_cast<uint32_t>(record.size()));
    }
    // A single entry: stored (method 0) or a record of its own to unpack.
    DirectoryEntry Single(const Member& member, int method) {
        // Method 0 stores the bytes exactly as they are, with no record and no 0x5A tail. Any
        // other method packs them into a record of their own.
        const Bytes bytes = method == 0 ? member.data : Packed(member.data, method);
        // Not sliced and not given the '?' name: the whole range is this one file's.
        DirectoryEntry entry{"fallback", Put(bytes), static_cast<uint32_t>(bytes.size()),
                             member.time};
        entry.path = member.path;
        // A stored entry is copied out as it is. Only a packed one is unpacked.
        entry.unpack = method != 0;
        return entry;
    }

    // Writes the file as it stands, reads the entries back from their directory and writes
    // them into `out` with `workers` workers.
    Result Extract(const std::vector<DirectoryEntry>& entries, const std::wstring& out,
                   unsigned workers, size_t* failedAt = nullptr) {
        // Extract can run several times in one test. Closing first lets stub.exe be written again
        // with everything Put since the last run.
        archive_.stream.Close();
        const std::wstring stub = temp_.Write(L"stub.exe", file_);
        // The open failing is reported as kErrorFileNotFound, before any entry is read.
        if (!archive_.stream.OpenForRead(stub)) return kErrorFileNotFound;
        // Nothing is extracted unless the directory parses. Its result is returned as the test's
        // result.
        const Result parsed = ReadBackEntries(archive_, entries);
        if (parsed != kOk) return parsed;
        ExtractionOptions options;
        options.workers = workers;
        // The index of the entry at which extraction failed is stored here. It is left unset when
        // no pointer is passed.
        options.failedAt = failedAt;
        return ExtractAllFiles(archive_, out, options);
    }

    // Every file under `folder`, with its bytes and time.
    static Tree Files(const std::wstring& folder) {
        Tree tree;
        const std::filesystem::path root(folder);
        for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
            // Folders are skipped. An empty folder the extractor made therefore never shows up in
            // the Tree, while an empty file does.
            if (!item.is_regular_file()) continue;
            // UTF-8 as it stands on POSIX systems, from UTF-16 on Windows: the C locale of the
            // tests cannot convert either way.
            const std::string relative = item.path().lexically_relative(root).generic_u8string();
            std::wstring wide;
            WideFromUtf8(relative, wide);
            // The time stays -1 if the file's time cannot be read, which makes the comparison
            // fail.
            Written written{ReadAll(folder + L"/" + wide), -1};
            FileModifiedTime(folder + L"/" + wide, written.time);
            // Keys use '/' whatever the platform, matching Member::path, so a Tree can be compared
            // directly with Expected.
            tree[relative] = written;
        }
        return tree;
    }
    // The files the members should make.
    static Tree Expected(const std::vector<Member>& members) {
        Tree tree;
        // If two members share a path, the later one overwrites the earlier, just as a second
        // write of the file would.
        for (const Member& member : members) tree[member.path] = {member.data, member.time};
        return tree;
    }

    ScratchFolder temp_;
    SfxArchive archive_;
    Bytes file_;
};

// Paths in several scripts, a file larger than the unpacking's buffers, empty files first,
// between and last.
const std::vector<Member>& ZlibMembers() {
    // A function-local static, so that Block and Expected see the same members on every call. The
    // three empty files give zero-length slices at the start, in the middle and at the end.
    static const std::vector<Member> members = {
        {"empty-first", {}, 1500000000},
        {"Gr\xC3\xBC\xC3\x9F"
         "e/caf\xC3\xA9.txt",
         Text(70000, 1, 50), 1600000001},
        {"Gr\xC3\xBC\xC3\x9F"
         "e/\xCE\xB5\xCE\xBB/\xCE\xB1.bin",
         Text(2500000, 2), 1600000002},
        {"Gr\xC3\xBC\xC3\x9F"
         "e/between",
         {},
         1600000003},
        {"top.txt", ToBytes("a short one"), 1600000004},
        {"\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\xD1\x8B/empty-last", {}, 1600000005},
    };
    return members;
}
const std::vector<Member>& LzmaMembers() {
    static const std::vector<Member> members = {
        {"\xE6\x97\xA5\xE6\x9C\xAC/\xE3\x83\x95\xE3\x82\xA9/\xE3\x83\x87.dat", Text(1300000, 3),
         1700000001},
        {"\xE6\x97\xA5\xE6\x9C\xAC/two.txt", Text(90000, 4, 200), 1700000002},
        {"lib/three.so", Text(40000, 5), 1700000003},
    };
    return members;
}

// A block of several frames, whose files begin and end inside frames and across them.
const std::vector<Member>& ZstdMembers() {
    // With 1 MiB frames, the file of 2600000 bytes starts in the first frame and ends in the
    // third, at 2600000. The 1000-byte file then covers 2600000 to 2601000, which is still inside
    // the third frame.
    static const std::vector<Member> members = {
        {"zstd/empty-first", {}, 1800000000},
        {"zstd/across-frames.bin", Text(2600000, 11), 1800000001},
        {"zstd/inside.txt", Text(1000, 12), 1800000002},
        {"zstd/empty-last", {}, 1800000003},
    };
    return members;
}

TEST_F(BlockExtraction, BlocksAndSingleFilesAreWrittenByteForByteWithTheirTimes) {
    const Member before{"before/stored.txt", ToBytes("stored as it is"), 1400000000};
    const Member single{"single/packed.txt", Text(120000, 6), 1400000001};
    const Member after{"after.txt", Text(5000, 7), 1400000002};
    const Member zstd{"single/zstd.txt", Text(300000, 13), 1400000003};
    const Member empty{"single/empty-zstd", {}, 1400000004};
    // Singles and blocks of each method alternate: stored, a zlib block, an LZMA single, an LZMA
    // block, a zlib single, a zstd block, then two zstd singles, one of them empty.
    std::vector<DirectoryEntry> entries = {Single(before, 0)};
    for (const DirectoryEntry& entry : Block(ZlibMembers(), kMethodZlib)) entries.push_back(entry);
    entries.push_back(Single(single, kMethodLzma));
    for (const DirectoryEntry& entry : Block(LzmaMembers(), kMethodLzma)) entries.push_back(entry);
    entries.push_back(Single(after, kMethodZlib));
    for (const DirectoryEntry& entry : Block(ZstdMembers(), kMethodZstd)) entries.push_back(entry);
    entries.push_back(Single(zstd, kMethodZstd));
    entries.push_back(Single(empty, kMethodZstd));

    // All paths differ, so the merged map holds 6 + 3 + 4 + 5 = 18 files.
    Tree expected = Expected(ZlibMembers());
    for (const auto& [path, written] : Expected(LzmaMembers())) expected[path] = written;
    for (const auto& [path, written] : Expected(ZstdMembers())) expected[path] = written;
    for (const Member& member : {before, single, after, zstd, empty}) {
        expected[member.path] = {member.data, member.time};
    }
    // The same entries are extracted with one worker and with four, each into a folder of its own.
    for (const unsigned workers : {1u, 4u}) {
        const std::wstring out = temp_.MakeFolder(L"out" + std::to_wstring(workers));
        ASSERT_EQ(Extract(entries, out, workers), 0u) << workers;
        const Tree written = Files(out);
        // The size check catches extra files. The loop below catches missing files and files with
        // wrong bytes or times.
        EXPECT_EQ(written.size(), expected.size()) << workers;
        for (const auto& [path, want] : expected) {
            const auto found = written.find(path);
            ASSERT_NE(found, written.end()) << path << ", " << workers << " workers";
            EXPECT_TRUE(found->second.bytes == want.bytes) << path << ", " << workers;
            EXPECT_EQ(found->second.time, want.time) << path << ", " << workers;
        }
    }
}

TEST_F(BlockExtraction, ABlockOfOneEmptyFileMakesItAndAFileOfABlockAloneIsRefused) {
    const std::vector<DirectoryEntry> entries = Block({{"only/empty", {}, 86400}}, kMethodLzma);
    const std::wstring out = temp_.MakeFolder(L"out");
    // Asking for 0 workers leaves the count to be chosen, as the asked == 0 rows of the
    // ChooseWorkerCount test show.
    ASSERT_EQ(Extract(entries, out, 0), 0u);
    // A single slice of length 0 in an LZMA block must still make an empty file with the member's
    // time.
    EXPECT_TRUE(Files(out) == Expected({{"only/empty", {}, 86400}}));
    // Its range is the whole block's: alone it is no file.
    EXPECT_EQ(ExtractEntry(archive_.entries[0], archive_, out), kErrorFileInvalid);
}

// How a case damages the block: its entries (in list order) and its record's bytes in the file.
using Damage = std::function<void(std::vector<DirectoryEntry>& members, Bytes& record)>;

// One way a block can be damaged, together with the result and the failing entry the extraction
// must report.
struct DamagedBlockCase {
    const char* what;
    int method;
    Damage damage;
    // The result Extract must return, with one worker and with three.
    Result code;
    int at;                         // the member the failure counts at; -1 for any of the block's
    bool beforeWriting;             // refused before anything of the block was made
    const char* planted = nullptr;  // a file put in the folder before the run
};

class DamagedBlock : public BlockExtraction,
                     public testing::WithParamInterface<DamagedBlockCase> {};

// The block is placed between two stored files. The file before it must survive, and nothing of
// the block may be left, whichever worker count is used.
TEST_P(DamagedBlock, GivesItsCodeAndLeavesNothingOfTheBlock) {
    const DamagedBlockCase& damaged = GetParam();
    // The slices are 0 to 200000, 200000 to 500000, 500000 to 600000, and an empty slice at
    // 600000.
    const std::vector<Member> members = {{"d/one.txt", Text(200000, 8), 10},
                                         {"d/e/two.bin", Text(300000, 9), 20},
                                         {"three.txt", Text(100000, 10), 30},
                                         {"empty", {}, 40}};
    const Member before{"before.txt", ToBytes("before"), 1};
    const Member after{"after.txt", ToBytes("after"), 2};
    std::vector<DirectoryEntry> entries = {Single(before, 0), Single(after, 0)};
    // The block last in the file, so that a cut record ends the file.
    Bytes record = Packed(Joined(members), damaged.method);
    // The offset is the file's size before Put, which is where Put will place the record. The
    // length is the undamaged record's, so a case that shortens the record leaves the range
    // running past the end of the file.
    std::vector<DirectoryEntry> block = BlockEntries(members, static_cast<uint32_t>(file_.size()),
                                                     static_cast<uint32_t>(record.size()));
    // The damage runs before Put, so changes to the record's bytes are what ends up in the file.
    damaged.damage(block, record);
    Put(record);
    // The block goes after "before.txt". The entries are then before = 0, the block 1 to 4, after
    // = 5, which is why a failing member i is reported as 1 + i.
    entries.insert(entries.begin() + 1, block.begin(), block.end());

    size_t at[2] = {};
    const unsigned workers[2] = {1, 3};
    for (int run = 0; run < 2; ++run) {
        const std::wstring out = temp_.MakeFolder(L"out" + std::to_wstring(run));
        // The planted path is relative to the scratch folder, for example "out0/d/e". Its parent
        // folders are made first, then a file takes the name where a folder must go.
        if (damaged.planted != nullptr) {
            const std::filesystem::path planted =
                std::filesystem::path(L"out" + std::to_wstring(run)) / damaged.planted;
            std::filesystem::create_directories(std::filesystem::path(temp_.path()) /
                                                planted.parent_path());
            temp_.Write(planted.wstring(), ToBytes("planted"));
        }
        EXPECT_EQ(Extract(entries, out, workers[run], &at[run]), damaged.code)
            << damaged.what << ", " << workers[run] << " workers";
        Tree left = Files(out);
        // The planted file is the case's own, not something the extraction made.
        if (damaged.planted != nullptr) left.erase(damaged.planted);
        EXPECT_EQ(left.count("before.txt"), 1u) << damaged.what;
        left.erase("before.txt");
        // One worker stops at the block; beside it another may have written the file after.
        if (workers[run] > 1) left.erase("after.txt");
        EXPECT_TRUE(left.empty()) << damaged.what << ": " << left.begin()->first << " is left";
        // Only the top level of the output folder is listed. A folder such as "d", or a top-level
        // member, made by the damaged block fails this check even if it is empty now.
        if (damaged.beforeWriting) {
            std::vector<std::string> made;
            for (const auto& item :
                 std::filesystem::directory_iterator(std::filesystem::path(out))) {
                made.push_back(item.path().filename().string());
            }
            for (const std::string& name : made) {
                EXPECT_TRUE(name == "before.txt" || name == "after.txt")
                    << damaged.what << ": " << name << " was made";
            }
        }
        if (damaged.at >= 0) {
            // For example, at = 2 expects the failure at entry 3, the third member of the block.
            EXPECT_EQ(at[run], static_cast<size_t>(1 + damaged.at)) << damaged.what;
        } else {
            // With -1, any of the block's four entries, indices 1 to 4, may be reported.
            EXPECT_TRUE(at[run] >= 1 && at[run] <= members.size()) << damaged.what << at[run];
        }
    }
    EXPECT_EQ(at[0], at[1]) << damaged.what << ": the same entry whatever the number of workers";
}

// Every entry of a block shares the block's range, so all of them are changed together. For a
// negative change, the length drops by that amount; -100 lowers it by 100.
void ChangeLength(std::vector<DirectoryEntry>& members, int32_t change) {
    for (DirectoryEntry& member : members) member.length += change;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedBlock,
    testing::Values(
        DamagedBlockCase{"cut short: the file ends inside the block", kMethodZlib,
                         [](std::vector<DirectoryEntry>&, Bytes& record) {
                             // The block is last in the file, so two thirds of the record leaves
                             // the file ending inside it, while the entries still claim the full
                             // length.
                             record.resize(record.size() * 2 / 3);
                         },
                         kErrorFileInvalid, -1, false},
        DamagedBlockCase{
            "zlib: the range cut short of its packed bytes", kMethodZlib,
            [](std::vector<DirectoryEntry>& members, Bytes&) { ChangeLength(members, -100); },
            kErrorFileInvalid, 0, true},
        DamagedBlockCase{
            "LZMA: the range cut short of its packed bytes", kMethodLzma,
            [](std::vector<DirectoryEntry>& members, Bytes&) { ChangeLength(members, -100); },
            kErrorFileInvalid, 0, true},
        DamagedBlockCase{"a changed byte inside the packed bytes", kMethodZlib,
                         [](std::vector<DirectoryEntry>&, Bytes& record) {
                             // Flips bits 200 bytes before the 0x5A tail, inside the packed bytes.
                             // Only unpacking can notice this, so any member may be the one
                             // reported, and some files may have been made meanwhile.
                             record[record.size() - kRawBlockSize - 200] ^= 0x55;
                         },
                         kErrorFileInvalid, -1, false},
        DamagedBlockCase{"zstd: cut short, the file ends inside the block", kMethodZstd,
                         [](std::vector<DirectoryEntry>&, Bytes& record) {
                             // The same cut as for zlib, but here it must be refused at the first
                             // member before anything is written.
                             record.resize(record.size() * 2 / 3);
                         },
                         kErrorFileInvalid, 0, true},
        DamagedBlockCase{
            "zstd: the range cut short of its packed bytes", kMethodZstd,
            [](std::vector<DirectoryEntry>& members, Bytes&) { ChangeLength(members, -100); },
            kErrorFileInvalid, 0, true},
        DamagedBlockCase{"zstd: a changed byte in the last frame", kMethodZstd,
                         [](std::vector<DirectoryEntry>&, Bytes& record) {
                             record[record.size() - kRawBlockSize - 200] ^= 0x55;
                         },
                         kErrorFileInvalid, -1, false},
        DamagedBlockCase{"zstd: U one byte more than the frames hold", kMethodZstd,
                         [](std::vector<DirectoryEntry>& members, Bytes& record) {
                             // Raises the byte just after the record's magic by one and lengthens
                             // the last, empty slice by one to match. The slices then cover one
                             // byte more than the frames produce.
                             ++record[kRecordMagicSize];
                             ++members.back().sliceLength;
                         },
                         kErrorFileInvalid, 0, true},
        DamagedBlockCase{"no record's magic", kMethodLzma,
                         [](std::vector<DirectoryEntry>&, Bytes& record) { record[3] ^= 1; },
                         kErrorFileInvalid, 0, true},
        DamagedBlockCase{
            "a slice past the block's end", kMethodZlib,
            [](std::vector<DirectoryEntry>& members, Bytes&) { members.back().sliceLength = 1; },
            kErrorFileInvalid, 0, true},
        DamagedBlockCase{"two files claiming overlapping slices", kMethodZlib,
                         [](std::vector<DirectoryEntry>& members, Bytes&) {
                             // The second slice becomes 199990 to 500000, so its first 10 bytes
                             // are also the last 10 of the first slice.
                             members[1].sliceStart -= 10;
                             members[1].sliceLength += 10;
                         },
                         kErrorFileInvalid, 0, true},
        DamagedBlockCase{
            "files out of order", kMethodLzma,
            [](std::vector<DirectoryEntry>& members, Bytes&) { std::swap(members[0], members[1]); },
            kErrorFileInvalid, 0, true},
        DamagedBlockCase{"a gap between two slices", kMethodZlib,
                         [](std::vector<DirectoryEntry>& members, Bytes&) {
                             // The third slice becomes 500001 to 600000, so byte 500000 belongs to
                             // no file.
                             members[2].sliceStart += 1;
                             members[2].sliceLength -= 1;
                         },
                         kErrorFileInvalid, 0, true},
        DamagedBlockCase{
            "bytes left over at the end", kMethodLzma,
            [](std::vector<DirectoryEntry>& members, Bytes&) { members[2].sliceLength -= 1; },
            kErrorFileInvalid, 0, true},
        DamagedBlockCase{"a slice whose end passes 4 GiB", kMethodZlib,
                         [](std::vector<DirectoryEntry>& members, Bytes&) {
                             // 500000 + 0xFFFFFFFF is 4295467295, past 2^32. Cut to 32 bits, it
                             // wraps to 499999, which is exactly the next slice's start, so only a
                             // check made without that wrap notices.
                             members[2].sliceLength = 0xFFFFFFFFu;
                             members[3].sliceStart = members[2].sliceStart - 1;
                         },
                         kErrorFileInvalid, 0, true},
        DamagedBlockCase{
            "a bad member path", kMethodZlib,
            [](std::vector<DirectoryEntry>& members, Bytes&) { members[2].path = "d/../../x"; },
            kErrorInvalidName, 2, true},
        DamagedBlockCase{
            "a member named only for stubs that cannot read blocks", kMethodLzma,
            [](std::vector<DirectoryEntry>& members, Bytes&) { members[1].path.clear(); },
            kErrorInvalidName, 1, true},
        // The first file is written whole, then deleted with the block.
        DamagedBlockCase{"a file where a member's folder goes", kMethodZlib,
                         [](std::vector<DirectoryEntry>&, Bytes&) {}, kErrorPathNotFound, 1, false,
                         "d/e"}));

// Many units, so that workers run side by side: single files of each kind and blocks of each
// method, in folders of their own and shared.
class Workers : public BlockExtraction {
  protected:
    // Twelve units go into four folders, unit0 to unit3, each shared by three units. Units 1, 4, 7
    // and 10 are blocks of four files of 0, 30000, 60000 and 90000 bytes: 4 and 10 are zlib, 1 and
    // 7 are LZMA.
    std::vector<DirectoryEntry> ManyUnits(std::vector<Member>* all) {
        std::vector<DirectoryEntry> entries;
        for (int unit = 0; unit < 12; ++unit) {
            const std::string folder = "unit" + std::to_string(unit % 4) + "/";
            if (unit % 3 == 1) {
                std::vector<Member> members;
                for (int i = 0; i < 4; ++i) {
                    members.push_back(
                        {folder + "b" + std::to_string(unit) + "-" + std::to_string(i),
                         Text(30000 * i, unit * 10 + i), 1600000000u + unit + i});
                }
                const int method = unit % 2 == 0 ? kMethodZlib : kMethodLzma;
                for (const DirectoryEntry& entry : Block(members, method)) {
                    entries.push_back(entry);
                }
                all->insert(all->end(), members.begin(), members.end());
            } else {
                const Member member{folder + "s" + std::to_string(unit),
                                    Text(20000 + 1000 * unit, unit), 1500000000u + unit};
                // unit % 3 is 0 or 2 here: units 0, 3, 6 and 9 are stored, and units 2, 5, 8 and
                // 11 are packed with the method value 2 as it stands.
                entries.push_back(Single(member, unit % 3));
                all->push_back(member);
            }
        }
        return entries;
    }
};

TEST_F(Workers, WriteTheSameFilesBytesAndTimesAsOne) {
    std::vector<Member> all;
    const std::vector<DirectoryEntry> entries = ManyUnits(&all);
    const std::wstring one = temp_.MakeFolder(L"one");
    // One worker gives the reference output, which is also checked against the members themselves.
    ASSERT_EQ(Extract(entries, one, 1), 0u);
    EXPECT_TRUE(Files(one) == Expected(all));
    for (const unsigned workers : {0u, 2u, 4u}) {
        const std::wstring many = temp_.MakeFolder(L"many" + std::to_wstring(workers));
        ASSERT_EQ(Extract(entries, many, workers), 0u) << workers;
        // Any other worker count must make the same files, bytes and times as one worker.
        EXPECT_TRUE(Files(many) == Files(one)) << workers << " workers";
    }
}

TEST_F(Workers, GiveTheFirstFailingUnitsCodeWhicheverFailsFirst) {
    // The 2nd unit, a large block, fails late (its checksum ends it); the 5th fails at once
    // (a file stands where its folder goes) with another code.
    std::vector<Member> blockMembers;
    // 4.5 MB of content, so the damaged checksum is met only after a good deal of unpacking.
    for (int i = 0; i < 3; ++i) {
        blockMembers.push_back({"block/" + std::to_string(i), Text(1500000, 20 + i), 7});
    }
    Bytes record = Packed(Joined(blockMembers), kMethodZlib);
    // Flips bits 10 bytes before the tail, near the end of the packed bytes.
    record[record.size() - kRawBlockSize - 10] ^= 0x55;
    const std::vector<DirectoryEntry> block =
        BlockEntries(blockMembers, Put(record), static_cast<uint32_t>(record.size()));
    // The entries are first.txt (0), the block (1 to 3), then the stored third (4), fourth (5),
    // plain/fifth.txt (6) and sixth (7).
    std::vector<DirectoryEntry> entries = {Single({"first.txt", Text(100, 1), 1}, kMethodZlib)};
    entries.insert(entries.end(), block.begin(), block.end());
    for (const char* path : {"third.txt", "fourth.txt", "plain/fifth.txt", "sixth.txt"}) {
        entries.push_back(Single({path, Text(1000, 2), 1}, 0));
    }
    // Four rounds, so that the workers' timing varies between runs.
    for (int round = 0; round < 4; ++round) {
        for (const unsigned workers : {1u, 4u}) {
            const std::wstring out = temp_.MakeFolder(L"out");
            // A file named "plain" blocks the folder that "plain/fifth.txt" needs, so that unit
            // fails with a path error.
            temp_.Write(L"out/plain", ToBytes("a file"));
            size_t failedAt = 0;
            // The block comes first in the list, so its code must win even when the later unit
            // fails sooner.
            EXPECT_EQ(Extract(entries, out, workers, &failedAt), kErrorFileInvalid)
                << workers << " workers, round " << round;
            EXPECT_TRUE(failedAt >= 1 && failedAt <= 3) << failedAt;
            for (const auto& [path, written] : Files(out)) {
                // A path starting with "block/" would be a leftover of the failed block.
                EXPECT_NE(path.rfind("block/", 0), 0u) << path << " is left";
            }
            // Removed so that the next run can make "out" again and plant "plain" afresh.
            RemoveTree(out);
        }
    }
}

TEST(FrameGrouper, TakesWholeFramesUntilAPartHoldsEnoughContent) {
    struct Case {
        const char* what;
        std::vector<uint32_t> contents;  // of the frames, in order
        std::vector<uint32_t> parts;     // the content of each part
    };
    const Case cases[] = {
        {"one frame", {10}, {10}},
        {"frames of the part's size: one each", {100, 100, 100}, {100, 100, 100}},
        {"small frames gathered", {30, 30, 30, 30, 30, 30, 30}, {120, 90}},
        {"a large frame ends a part at once", {30, 250, 30}, {280, 30}},
        {"empty frames go with the part before them", {100, 0, 0, 50}, {100, 50}},
        {"an empty record", {0}, {0}},
    };
    for (const Case& test : cases) {
        // Parts close once their content reaches 100. For example, seven frames of 30 give 30, 60,
        // 90, then 120, which closes a part, and the remaining three make 90.
        FrameGrouper grouper(100);
        // Starting at 7 rather than 0 shows that the parts keep the frames' own offsets.
        uint32_t offset = 7;
        uint32_t output = 0;
        for (const uint32_t content : test.contents) {
            ZstdFrame frame;
            frame.offset = offset;
            // A frame's packed length depends on its content, for example 20 bytes for 30 of
            // content, so the parts' lengths must be sums of their frames' lengths.
            frame.length = 5 + content / 2;
            frame.contentSize = content;
            frame.outputOffset = output;
            frame.window = 64;
            grouper.Frame(frame);
            offset += frame.length;
            output += content;
        }
        const std::vector<FramePart>& parts = grouper.parts();
        ASSERT_EQ(parts.size(), test.parts.size()) << test.what;
        uint32_t packed = 7;
        uint32_t content = 0;
        for (size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].offset, packed) << test.what << ", part " << i;
            EXPECT_EQ(parts[i].outputOffset, content) << test.what << ", part " << i;
            EXPECT_EQ(parts[i].contentSize, test.parts[i]) << test.what << ", part " << i;
            // What the decoder keeps: the window, never more than the frame's content.
            EXPECT_LE(parts[i].window, 64u) << test.what;
            packed += parts[i].length;
            content += parts[i].contentSize;
        }
        // The parts' lengths add up to exactly the frames' packed bytes, starting at 7.
        EXPECT_EQ(packed, offset) << test.what << ": the parts are the frames, back to back";
        EXPECT_EQ(content, output) << test.what;
    }
}

// A file whose zstd record holds frames enough for several parts, among other files.
class ZstdParts : public BlockExtraction {
  protected:
    void SetUp() override {
        BlockExtraction::SetUp();
        // Frames of 2 MiB: parts of two frames each (kZstdPartContent), the last one short.
        big_ = {"big/parts.bin", Text(5 * 2 * 1024 * 1024 + 1000, 30), 1650000000};
        record_ = testing_support::ZstdRecordOf(big_.data, 2 * 1024 * 1024);
        // The same tail of 0x5A bytes that Packed adds.
        record_.resize(record_.size() + kRawBlockSize, 0x5A);
    }
    std::vector<DirectoryEntry> Entries(const Bytes& record) {
        std::vector<DirectoryEntry> entries = {Single(before_, kMethodZstd)};
        // Built by hand rather than with Single, because record_ already holds its frames and tail
        // and must not be packed again.
        DirectoryEntry big{"fallback", Put(record), static_cast<uint32_t>(record.size()),
                           big_.time};
        big.path = big_.path;
        big.unpack = true;
        // The entries are before (0), big (1) and after (2), so a failure in big is reported as
        // entry 1.
        entries.push_back(big);
        entries.push_back(Single(after_, kMethodLzma));
        return entries;
    }

    Member big_;
    Bytes record_;
    const Member before_{"before.txt", Text(3000, 31), 1650000001};
    const Member after_{"big/after.txt", Text(3000, 32), 1650000002};
};

TEST_F(ZstdParts, APlanCutsTheRecordIntoPartsOfWholeFramesEachWithinTheWorkersBudget) {
    const std::vector<DirectoryEntry> entries = Entries(record_);
    const std::wstring stub = temp_.Write(L"stub.exe", file_);
    ASSERT_TRUE(archive_.stream.OpenForRead(stub));
    ASSERT_EQ(ReadBackEntries(archive_, entries), kOk);
    ArchiveView source(archive_.stream, nullptr);
    // Five units: the file before, the three parts of the big file, and the file after.
    const ExtractionPlan plan = PlanExtraction(archive_.entries, source, false);
    ASSERT_EQ(plan.units.size(), 5u);
    ASSERT_EQ(plan.splits.size(), 1u);
    EXPECT_EQ(plan.splits[0].entry, 1u);
    EXPECT_EQ(plan.splits[0].parts, 3u);
    uint32_t output = 0;
    // The first part begins right after the record's header.
    uint64_t position = archive_.entries[1].offset + kRecordHeaderSize;
    for (size_t i = 1; i <= 3; ++i) {
        const ExtractionUnit& part = plan.units[i];
        EXPECT_TRUE(part.part);
        EXPECT_EQ(part.first, 1u);
        EXPECT_EQ(part.partPosition, position) << i;
        EXPECT_EQ(part.frames.outputOffset, output) << i;
        // The first two parts hold 4 MiB each; the third holds 2 MiB + 1000.
        EXPECT_EQ(part.frames.contentSize, i < 3 ? 4u << 20 : (2u << 20) + 1000) << i;
        EXPECT_LE(part.memory, 12u << 20) << i;
        position += part.frames.length;
        output += part.frames.contentSize;
    }
    EXPECT_EQ(output, big_.data.size());
    // After the last part, only the 0x5A tail is left in the entry's range.
    EXPECT_EQ(position + kRawBlockSize, archive_.entries[1].offset + archive_.entries[1].length);
    // Four parts of 8 MiB windows at once, as far as the memory goes.
    EXPECT_EQ(ChooseWorkerCount(0, 4, plan.largestMemory, 48ull << 20, plan.runnable, false), 4u);
}

TEST_F(ZstdParts, AreWrittenIntoTheOneFileByteForByteWhateverTheNumberOfWorkers) {
    const std::vector<DirectoryEntry> entries = Entries(record_);
    // The three parts must be joined into one file, whether one worker does all of them or several
    // run side by side.
    for (const unsigned workers : {1u, 2u, 4u}) {
        const std::wstring out = temp_.MakeFolder(L"out" + std::to_wstring(workers));
        ASSERT_EQ(Extract(entries, out, workers), 0u) << workers;
        EXPECT_TRUE(Files(out) == Expected({before_, big_, after_})) << workers << " workers";
    }
}

TEST_F(ZstdParts, AFailingPartLeavesNothingOfTheFile) {
    struct Case {
        const char* what;
        std::function<void(Bytes& record)> damage;
        Result code;
        const char* planted;  // a file put in the folder before the run
    };
    // The record's frames start right after its header, so frameStart + 1000 lies in the first
    // frame and therefore in the first part.
    const size_t frameStart = kRecordHeaderSize;
    const Case cases[] = {
        {"a changed byte in the first part",
         [&](Bytes& record) { record[frameStart + 1000] ^= 0x20; }, kErrorFileInvalid, nullptr},
        {"a changed byte in the last part",
         [](Bytes& record) { record[record.size() - kRawBlockSize - 100] ^= 0x20; },
         kErrorFileInvalid, nullptr},
        {"a file where its folder goes", [](Bytes&) {}, kErrorPathNotFound, "big"},
    };
    int run = 0;
    for (const Case& test : cases) {
        // Each case damages its own copy, so record_ stays intact for the next case.
        Bytes record = record_;
        test.damage(record);
        // Resets the file, so each case's entries point into a file that holds only its own
        // records.
        file_ = Bytes(64, 'i');
        const std::vector<DirectoryEntry> entries = Entries(record);
        for (const unsigned workers : {1u, 3u}) {
            // A fresh folder for every case and worker count, counted across the whole loop.
            const std::wstring name = L"out" + std::to_wstring(run++);
            const std::wstring out = temp_.MakeFolder(name);
            if (test.planted != nullptr) {
                // Widens the three characters of the planted name one by one.
                temp_.Write(name + L"/" + std::wstring(test.planted, test.planted + 3),
                            ToBytes("planted"));
            }
            size_t failedAt = 0;
            EXPECT_EQ(Extract(entries, out, workers, &failedAt), test.code)
                << test.what << ", " << workers << " workers";
            // The big file is entry 1, whichever part fails.
            EXPECT_EQ(failedAt, 1u) << test.what;
            Tree left = Files(out);
            // A failed part must take the whole file with it, even after other parts were written.
            EXPECT_EQ(left.count("big/parts.bin"), 0u) << test.what << ", " << workers;
            EXPECT_EQ(left.count("before.txt"), 1u) << test.what;
        }
    }
}

TEST(EntriesOverlap, FindsTwoWritesOfOneFileOrAFileWhereAFolderGoesAsWindowsComparesNames) {
    struct Case {
        std::vector<std::wstring> names;
        bool overlap;
    };
    const Case cases[] = {
        {{L"a.txt", L"b.txt", L"sub\\a.txt"}, false},
        {{L"a.txt", L"A.TXT"}, true},
        {{L"dir", L"Dir\\x"}, true},
        {{L"dir\\x", L"dir"}, true},
        {{L"x.", L"x"}, true},
        {{L"x ", L"sub\\y", L"X\\z"}, true},
        {{L"a/b", L"A\\B"}, true},
        {{L"ab", L"a\\b", L"a\\c"}, false},
        {{L"caf\u00E9", L"CAF\u00C9"}, true},
        {{L"\u0436\u0451", L"\u0416\u0401"}, true},
        {{L"\u03B1\\x", L"\u0391"}, true},
        {{L"\u65E5\u672C", L"\u4E2D\u56FD"}, false},
    };
    // The names are compared without regard to case, '/' and '\\' count alike, and trailing dots
    // and spaces count as absent. A name equal to a folder another entry needs counts as an
    // overlap; a name that only starts the same, such as "ab" beside "a\\b", does not.
    for (const Case& test : cases) {
        std::vector<PackedFileEntry> entries;
        for (const std::wstring& name : test.names) entries.push_back(PackedFileEntry{name});
        // The second name is printed to tell the cases apart.
        EXPECT_EQ(EntriesOverlap(entries), test.overlap) << Utf8FromWide(test.names[1]);
    }
}

TEST(ChooseWorkerCount, OnePerCoreAsFarAsTheMemoryBudgetHoldsNeverMoreThanUnits) {
    constexpr uint64_t kMiB = 1024 * 1024;
    struct Case {
        unsigned asked, cores;
        uint64_t largestMemory;
        size_t units;
        bool overlapping;
        unsigned workers;
    };
    const Case cases[] = {
        {0, 4, 2 * kMiB, 100, false, 4},     // one per core
        {0, 8, 18 * kMiB, 100, false, 2},    // 48 MiB holds two 16 MiB dictionaries
        {0, 8, 66 * kMiB, 100, false, 1},    // not even one: still one
        {0, 8, 2 * kMiB, 3, false, 3},       // no more than the units
        {0, 8, 2 * kMiB, 0, false, 1},       // nothing to do: the calling thread
        {4, 2, 66 * kMiB, 100, false, 4},    // as asked
        {4, 2, 2 * kMiB, 100, true, 1},      // overlapping names: in order
        {500, 2, 2 * kMiB, 1000, false, 64}  // at most kMostWorkers
    };
    for (const Case& test : cases) {
        // Every case has a 48 MiB budget. With 2 MiB per worker, 24 workers would fit, so the
        // cores or the units decide.
        EXPECT_EQ(ChooseWorkerCount(test.asked, test.cores, test.largestMemory, 48 * kMiB,
                                    test.units, test.overlapping),
                  test.workers)
            << test.asked << " asked, " << test.cores << " cores, " << test.units << " units";
    }
}

}  // namespace
}  // namespace sfx

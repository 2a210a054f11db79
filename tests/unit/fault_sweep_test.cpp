// The fault sweep: a whole open, verify and extract run over a package of several entries,
// with the Nth disk call failing, for every N and every way that call can fail. Every run
// either succeeds with every file whole and exact, or ends with the code of its failure,
// writes nothing when the failure came before the signature was checked, and leaves no
// partial file behind.
#ifndef _WIN32  // the disk seam's errors are POSIX errno values here
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "pack/pack.h"
#include "record/record.h"
#include "signing/signing.h"
#include "support/core_testing.h"
#include "support/test_files.h"
#include "support/zstd_frames.h"

namespace sfx {
namespace {

using testing_support::AppendU32;
using testing_support::Bytes;
using testing_support::Chunk;
using testing_support::ReadAll;
using testing_support::ScratchFolder;
using testing_support::TestKey;
using testing_support::Text;

enum class Call { kOpenRead, kOpenWrite, kRead, kWrite, kSeek, kClose, kSetTimes, kRemove };
enum class Fault { kNone, kError, kEarlyEnd };

// The ways each kind of call fails: an errno value, or a read or write that moves nothing.
struct Way {
    Fault fault;
    int error;
};
const std::map<Call, std::vector<Way>> kWays = {
    {Call::kOpenRead, {{Fault::kError, EACCES}, {Fault::kError, ENOENT}}},
    {Call::kOpenWrite, {{Fault::kError, EACCES}, {Fault::kError, ENOSPC}}},
    {Call::kRead, {{Fault::kError, EIO}, {Fault::kEarlyEnd, 0}}},
    {Call::kWrite, {{Fault::kError, ENOSPC}, {Fault::kError, EACCES}, {Fault::kEarlyEnd, 0}}},
    {Call::kSeek, {{Fault::kError, EINVAL}}},
    {Call::kSetTimes, {{Fault::kError, EPERM}}},
    {Call::kRemove, {{Fault::kError, EACCES}}},
};

// The calls of one run, counted; the one at `failAt` fails in the way given.
struct Plan {
    int failAt = -1;
    Way way{Fault::kNone, 0};
    int calls = 0;
    std::vector<Call> seen;
} g_plan;
DiskCalls g_real;

bool Hit(Call call) {
    g_plan.seen.push_back(call);
    if (g_plan.calls++ != g_plan.failAt) return false;
    errno = g_plan.way.error;
    return true;
}

int FakeOpen(const std::wstring& path, OpenMode mode) {
    return Hit(mode == OpenMode::kWrite ? Call::kOpenWrite : Call::kOpenRead)
               ? -1
               : g_real.open(path, mode);
}
int32_t FakeRead(int fd, void* buffer, uint32_t count) {
    if (Hit(Call::kRead)) return g_plan.way.fault == Fault::kEarlyEnd ? 0 : -1;
    return g_real.read(fd, buffer, count);
}
int32_t FakeWrite(int fd, const void* buffer, uint32_t count) {
    if (Hit(Call::kWrite)) return g_plan.way.fault == Fault::kEarlyEnd ? 0 : -1;
    return g_real.write(fd, buffer, count);
}
int64_t FakeSeek(int fd, int64_t offset, int origin) {
    return Hit(Call::kSeek) ? -1 : g_real.seek(fd, offset, origin);
}
void FakeClose(int fd) {
    Hit(Call::kClose);
    g_real.close(fd);  // a close cannot fail in a way the stream would see
}
bool FakeSetOpenTimes(int fd, int64_t seconds) {
    return !Hit(Call::kSetTimes) && g_real.setOpenTimes(fd, seconds);
}
bool FakeRemove(const std::wstring& path) {
    return !Hit(Call::kRemove) && g_real.remove(path);
}
intptr_t RealHoldFolder(const std::wstring& path) {
    return g_real.holdFolder(path);
}
void RealReleaseFolder(intptr_t folder) {
    g_real.releaseFolder(folder);
}

// The disk calls replaced for one scope.
class FaultyDisk {
  public:
    explicit FaultyDisk(const Plan& plan) {
        g_plan = plan;
        g_real = PlatformDiskCalls();
        previous_ = SetDiskCalls({FakeOpen, FakeRead, FakeWrite, FakeSeek, FakeClose,
                                  FakeSetOpenTimes, FakeRemove, RealHoldFolder, RealReleaseFolder});
    }
    ~FaultyDisk() { SetDiskCalls(previous_); }

  private:
    DiskCalls previous_;
};

// A signed package: a stand-in image, the main program and a file as zlib records, a stored
// file, an empty one, a record to unpack into folders of its own and a zstd record of two parts,
// the directory, the trailer and a raw block with test key 1.
struct Package {
    Bytes bytes;
    Bytes mainProgram;
    std::map<std::wstring, Bytes> stored;  // each listed file as the package stores it
};

Package MakePackage() {
    Package package;
    package.bytes = Bytes(300, 'M');
    package.bytes.resize(package.bytes.size() + kRawBlockSize, 0);
    Bytes list;
    // An entry by name, or by path with `chunks` ("PATH", "UNPK") and the bytes it unpacks to.
    auto add = [&](const std::wstring& name, const Bytes& stored, const Bytes& chunks = {},
                   const Bytes* unpacked = nullptr) {
        const auto offset = static_cast<uint32_t>(package.bytes.size());
        package.bytes.insert(package.bytes.end(), stored.begin(), stored.end());
        if (!name.empty()) {
            package.stored[name] = unpacked ? *unpacked : stored;
            Bytes range;
            AppendU32(range, offset);
            AppendU32(range, static_cast<uint32_t>(stored.size()));
            AppendU32(range, 1700000000);
            list = [&] {
                Bytes entry = Chunk("NAME", Bytes(name.begin(), name.end()));
                const Bytes ptrl = Chunk("PTRL", range);
                entry.insert(entry.end(), ptrl.begin(), ptrl.end());
                entry.insert(entry.end(), chunks.begin(), chunks.end());
                Bytes grown = list;
                const Bytes file = Chunk("FILE", entry);
                grown.insert(grown.end(), file.begin(), file.end());
                return grown;
            }();
        }
        return offset;
    };
    auto record = [](const Bytes& data) {
        Bytes packed;
        PackRecord(data.data(), static_cast<uint32_t>(data.size()), kMethodZlib, packed);
        packed.resize(packed.size() + kRawBlockSize, 0);  // its block, not checked
        return packed;
    };
    package.mainProgram = Text(90000, 1);
    const Bytes mainRecord = record(package.mainProgram);
    Bytes mainRange;
    AppendU32(mainRange, add(L"", mainRecord));
    AppendU32(mainRange, static_cast<uint32_t>(mainRecord.size()));
    add(L"packed.txt", record(Text(70000, 2)));
    Bytes random(120000);
    for (size_t i = 0; i < random.size(); ++i)
        random[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    add(L"stored.bin", random);
    add(L"empty.txt", Bytes());
    // Made in folders of its own, and unpacked there.
    const Bytes unpacked = Text(60000, 3);
    const std::string path = "dir/sub/unpacked.txt";
    Bytes chunks = Chunk("PATH", Bytes(path.begin(), path.end()));
    const Bytes unpack = Chunk("UNPK", Bytes());
    chunks.insert(chunks.end(), unpack.begin(), unpack.end());
    add(std::wstring(path.begin(), path.end()), record(unpacked), chunks, &unpacked);
    // A zstd record of two parts (frames of 4 MiB), written into one file by its parts.
    const Bytes parts = Text((4u << 20) + 1000, 4);
    Bytes zstd = testing_support::ZstdRecordOf(parts, 4u << 20);
    zstd.resize(zstd.size() + kRawBlockSize, 0);
    add(L"parts.bin", zstd, unpack, &parts);

    Bytes directory = Chunk("MODE", {'e', 'x', 't', 'r', 'a', 'c', 't'});
    for (const Bytes& chunk : {Chunk("SFXN", {'S'}), Chunk("CMDL", {'/', 'q'}),
                               Chunk("CMDP", mainRange), Chunk("LIST", list)}) {
        directory.insert(directory.end(), chunk.begin(), chunk.end());
    }
    const auto directoryOffset = static_cast<uint32_t>(package.bytes.size());
    const Bytes directoryRecord = record(directory);
    package.bytes.insert(package.bytes.end(), directoryRecord.begin(), directoryRecord.end());
    AppendU32(package.bytes, directoryOffset);
    package.bytes.insert(package.bytes.end(), kTrailerMagic, kTrailerMagic + 16);
    AppendRawSignature(package.bytes, TestKey(1));
    return package;
}

enum class Phase { kVerify, kMainProgram, kFiles };

struct Outcome {
    Result result = kOk;
    Phase phase = Phase::kVerify;  // where the run stopped
};

// One run as the stub makes it: open and verify, the main program, then every file.
Outcome RunOnce(const std::wstring& package, const std::wstring& out, const Plan& plan,
                std::vector<Call>* seen = nullptr, std::vector<Phase>* phases = nullptr) {
    Outcome outcome;
    FaultyDisk disk(plan);
    auto mark = [&](Phase phase) {
        if (phases) phases->resize(g_plan.seen.size(), outcome.phase);
        outcome.phase = phase;
    };
    SfxArchive archive;
    outcome.result = OpenArchive(archive, package);
    if (outcome.result == kOk) {
        mark(Phase::kMainProgram);
        outcome.result = ExtractMainProgram(archive, out + L"/setup.pkg");
    }
    if (outcome.result == kOk) {
        mark(Phase::kFiles);
        // One worker: the sweep fails the disk's calls by their place in the run's order,
        // which workers side by side would make a different order each time.
        ExtractionOptions oneWorker;
        oneWorker.workers = 1;
        outcome.result = ExtractAllFiles(archive, out, oneWorker);
    }
    archive.stream.Close();
    mark(outcome.phase);
    if (seen) *seen = g_plan.seen;
    return outcome;
}

// Whether a failure ended with a code it may end with, by where it struck.
bool CodeFits(Result result, Phase phase, Call call, const Way& way) {
    // Before and during the check every failure refuses the archive, 1006; the one open
    // after the check gives 2.
    if (phase == Phase::kVerify) return result == kErrorFileInvalid || result == kErrorFileNotFound;
    const bool early = way.fault == Fault::kEarlyEnd;
    Result own = MapErrnoToResult(way.error);
    if (early) own = call == Call::kWrite ? kErrorDiskFull : kErrorHandleEof;
    // The main program's step answers in its own two codes: 1006 when its record cannot be
    // read, 82 when its file cannot be made or written (a seek serves either side).
    if (phase == Phase::kMainProgram) {
        if (call == Call::kRead) return result == kErrorFileInvalid;
        if (call == Call::kSeek) return result == kErrorFileInvalid || result == kErrorCannotMake;
        return result == kErrorCannotMake;
    }
    return result == own;
}

bool Exists(const std::wstring& path) {
    CUFile file;
    return file.OpenForRead(path);
}

const char* Name(Call call) {
    static const char* const kNames[] = {"open to read", "open to write", "read",      "write",
                                         "seek",         "close",         "set times", "remove"};
    return kNames[static_cast<int>(call)];
}

TEST(FaultSweep, EveryFailingDiskCallEndsWithItsCodeAndLeavesNoPartialFile) {
    ScratchFolder temp;
    const Package package = MakePackage();
    const std::wstring path = temp.Write(L"package.exe", package.bytes);
    std::map<std::wstring, Bytes> expected = package.stored;
    expected[L"setup.pkg"] = package.mainProgram;

    // A run without faults: the calls it makes, and where each is made.
    const std::wstring clean = temp.MakeFolder(L"clean");
    std::vector<Call> calls;
    std::vector<Phase> phases;
    ASSERT_EQ(RunOnce(path, clean, Plan{}, &calls, &phases).result, kOk);
    for (const auto& [name, bytes] : expected) ASSERT_EQ(ReadAll(clean + L"/" + name), bytes);
    ASSERT_GT(calls.size(), 20u);

    int cases = 0;
    int failed = 0;
    for (size_t n = 0; n < calls.size(); ++n) {
        const auto ways = kWays.find(calls[n]);
        if (ways == kWays.end()) continue;
        for (const Way& way : ways->second) {
            const std::string what = "call " + std::to_string(n) + " (" + Name(calls[n]) +
                                     ", errno " + std::to_string(way.error) + ")";
            const std::wstring out = temp.MakeFolder(L"out" + std::to_wstring(cases++));
            Plan plan;
            plan.failAt = static_cast<int>(n);
            plan.way = way;
            const Outcome outcome = RunOnce(path, out, plan);
            // Whatever is in the folder is whole: a file cut short was removed.
            for (const auto& [name, bytes] : expected) {
                if (Exists(out + L"/" + name)) {
                    EXPECT_EQ(ReadAll(out + L"/" + name), bytes) << what << ": a partial file";
                }
            }
            if (outcome.result == kOk) {
                // Survived: every file is there and exact.
                for (const auto& [name, bytes] : expected) {
                    EXPECT_EQ(ReadAll(out + L"/" + name), bytes) << what << ": reported success";
                }
                continue;
            }
            ++failed;
            EXPECT_TRUE(CodeFits(outcome.result, phases[n], calls[n], way))
                << what << " ended with " << outcome.result;
            if (phases[n] == Phase::kVerify) {
                for (const auto& [name, bytes] : expected) {
                    EXPECT_FALSE(Exists(out + L"/" + name)) << what << ": written before the check";
                }
            }
        }
    }
    std::printf(
        "fault sweep: %d cases over %zu disk calls; %d ended with their failure's "
        "code, %d were survived whole\n",
        cases, calls.size(), failed, cases - failed);
    EXPECT_GT(failed, cases / 2) << "the sweep must reach failures, not only harmless calls";
}

}  // namespace
}  // namespace sfx
#endif

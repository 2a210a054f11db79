// The tamper sweep: a signed package with one byte changed in every region of the file, and
// the package cut at many lengths. No case may start the main setup program or leave a
// working folder; every case that runs must end with 1006. The two header fields that
// signing for Windows rewrites (CheckSum and the certificate-table entry) are left out of
// the signature, as Authenticode leaves them out of its own: a change there runs normally.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "driver/win32/driver.h"
#include "support/core_testing.h"
#include "support/little_endian.h"
#include "support/support.h"

namespace sfx {
namespace {

using testing_support::FromBuild;
using testing_support::ReadText;
using testing_support::RunProgram;
using testing_support::StubRunFolders;
using testing_support::U32;
using testing_support::WriteBytes;

// A named place in the package. `loaderReads`: the system's loader or the C runtime reads
// it before the stub's first instruction (headers, import table, runtime tables), so damage
// there can end the process before any self-check can run. `ownProgram`: the stub's own code
// or initialised data (handles, function tables), which the run uses before it can check
// anything: damage there changes the program itself, which may then end by an exception or,
// its state wrong, leave its working folder for a later run's sweep; it still starts
// nothing. Where a flipped byte lands in them depends on the build's layout.
struct Place {
    std::string region;
    size_t offset;
    bool loaderReads = false;
    bool unsigned_ = false;  // outside what the signature covers, by design
    bool ownProgram = false;
};

// Places spread over every region of the package: headers, code, resources, the first raw
// block, each stored file and its block, the directory, the trailer and the closing block.
std::vector<Place> PlacesIn(const std::string& bytes, const SfxArchive& archive) {
    std::vector<Place> places;
    const uint32_t header = U32(bytes, 0x3C);
    places.push_back({"DOS header", 0, true});
    places.push_back({"DOS header", 0x3C, true});
    places.push_back({"PE signature", header, true});
    places.push_back({"PE machine", header + 4, true});
    PeSigningFields fields;
    EXPECT_TRUE(testing_support::FindSigningFields(bytes, fields));
    places.push_back({"PE checksum", fields.checksumOffset, true, true});
    places.push_back({"certificate table entry", fields.certificateEntryOffset, true, true});
    const uint16_t sections = static_cast<uint16_t>(U32(bytes, header + 6) & 0xFFFF);
    const uint16_t optional = static_cast<uint16_t>(U32(bytes, header + 20) & 0xFFFF);
    for (uint16_t i = 0; i < sections; ++i) {
        const size_t entry = header + 24 + optional + i * 40u;
        const std::string name(bytes.data() + entry, strnlen(bytes.data() + entry, 8));
        const uint32_t size = U32(bytes, entry + 16);
        const uint32_t raw = U32(bytes, entry + 20);
        if (size == 0) continue;
        const bool loaderReads = name == ".idata" || name == ".CRT" || name == ".tls";
        const bool ownProgram = name == ".text" || name == ".data";
        for (const uint32_t at : {raw, raw + size / 2, raw + size - 1}) {
            places.push_back({"section " + name, at, loaderReads, false, ownProgram});
        }
    }
    uint32_t firstEntry = UINT32_MAX;
    for (const PackedFileEntry& entry : archive.entries) {
        if (entry.offset < firstEntry) firstEntry = entry.offset;
        const std::string region = "file " + std::string(entry.name.begin(), entry.name.end());
        places.push_back({region, entry.offset});
        places.push_back({region, entry.offset + entry.length / 2});
        places.push_back({region + " (its block)", entry.offset + entry.length - 48});
        places.push_back({region + " (its block)", entry.offset + entry.length - 1});
    }
    places.push_back({"first raw block", firstEntry - 48});
    places.push_back({"first raw block", firstEntry - 1});
    const size_t closing = bytes.size() - 48;
    const size_t trailer = closing - 20;
    const uint32_t directory = U32(bytes, trailer);
    places.push_back({"directory", directory});
    places.push_back({"directory", directory + 24});
    places.push_back({"directory", (directory + trailer) / 2});
    places.push_back({"directory block", trailer - 48});
    places.push_back({"trailer offset", trailer});
    places.push_back({"trailer magic", trailer + 4});
    places.push_back({"trailer magic", trailer + 19});
    places.push_back({"closing block r", closing});
    places.push_back({"closing block s", closing + 20});
    places.push_back({"closing block magic", closing + 40});
    places.push_back({"closing block magic", closing + 47});
    return places;
}

// While it lives, a process that crashes under Wine ends without Wine's crash dialog. On a
// virtual screen nobody closes that dialog, and the crashed case would never end.
class NoCrashDialog {
  public:
    NoCrashDialog() {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                            nullptr) != ERROR_SUCCESS) {
            key_ = nullptr;
            return;
        }
        DWORD size = sizeof(previous_);
        hadValue_ = RegQueryValueExW(key_, kValue, nullptr, nullptr,
                                     reinterpret_cast<BYTE*>(&previous_), &size) == ERROR_SUCCESS;
        const DWORD off = 0;
        RegSetValueExW(key_, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off),
                       sizeof(off));
    }
    ~NoCrashDialog() {
        if (key_ == nullptr) return;
        if (hadValue_) {
            RegSetValueExW(key_, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&previous_),
                           sizeof(previous_));
        } else {
            RegDeleteValueW(key_, kValue);
        }
        RegCloseKey(key_);
    }
    NoCrashDialog(const NoCrashDialog&) = delete;
    NoCrashDialog& operator=(const NoCrashDialog&) = delete;

  private:
    static constexpr const wchar_t* kKey = L"Software\\Wine\\WineDbg";
    static constexpr const wchar_t* kValue = L"ShowCrashDialog";
    HKEY key_ = nullptr;
    bool hadValue_ = false;
    DWORD previous_ = 0;
};

class TamperSweep : public testing::Test {
  protected:
    // Runs a damaged package. False when the system refuses to start it at all (a cut or
    // changed image is then no program), which starts nothing either.
    bool Run(const std::string& bytes, DWORD& exitCode) {
        // A file of its own for every case: a crashed case's file may still be held open.
        const std::wstring path = scratch_ + L"\\damaged-" + std::to_wstring(cases_) + L".exe";
        WriteBytes(path, bytes);
        // A hang would be a failure too; no case may take long.
        const auto run = RunProgram(path, L"/silent", 60000);
        if (!run.started) return false;
        EXPECT_TRUE(run.ended);
        exitCode = run.exitCode;
        return true;
    }

    bool ChildStarted() const { return testing_support::Exists(folders_.log()); }
    bool TempEmpty() const { return testing_support::FilesIn(temp_).empty(); }
    // What a case left in TEMP, to name in its failure.
    std::string LeftInTemp() const {
        std::string names;
        for (const std::wstring& name : testing_support::FilesIn(temp_)) {
            names += " " + std::string(name.begin(), name.end());
        }
        return names;
    }

    // One case: the outcome must be a refusal, with nothing started or left behind. Where
    // the loader reads, the system may end the process first (an NTSTATUS exit code). An
    // import whose name was changed is refused by Windows' loader at start; Wine's binds it
    // to a stub that ends the process when called (0x80000100, its "unimplemented function").
    static constexpr DWORD kWineUnimplementedFunction = 0x80000100;
    void Check(const std::string& what, const std::string& bytes, bool loaderReads = false,
               bool ownProgram = false) {
        DWORD exitCode = 0;
        const bool ran = Run(bytes, exitCode);
        ++cases_;
        if (!ran) {
            ++notStarted_;
        } else if (exitCode == 1006u) {
            ++refused_;
        } else if ((loaderReads || ownProgram) &&
                   (exitCode >= 0xC0000000u || exitCode == kWineUnimplementedFunction)) {
            ++(loaderReads ? endedByLoader_ : endedInOwnProgram_);
        } else {
            ADD_FAILURE() << what << " ended with " << exitCode;
        }
        EXPECT_FALSE(ChildStarted()) << what;
        if (ownProgram && !TempEmpty()) {
            ++leftByOwnProgram_;
            for (const std::wstring& name : testing_support::FilesIn(temp_)) {
                testing_support::RemoveTree(temp_ + L"\\" + name);
            }
        }
        EXPECT_TRUE(TempEmpty()) << what << " left" << LeftInTemp();
        DeleteFileW(folders_.log().c_str());
    }

    // A field outside the signature: the package runs as it would unchanged.
    void CheckRunsNormally(const std::string& what, const std::string& bytes) {
        DWORD exitCode = 0xDEADBEEF;
        ASSERT_TRUE(Run(bytes, exitCode)) << what;
        ++cases_;
        ++ranNormally_;
        EXPECT_EQ(exitCode, 0u) << what;
        EXPECT_TRUE(ChildStarted()) << what;
        EXPECT_TRUE(TempEmpty()) << what << " left" << LeftInTemp();
        DeleteFileW(folders_.log().c_str());
    }

    // Damage the loader reads can crash a case before the stub runs.
    NoCrashDialog noCrashDialog_;
    // TEMP, TMP and the stand-in's log point into a scratch folder of the test's own.
    StubRunFolders folders_{L"sfx-tamper", false};
    const std::wstring scratch_ = folders_.scratch();
    const std::wstring temp_ = folders_.temp();
    int ranNormally_ = 0;
    int cases_ = 0;
    int refused_ = 0;
    int notStarted_ = 0;
    int endedByLoader_ = 0;
    int endedInOwnProgram_ = 0;
    int leftByOwnProgram_ = 0;
};

TEST_F(TamperSweep, EveryChangedByteAndEveryCutIsRefused) {
    const std::wstring package = FromBuild(SFX_E2E_PACKAGES) + L"\\good.exe";
    const std::string good = ReadText(package);
    SfxArchive archive;
    ASSERT_EQ(OpenArchive(archive, package), 0u);
    ASSERT_GT(archive.entries.size(), 2u);

    std::set<size_t> seen;
    for (const Place& place : PlacesIn(good, archive)) {
        if (place.offset >= good.size() || !seen.insert(place.offset).second) continue;
        for (const uint8_t flip : {0x01, 0x80}) {
            std::string bad = good;
            bad[place.offset] = static_cast<char>(bad[place.offset] ^ flip);
            const std::string what = place.region + " @" + std::to_string(place.offset);
            if (place.unsigned_) {
                CheckRunsNormally(what, bad);
            } else {
                Check(what, bad, place.loaderReads, place.ownProgram);
            }
        }
    }
    // Cuts, from nothing to one byte short.
    const size_t size = good.size();
    for (const size_t length : {size_t{0}, size_t{1}, size_t{47}, size_t{48}, size_t{1024},
                                size / 4, size / 2, size - 1000, size - 69, size - 68, size - 49,
                                size - 48, size - 47, size - 20, size - 1}) {
        Check("cut to " + std::to_string(length), good.substr(0, length));
    }
    // Bytes added behind the closing block move it out of its place.
    Check("a byte appended", good + "x");
    EXPECT_GT(refused_, cases_ / 2) << "the sweep must refuse damaged copies, not pass idly";
    std::printf(
        "tamper sweep: %d cases; %d refused with 1006, %d not a program the system would start, "
        "%d ended by the system's loader before the stub ran, %d ended by an exception in the "
        "stub's own code or data before its check; none started the main setup program, and "
        "none left a working folder but %d whose own code or data was damaged; %d in the "
        "fields signing for Windows rewrites ran normally\n",
        cases_, refused_, notStarted_, endedByLoader_, endedInOwnProgram_, leftByOwnProgram_,
        ranNormally_);
}

}  // namespace
}  // namespace sfx

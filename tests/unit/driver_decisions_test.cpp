// The driver's pure decisions: switches, placeholders, the child command line, the error
// report, the exit code, the stub path and the retry rhythm.
#include <gtest/gtest.h>

#include <vector>

#include "driver/decisions.h"

namespace sfx {
namespace {

struct SwitchCase {
    const wchar_t* text;
    bool quiet;
    bool packageInstall;
    bool selfCopy;
    bool showProgress;
};

class SwitchTest : public testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTest, ReadsFlagsBySubstring) {
    const SwitchCase& c = GetParam();
    const RunSwitches s = ReadSwitches(c.text);
    EXPECT_EQ(s.quiet, c.quiet);
    EXPECT_EQ(s.packageInstall, c.packageInstall);
    EXPECT_EQ(s.selfCopy, c.selfCopy);
    EXPECT_EQ(s.showProgress, c.showProgress);
}

INSTANTIATE_TEST_SUITE_P(Cases, SwitchTest,
                         testing::Values(
                             //         text                    quiet  msi    copy   window
                             SwitchCase{L"", false, false, false, true},
                             SwitchCase{nullptr, false, false, false, true},
                             SwitchCase{L"/silent", true, false, false, false},
                             SwitchCase{L"/Silent", false, false, false, true},
                             SwitchCase{L"/SILENT", false, false, false, true},
                             SwitchCase{L"x/silent", true, false, false, false},
                             SwitchCase{L"/verysilent", true, false, false, false},
                             SwitchCase{L"/msiexec", false, true, false, false},
                             SwitchCase{L"/oem", false, false, false, false},
                             SwitchCase{L"/oem /msi", false, true, false, false},
                             SwitchCase{L"/verysilent /msi", true, true, false, false},
                             SwitchCase{L"/msi /silent", true, true, false, false},
                             SwitchCase{L"\"/silent\"", true, false, false, false},
                             SwitchCase{L"/Autorun /silent", true, false, true, false},
                             SwitchCase{L"/silent /Autorun", true, false, true, false},
                             SwitchCase{L"/autorun", false, false, false, true},
                             SwitchCase{L"/Autorun", false, false, true, true}));

TEST(ReplaceAll, ReplacesEveryTokenWithoutSearchingInsertedText) {
    std::wstring text = L"a%X%b%X%c";
    ReplaceAll(text, L"%X%", L"[%X%]");
    EXPECT_EQ(text, L"a[%X%]b[%X%]c");
}

TEST(ReplaceAll, ValueHoldingItsTokenAlreadyInTextIsNotExpandedTwice) {
    // The text already holds the value once; it is turned back into the token first, so
    // every token ends up expanded exactly once.
    std::wstring text = L"%S% and C:\\%S%\\x";
    ReplaceAll(text, L"%S%", L"C:\\%S%\\x");
    EXPECT_EQ(text, L"C:\\%S%\\x and C:\\%S%\\x");
}

TEST(ReplaceAll, NullOrEmptyTokenAndIdentityDoNothing) {
    std::wstring text = L"keep %A%";
    ReplaceAll(text, nullptr, L"v");
    ReplaceAll(text, L"%A%", nullptr);
    ReplaceAll(text, L"", L"v");
    ReplaceAll(text, L"%A%", L"%A%");
    EXPECT_EQ(text, L"keep %A%");
}

TEST(ReplaceAll, IsCaseSensitiveAndTakesEmptyValues) {
    std::wstring text = L"%a% %A%";
    ReplaceAll(text, L"%A%", L"");
    EXPECT_EQ(text, L"%a% ");
}

TEST(ChildCommandLine, AppendsSourceAndNameAndExpandsPlaceholders) {
    const std::wstring line =
        BuildChildCommandLine(L"/lang en /tmp \"%TMPPATH%\" %CMDLINE%", L"Product Setup",
                              L"C:\\DOWNLO~1", L"C:\\TEMP\\_cv_sfx.tm~a01234", L"/silent");
    EXPECT_EQ(line,
              L"/lang en /tmp \"C:\\TEMP\\_cv_sfx.tm~a01234\" /silent /srcpath \"C:\\DOWNLO~1\" "
              L"/sfxname \"Product Setup\"");
}

TEST(ChildCommandLine, UserArgumentsReachTheChildUnexpanded) {
    const std::wstring line = BuildChildCommandLine(L"%CMDLINE%", L"n", L"C:\\S", L"C:\\W",
                                                    L"/x \"%TMPPATH%\" %SRCPATH% %SFXNAME%");
    EXPECT_EQ(line, L"/x \"%TMPPATH%\" %SRCPATH% %SFXNAME% /srcpath \"C:\\S\" /sfxname \"n\"");
}

TEST(ChildCommandLine, EmptyStoredLineStillCarriesSourceAndName) {
    EXPECT_EQ(BuildChildCommandLine(L"", L"", L"", L"", L""), L" /srcpath \"\" /sfxname \"\"");
}

TEST(ChildCommandLine, StubFolderHoldingItsOwnTokenIsInsertedOnce) {
    const std::wstring line = BuildChildCommandLine(L"", L"n", L"C:\\%SRCPATH%", L"C:\\W", L"");
    EXPECT_EQ(line, L" /srcpath \"C:\\%SRCPATH%\" /sfxname \"n\"");
}

struct ReportCase {
    Result result;
    int32_t stage;
    const wchar_t* expected;
};

class ErrorReportTest : public testing::TestWithParam<ReportCase> {};

TEST_P(ErrorReportTest, FormatsTheFixedMessage) {
    const ReportCase& c = GetParam();
    EXPECT_EQ(FormatErrorReport(c.result, c.stage), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorReportTest,
    testing::Values(
        ReportCase{82, 1,
                   L"An error 82 (00000052) has occured.\nLast performed operation was:\n"
                   L"extracting main exe\n\n"},
        ReportCase{1006, 0,
                   L"An error 1006 (000003EE) has occured.\nLast performed operation was:\n"
                   L"opening the self-extract archive\n\nTry to download setup file again.\n"
                   L"If you use Internet Explorer, clear it's cache before downloading:\n"
                   L"Start->Control Panel->Internet Options and Delete Temporary Internet "
                   L"Files.\n\n"},
        ReportCase{3, 2,
                   L"An error 3 (00000003) has occured.\nLast performed operation was:\n"
                   L"extracting files\n\n"},
        ReportCase{0x2000000A, 3,
                   L"An error 536870922 (2000000A) has occured.\nLast performed operation "
                   L"was:\nspawning\n\n"},
        ReportCase{0xFFFFFFFF, 0,
                   L"An error -1 (FFFFFFFF) has occured.\nLast performed operation was:\n"
                   L"opening the self-extract archive\n\nTry to download setup file again.\n"
                   L"If you use Internet Explorer, clear it's cache before downloading:\n"
                   L"Start->Control Panel->Internet Options and Delete Temporary Internet "
                   L"Files.\n\n"},
        ReportCase{5, 7,
                   L"An error 5 (00000005) has occured.\nLast performed operation was:\n"
                   L"???\n\n"},
        ReportCase{3, -1,
                   L"An error 3 (00000003) has occured.\nLast performed operation was:\n"
                   L"creating the working folder\n\n"}));

struct ExitCase {
    Result result;
    bool packageInstall;
    Result expected;
};

class ExitCodeTest : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitCodeTest, MapsOnlyInPackageInstallMode) {
    const ExitCase& c = GetParam();
    EXPECT_EQ(MapExitCode(c.result, c.packageInstall), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExitCodeTest,
    testing::Values(ExitCase{0, true, 0}, ExitCase{0x20000000, true, 0}, ExitCase{1223, true, 1602},
                    ExitCase{5, true, 1603}, ExitCase{0x20000010, true, 1603},
                    ExitCase{0x2000000A, true, 1603}, ExitCase{1006, true, 1603},
                    ExitCase{1602, true, 1603}, ExitCase{0, false, 0},
                    ExitCase{0x20000000, false, 0x20000000}, ExitCase{1223, false, 1223},
                    ExitCase{0xFFFFFFFF, false, 0xFFFFFFFF}));

TEST(SplitStubPath, CutsAtTheLastBackslash) {
    const StubPathParts parts = SplitStubPath(L"C:\\Users\\me\\Downloads\\setup.exe");
    EXPECT_EQ(parts.folder, L"C:\\Users\\me\\Downloads");
    EXPECT_EQ(parts.fileName, L"setup.exe");
}

TEST(SplitStubPath, WithoutBackslashTheFolderIsThePath) {
    const StubPathParts parts = SplitStubPath(L"setup.exe");
    EXPECT_EQ(parts.folder, L"setup.exe");
    EXPECT_EQ(parts.fileName, L"");
}

TEST(RetryFileOperation, TriesTenTimesPausingAfterEveryFailure) {
    int attempts = 0;
    std::vector<uint32_t> pauses;
    EXPECT_FALSE(RetryFileOperation([&] { return ++attempts, false; },
                                    [&](uint32_t ms) { pauses.push_back(ms); }));
    EXPECT_EQ(attempts, 10);
    EXPECT_EQ(pauses, std::vector<uint32_t>(10, 200));
}

TEST(RetryFileOperation, StopsAtTheFirstSuccess) {
    int attempts = 0;
    int pauses = 0;
    EXPECT_TRUE(RetryFileOperation([&] { return ++attempts == 3; }, [&](uint32_t) { ++pauses; }));
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(pauses, 2);
}

TEST(UsesSystemTemp, SystemAloneTakesTheSystemsOwnTemporaryFolder) {
    EXPECT_TRUE(UsesSystemTemp(L"S-1-5-18"));
    for (const wchar_t* sid : {L"S-1-5-19", L"S-1-5-20", L"S-1-5-18-1", L"S-1-5-21-1-2-3-500",
                               L"S-1-5-21-1-2-3-1001", L""}) {
        EXPECT_FALSE(UsesSystemTemp(sid)) << sid;
    }
}

TEST(WorkingFolderSddl, ProtectedForAdministratorsAndSystemReadAndRunForTheUserWhenElevated) {
    EXPECT_EQ(WorkingFolderSddl(true, L"S-1-5-21-1-2-3-1001"),
              L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FRFX;;;S-1-5-21-1-2-3-1001)");
    EXPECT_EQ(WorkingFolderSddl(false, L"S-1-5-21-1-2-3-1001"), L"") << "TEMP's permissions";
}

TEST(WorkingFolderName, LetterThenFiveLowDigitsZeroPadded) {
    EXPECT_EQ(WorkingFolderName(L"C:\\T\\", L'a', 1234), L"C:\\T\\_cv_sfx.tm~a01234");
    EXPECT_EQ(WorkingFolderName(L"C:\\T\\", L'b', 7654321), L"C:\\T\\_cv_sfx.tm~b54321");
    EXPECT_EQ(WorkingFolderName(L"", L'z', 0), L"_cv_sfx.tm~z00000");
}

TEST(NtPathFromDosPath, DrivesSharesAndLongFormsOnlyNothingRelative) {
    struct Case {
        const wchar_t* dos;
        const wchar_t* nt;
    };
    for (const Case& c : {
             Case{L"C:\\Users\\u\\Temp\\_cv_sfx.tm~a00001",
                  L"\\??\\C:\\Users\\u\\Temp\\_cv_sfx.tm~a00001"},
             Case{L"z:\\", L"\\??\\z:\\"},
             Case{L"\\\\server\\share\\temp", L"\\??\\UNC\\server\\share\\temp"},
             Case{L"\\\\?\\C:\\long\\path", L"\\??\\C:\\long\\path"},
             Case{L"\\\\?\\UNC\\server\\share", L"\\??\\UNC\\server\\share"},
             Case{L"\\\\.\\pipe\\x", L""},
             Case{L"\\\\?\\", L""},
             Case{L"C:relative", L""},
             Case{L"relative\\path", L""},
             Case{L"\\rooted\\on\\the\\current\\drive", L""},
             Case{L"", L""},
         }) {
        EXPECT_EQ(NtPathFromDosPath(c.dos), c.nt) << testing::PrintToString(std::wstring(c.dos));
    }
}

TEST(IsWorkingFolderName, ARunsFolderAndItsMovedAsideFormNothingElse) {
    for (const wchar_t* name :
         {L"_cv_sfx.tm~a01234", L"_cv_sfx.tm~z99999", L"_cv_sfx.tm~a01234~b00077"}) {
        EXPECT_TRUE(IsWorkingFolderName(name)) << testing::PrintToString(std::wstring(name));
    }
    for (const wchar_t* name :
         {L"_cv_sfx.tm~", L"_cv_sfx.tm~a0123", L"_cv_sfx.tm~a012345", L"_cv_sfx.tm~A01234",
          L"_CV_SFX.TM~a01234", L"_cv_sfx.tm~101234", L"_cv_sfx.tm~a0123x", L"_cv_sfx.tm~a01234~",
          L"_cv_sfx.tm~a01234~b0007", L"_cv_sfx.tm~a01234-b00077",
          L"_cv_sfx.tm~a01234~b00077~c00001", L"x_cv_sfx.tm~a01234", L"", L".", L".."}) {
        EXPECT_FALSE(IsWorkingFolderName(name)) << testing::PrintToString(std::wstring(name));
    }
}

TEST(AsideFolderName, TheStaleNameWithTheSweepingRunsLetterAndDigits) {
    EXPECT_EQ(AsideFolderName(L"_cv_sfx.tm~a01234", L"_cv_sfx.tm~c00500"),
              L"_cv_sfx.tm~a01234~c00500");
    EXPECT_EQ(AsideFolderName(L"_cv_sfx.tm~a01234~b00077", L"_cv_sfx.tm~c00500"),
              L"_cv_sfx.tm~a01234~c00500")
        << "moved aside again, not longer";
    EXPECT_TRUE(IsWorkingFolderName(AsideFolderName(L"_cv_sfx.tm~a01234", L"_cv_sfx.tm~c00500")));
    EXPECT_EQ(AsideFolderName(L"victim", L"_cv_sfx.tm~c00500"), L"");
    EXPECT_EQ(AsideFolderName(L"_cv_sfx.tm~a01234", L"_cv_sfx.tm~a01234~c00500"), L"")
        << "only a run's own folder names the sweeping run";
}

TEST(ClassifyEntry, AReparsePointIsALinkWhateverElseItSays) {
    struct Case {
        uint32_t attributes;
        EntryKind kind;
    };
    for (const Case& c : {Case{0x20, EntryKind::kFile}, Case{0x80, EntryKind::kFile},
                          Case{0x01, EntryKind::kFile}, Case{0x10, EntryKind::kFolder},
                          Case{0x12, EntryKind::kFolder}, Case{0x410, EntryKind::kLink},
                          Case{0x420, EntryKind::kLink}, Case{0x400, EntryKind::kLink}}) {
        EXPECT_EQ(ClassifyEntry(c.attributes), c.kind) << c.attributes;
    }
}

TEST(IsOldEnoughToSweep, AnHourUnchangedNothingYoungerAndNothingFromTheFuture) {
    const uint64_t now = 133000000000000000ull;  // a day in 2022, in 100 ns ticks
    const uint64_t hour = 3600ull * 10000000ull;
    EXPECT_TRUE(IsOldEnoughToSweep(now - hour, now));
    EXPECT_TRUE(IsOldEnoughToSweep(now - 30 * 24 * hour, now));
    EXPECT_TRUE(IsOldEnoughToSweep(0, now));
    EXPECT_FALSE(IsOldEnoughToSweep(now - hour + 1, now));
    EXPECT_FALSE(IsOldEnoughToSweep(now, now));
    EXPECT_FALSE(IsOldEnoughToSweep(now + hour * 2, now)) << "a clock set back";
}

TEST(SweepBounds, AFewDozenFoldersInAFewHundredMilliseconds) {
    EXPECT_GE(kSweepFolderLimit, 5) << "five killed runs are swept by one run";
    EXPECT_LE(kSweepFolderLimit, 64);
    EXPECT_LE(kSweepTimeLimitMs, 500u);
}

TEST(HandOffProductName, WholeNameWithoutRegardToCase) {
    EXPECT_TRUE(IsHandOffProductName(L"prod-edb.qpk"));
    EXPECT_TRUE(IsHandOffProductName(L"PROD-EDA.QPK"));
    EXPECT_FALSE(IsHandOffProductName(L"prod-edc.qpk"));
    EXPECT_FALSE(IsHandOffProductName(L"prod-edb.qpk.bak"));
    EXPECT_FALSE(IsHandOffProductName(L"prod-ed.qpk"));
    EXPECT_FALSE(IsHandOffProductName(L""));
}

TEST(ProductCodes, OlderLineAndEditionsWithoutRegardToCase) {
    for (const wchar_t* code : {L"cv_pro", L"CV_PRO", L"cv_net", L"Cv_Srv"}) {
        EXPECT_TRUE(IsOldProductCode(code));
        EXPECT_FALSE(IsHandOffEditionCode(code));
    }
    for (const wchar_t* code : {L"eda", L"EDB", L"eDa"}) {
        EXPECT_TRUE(IsHandOffEditionCode(code));
        EXPECT_FALSE(IsOldProductCode(code));
    }
    for (const wchar_t* code : {L"", L"ed", L"edax", L"cv_pr", L"cv_pro "}) {
        EXPECT_FALSE(IsOldProductCode(code));
        EXPECT_FALSE(IsHandOffEditionCode(code));
    }
}

TEST(SelfCopyArguments, SkipsTheSwitchByPositionThenToTheNextBlank) {
    struct Case {
        const wchar_t* text;
        const wchar_t* expected;
    };
    for (const Case& c : {Case{L"/Autorun /silent", L" /silent"}, Case{L"/Autorun", L""},
                          Case{L"/Autorun  /a /b", L"  /a /b"}, Case{L"/silent /Autorun", L""},
                          Case{L"/AutorunX /y", L" /y"}, Case{L"", L""}}) {
        EXPECT_EQ(SelfCopyArguments(c.text), c.expected);
    }
}

}  // namespace
}  // namespace sfx

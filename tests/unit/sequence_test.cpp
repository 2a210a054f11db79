// The order of a run's steps, its stages, the start loop, the report and the exit code,
// driven through a recording fake of the effects.
#include "driver/sequence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace sfx {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// The working folder that the fake hands back. The expected log entries show that the main program
// is unpacked inside it as kPackage and copied to kMain, the name it is started under.
const wchar_t kFolder[] = L"C:\\T\\_cv_sfx.tm~a00001";
const wchar_t kMain[] = L"C:\\T\\_cv_sfx.tm~a00001\\corvane.setup";
const wchar_t kPackage[] = L"C:\\T\\_cv_sfx.tm~a00001\\setup.pkg";

// One scripted answer of LaunchAndWait: `result` is what the launcher returns and `childCode` is
// what it writes to the exit code.
struct Start {
    Result result;
    Result childCode;
};

// Records every logged effect as one tagged string in call order and answers from its public
// fields. A test sets fields before RunMainSequence and checks `log` and `reports` afterwards.
// Only copies and deletes change state that a later answer depends on, through mainProgramThere.
class FakeEffects : public SetupEffects {
  public:
    // With these defaults every stage succeeds and no self copy or hand-off happens, which is the
    // run WholeRoadInOrder checks.
    Result folderResult = kOk;
    bool selfCopyMade = false;
    Result selfCopyExit = kOk;
    Result openResult = kOk;
    Result extractMainResult = kOk;
    Result extractAllResult = kOk;
    std::wstring storedName = L"Product";
    std::wstring storedCommandLine = L"/x %CMDLINE%";
    bool handOffAllowed = false;
    // When left empty, HandOffToInstalledProduct returns a value-initialised HandOffReport.
    std::function<HandOffReport(const std::wstring&)> handOff;
    bool tooOld = false;
    std::deque<Start> starts;  // answers of the launcher, one per start that finds its program
    int failingCopy = -1;      // which copy to the main program's name fails (0: the first)

    // Counts every CopyFileRetry call, including failed ones.
    int copies = 0;
    bool mainProgramThere = false;  // what the copies and deletes left at kMain

    // The tags are the prefixes that Count matches. Reports are kept apart, so a log check is
    // never disturbed by a message box.
    std::vector<std::wstring> log;
    std::vector<std::wstring> reports;

    Result CreateWorkingFolder(std::wstring& folder) override {
        log.push_back(L"folder");
        // On failure the folder comes back empty. NoWorkingFolderStopsBeforeAnythingIsWritten then
        // shows that no removal of it is logged.
        folder = folderResult == kOk ? kFolder : L"";
        return folderResult;
    }
    // When selfCopyMade is false the run goes on as an ordinary one, as
    // SelfCopyThatCouldNotBeMadeFallsBackToAnOrdinaryRun checks. When it is true, selfCopyExit
    // becomes the run's result.
    bool RelaunchSelfCopy(const RunState&, Result& exitCode) override {
        log.push_back(L"relaunch");
        exitCode = selfCopyExit;
        return selfCopyMade;
    }
    Result OpenArchive(const std::wstring& stubPath) override {
        log.push_back(L"open " + stubPath);
        return openResult;
    }
    const std::wstring& StoredName() const override { return storedName; }
    const std::wstring& StoredCommandLine() const override { return storedCommandLine; }
    Result ExtractMainProgram(const std::wstring& path) override {
        log.push_back(L"main " + path);
        return extractMainResult;
    }
    Result ExtractAllFiles(const std::wstring& folder) override {
        log.push_back(L"files " + folder);
        return extractAllResult;
    }
    void WriteResourceFiles(const std::wstring& folder) override {
        log.push_back(L"resources " + folder);
    }
    // This gate is not logged, so tests see its effect only through the count of "handoff"
    // entries.
    bool HandOffAllowed(const std::wstring&) override { return handOffAllowed; }
    HandOffReport HandOffToInstalledProduct(const std::wstring& mainProgramPath) override {
        log.push_back(L"handoff " + mainProgramPath);
        return handOff ? handOff(mainProgramPath) : HandOffReport{};
    }
    void ShowBusyMessage() override { log.push_back(L"busy message"); }
    bool IsBuildTooOld() override { return tooOld; }
    // Starting kMain while no copy has put it there fails as a missing file, with exit code 0, and
    // uses up no scripted answer. Any other start takes the next Start in the queue, or {kOk, 0}
    // once the queue is empty.
    Result LaunchAndWait(const std::wstring& arguments, const std::wstring& program,
                         Result& exitCode) override {
        log.push_back(L"launch " + program + L" | " + arguments);
        if (program == kMain && !mainProgramThere) {
            exitCode = 0;
            return kErrorFileNotFound;  // as the launcher answers for a missing program
        }
        // For example, starts = {{kOk, 42}} gives result kOk and exit code 42 on the first start,
        // and {kOk, 0} on any later start.
        const Start start = starts.empty() ? Start{kOk, 0} : starts.front();
        if (!starts.empty()) starts.pop_front();
        exitCode = start.childCode;
        return start.result;
    }
    bool CopyFileRetry(const std::wstring& from, const std::wstring& to) override {
        log.push_back(L"copy " + from + L" > " + to);
        // The count before this copy is compared, so failingCopy 0 fails the first copy, 1 fails
        // the second, and -1 never matches. A failed copy leaves mainProgramThere as it was.
        if (copies++ == failingCopy) return false;
        if (to == kMain) mainProgramThere = true;
        return true;
    }
    bool DeleteFileRetry(const std::wstring& path) override {
        log.push_back(L"delete " + path);
        // Clearing the flag means a restart that is not preceded by a fresh copy finds no program.
        if (path == kMain) mainProgramThere = false;
        return true;
    }
    void DeleteFolderTree(const std::wstring& folder) override {
        log.push_back(L"rmtree " + folder);
    }
    void StopProgressWindow() override { log.push_back(L"stop"); }
    void ShowErrorReport(const std::wstring& message) override { reports.push_back(message); }

    // rfind(prefix, 0) matches only at position 0, so Count(L"launch") counts entries that begin
    // with "launch". An "open" entry never counts as "launch" and the reverse.
    int Count(const std::wstring& prefix) const {
        int n = 0;
        for (const auto& entry : log) n += entry.rfind(prefix, 0) == 0;
        return n;
    }
};

// A run started as C:\D\setup.exe. The switches are parsed from the same text that becomes the
// argument text, so a test varies only the arguments.
RunState NewRun(const wchar_t* arguments = L"/a") {
    RunState state;
    state.argumentText = arguments;
    state.switches = ReadSwitches(arguments);
    state.stubPath = L"C:\\D\\setup.exe";
    state.stubFolder = L"C:\\D";
    state.stubFileName = L"setup.exe";
    return state;
}

TEST(MainSequence, WholeRoadInOrder) {
    FakeEffects fx;
    RunState state = NewRun();
    EXPECT_EQ(RunMainSequence(state, fx), 0u);
    // The stored "/x %CMDLINE%" with the user's "/a" put in, followed by the stub's folder as
    // /srcpath and the stored name as /sfxname.
    const std::wstring child =
        std::wstring(L"launch ") + kMain + L" | /x /a /srcpath \"C:\\D\" /sfxname \"Product\"";
    // The whole order is checked: unpack to kPackage, copy to kMain, then the files and resources,
    // then one start. After the start, kMain is deleted, the window is stopped, and the folder is
    // removed last.
    EXPECT_THAT(
        fx.log,
        ElementsAre(L"folder", L"open C:\\D\\setup.exe", std::wstring(L"main ") + kPackage,
                    std::wstring(L"copy ") + kPackage + L" > " + kMain,
                    std::wstring(L"files ") + kFolder, std::wstring(L"resources ") + kFolder, child,
                    std::wstring(L"delete ") + kMain, L"stop", std::wstring(L"rmtree ") + kFolder));
    EXPECT_THAT(fx.reports, IsEmpty());
}

TEST(MainSequence, ChildExitCodeBecomesTheExitCode) {
    FakeEffects fx;
    fx.starts = {{kOk, 42}};
    RunState state = NewRun();
    EXPECT_EQ(RunMainSequence(state, fx), 42u);
    EXPECT_THAT(fx.reports, IsEmpty());
}

// `step` points at one of the fake's result fields, so each case picks the failing stage.
// `filesSteps` counts the logged "main " and "files " entries, including the one that failed.
struct StageFailure {
    Result FakeEffects::*step;
    Result code;
    const wchar_t* operation;
    int filesSteps;  // how many extraction steps ran
};

class StageFailureTest : public testing::TestWithParam<StageFailure> {};

TEST_P(StageFailureTest, EndsTheRunReportsTheStepAndRemovesTheFolder) {
    const StageFailure& c = GetParam();
    FakeEffects fx;
    // Writes through the member pointer; for example, it sets extractMainResult to 82.
    fx.*c.step = c.code;
    RunState state = NewRun();
    // With no /msi and no quiet switch, the failing step's own code is the run's exit code.
    EXPECT_EQ(RunMainSequence(state, fx), c.code);
    ASSERT_EQ(fx.reports.size(), 1u);
    EXPECT_THAT(fx.reports[0], HasSubstr(c.operation));
    EXPECT_EQ(fx.Count(L"main ") + fx.Count(L"files "), c.filesSteps);
    EXPECT_EQ(fx.Count(L"resources"), 0);
    EXPECT_EQ(fx.Count(L"launch"), 0);
    EXPECT_EQ(fx.log.back(), std::wstring(L"rmtree ") + kFolder);
}

// A failed open runs no extraction (0). A failed main extraction logs its own entry (1). A failed
// file extraction comes after the main one (2). The report prints the code both in decimal and as
// eight hex digits, so 0xFFFFFFFF shows as -1 and FFFFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Stages, StageFailureTest,
    testing::Values(
        StageFailure{&FakeEffects::openResult, 1006, L"opening the self-extract archive", 0},
        StageFailure{&FakeEffects::openResult, 0xFFFFFFFF, L"An error -1 (FFFFFFFF)", 0},
        StageFailure{&FakeEffects::extractMainResult, 82,
                     L"An error 82 (00000052) has occured.\nLast performed "
                     L"operation was:\nextracting main exe\n\n",
                     1},
        StageFailure{&FakeEffects::extractAllResult, 3, L"extracting files", 2}));

TEST(MainSequence, QuietRunReportsThroughTheExitCodeAlone) {
    FakeEffects fx;
    // With /verysilent, the open failure reaches the caller only as the exit code 1006, and no box
    // is shown.
    fx.openResult = 1006;
    RunState state = NewRun(L"/verysilent");
    EXPECT_EQ(RunMainSequence(state, fx), 1006u);
    EXPECT_THAT(fx.reports, IsEmpty());
}

TEST(MainSequence, PackageInstallMapsFailures) {
    FakeEffects fx;
    fx.openResult = 1006;
    // Under /msi the same open failure becomes 1603, even with /silent.
    RunState state = NewRun(L"/msi /silent");
    EXPECT_EQ(RunMainSequence(state, fx), 1603u);
}

// `starts` is played back in order. `failingCopy` is passed on to the fake, and `report` is the
// substring the one error report must hold, or null for no report.
struct LoopCase {
    const wchar_t* arguments;
    std::vector<Start> starts;
    int expectedStarts;
    Result expectedExit;
    int failingCopy = -1;             // which copy to the main program's name fails
    const wchar_t* report = nullptr;  // what the error report holds, when there is one
};

// A failed copy of the unpacked main program to the name it runs under is not reported where
// it happens: the start that follows finds no program, and that failure is the run's report.
const wchar_t kMissingProgramReport[] =
    L"An error 2 (00000002) has occured.\nLast performed operation was:\nspawning\n\n";

class StartLoopTest : public testing::TestWithParam<LoopCase> {};

TEST_P(StartLoopTest, RestartsOnRequestUpToThreeStarts) {
    const LoopCase& c = GetParam();
    FakeEffects fx;
    fx.starts.assign(c.starts.begin(), c.starts.end());
    fx.failingCopy = c.failingCopy;
    RunState state = NewRun(c.arguments);
    EXPECT_EQ(RunMainSequence(state, fx), c.expectedExit);
    EXPECT_EQ(fx.Count(L"launch"), c.expectedStarts);
    if (c.report) {
        ASSERT_EQ(fx.reports.size(), 1u);
        EXPECT_THAT(fx.reports[0], HasSubstr(c.report));
    } else {
        EXPECT_THAT(fx.reports, IsEmpty());
    }
    // The main program is deleted after every start and copied afresh before every restart.
    EXPECT_EQ(fx.Count(std::wstring(L"delete ") + kMain), c.expectedStarts);
    // The fake logs a copy before deciding whether it fails, so a failed copy still counts here
    // and the count equals the number of starts.
    EXPECT_EQ(fx.Count(std::wstring(L"copy ") + kPackage + L" > " + kMain), c.expectedStarts);
}

// Three restart codes end the loop after the third start, leaving the fourth answer unused.
// Without /msi the exit code is kRestartCode, and under /msi it is 1603. Under /msi, 1223 maps to
// 1602, kChildSuccessCode to 0 and 5 to 1603, while 259 passes through without /msi. After a
// restart, a launcher result of 2 wins over child code 0. A failed copy ends in
// kErrorFileNotFound, or 1603 under /msi, and is still reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartLoopTest,
    testing::Values(
        LoopCase{L"",
                 {{0, kRestartCode}, {0, kRestartCode}, {0, kRestartCode}, {0, 0}},
                 3,
                 kRestartCode},
        LoopCase{L"/msi", {{0, kRestartCode}, {0, kRestartCode}, {0, kRestartCode}}, 3, 1603},
        LoopCase{L"", {{0, kRestartCode}, {0, 0}}, 2, 0}, LoopCase{L"/msi", {{0, 1223}}, 1, 1602},
        LoopCase{L"/msi", {{0, kChildSuccessCode}}, 1, 0}, LoopCase{L"/msi", {{0, 5}}, 1, 1603},
        LoopCase{L"", {{0, 259}}, 1, 259}, LoopCase{L"/silent", {{0, kRestartCode}, {2, 0}}, 2, 2},
        LoopCase{L"", {}, 1, kErrorFileNotFound, 0, kMissingProgramReport},
        LoopCase{L"/msi", {}, 1, 1603, 0, kMissingProgramReport},
        // The copy before a restart: the second start finds nothing.
        LoopCase{L"", {{kOk, kRestartCode}}, 2, kErrorFileNotFound, 1, kMissingProgramReport}));

// The launcher's failure, not the child code 0 it left, becomes the exit code, and the report
// names the spawning step.
TEST(MainSequence, FailedStartReportsTheLauncherErrorNotSuccess) {
    FakeEffects fx;
    fx.starts = {{kErrorFileNotFound, 0}};
    RunState state = NewRun();
    EXPECT_EQ(RunMainSequence(state, fx), kErrorFileNotFound);
    ASSERT_EQ(fx.reports.size(), 1u);
    EXPECT_THAT(fx.reports[0], HasSubstr(L"An error 2 (00000002)"));
    EXPECT_THAT(fx.reports[0], HasSubstr(L"spawning"));
}

// Once stubPathError is set, neither the self copy nor the open runs, even with /Autorun and a
// self copy on offer. The 206 is reported as an open failure, and the folder is still removed
// last.
TEST(MainSequence, StubPathNotReadWholeIsNeitherOpenedNorCopied) {
    for (const wchar_t* arguments : {L"", L"/Autorun"}) {
        FakeEffects fx;
        fx.selfCopyMade = true;
        RunState state = NewRun(arguments);
        state.stubPathError = kErrorFilenameTooLong;
        EXPECT_EQ(RunMainSequence(state, fx), kErrorFilenameTooLong);
        EXPECT_EQ(fx.Count(L"relaunch"), 0);
        EXPECT_EQ(fx.Count(L"open"), 0);
        ASSERT_EQ(fx.reports.size(), 1u);
        EXPECT_THAT(fx.reports[0], HasSubstr(L"An error 206 (000000CE) has occured.\nLast "
                                             L"performed operation was:\nopening the "
                                             L"self-extract archive"));
        EXPECT_EQ(fx.log.back(), std::wstring(L"rmtree ") + kFolder);
    }
}

// The installed product's library answering busy.
HandOffReport BusyHandOff(const std::wstring&) {
    // The empty string is the path, which a busy answer does not use.
    return {HandOffOutcome::kBusy, kBusyCode, L""};
}

// Per case: the expected exit code, and whether the busy message is shown. /msi maps the busy code
// to 1603, and /silent or /verysilent suppress the message. In every case nothing is started and
// no error report is made.
TEST(MainSequence, BusyProductEndsTheRunWithTheBusyCodeAndOneBox) {
    struct Case {
        const wchar_t* arguments;
        Result exitCode;
        bool busyMessage;
    };
    for (const Case& c :
         {Case{L"", kBusyCode, true}, Case{L"/msi", 1603u, true},
          Case{L"/silent", kBusyCode, false}, Case{L"/verysilent /msi", 1603u, false}}) {
        FakeEffects fx;
        fx.handOffAllowed = true;
        fx.handOff = BusyHandOff;
        RunState state = NewRun(c.arguments);
        EXPECT_EQ(RunMainSequence(state, fx), c.exitCode) << c.arguments;
        EXPECT_EQ(fx.Count(L"launch"), 0) << c.arguments;
        // The window goes first, then the busy message, the one box of the run.
        const auto handoff =
            std::find(fx.log.begin(), fx.log.end(), std::wstring(L"handoff ") + kMain);
        ASSERT_NE(handoff, fx.log.end()) << c.arguments;
        ASSERT_LT(handoff + 1, fx.log.end());
        // The entry right after the hand-off must be "stop", so the progress window is gone before
        // any message.
        EXPECT_EQ(*(handoff + 1), L"stop") << c.arguments;
        EXPECT_EQ(fx.Count(L"busy message"), c.busyMessage ? 1 : 0) << c.arguments;
        EXPECT_THAT(fx.reports, IsEmpty()) << c.arguments;
        EXPECT_EQ(fx.log.back(), std::wstring(L"rmtree ") + kFolder) << c.arguments;
        // The switches stay as the user gave them; the run keeps its own note of the box.
        EXPECT_EQ(state.switches.quiet, ReadSwitches(c.arguments).quiet) << c.arguments;
    }
}

// handOffAllowed defaults to false, so an ordinary run never asks the installed product.
TEST(MainSequence, HandOffIsAskedOnlyWhenTheGateAllowsIt) {
    FakeEffects fx;
    RunState state = NewRun();
    RunMainSequence(state, fx);
    EXPECT_EQ(fx.Count(L"handoff"), 0);
}

// A taken-over answer names the product's own copy. That copy is started once and deleted once,
// and the child command line gains a closing " /spawnfordeleter".
TEST(MainSequence, TakenOverRunStartsTheProductsCopy) {
    FakeEffects fx;
    fx.handOffAllowed = true;
    fx.handOff = [](const std::wstring&) {
        return HandOffReport{HandOffOutcome::kTakenOver, 0, L"C:\\P\\Setup\\Sfx\\corvane.setup"};
    };
    RunState state = NewRun(L"");
    EXPECT_EQ(RunMainSequence(state, fx), 0u);
    EXPECT_EQ(fx.Count(L"launch C:\\P\\Setup\\Sfx\\corvane.setup | "), 1);
    EXPECT_EQ(fx.Count(L"delete C:\\P\\Setup\\Sfx\\corvane.setup"), 1);
    EXPECT_THAT(state.childCommandLine, testing::EndsWith(L" /spawnfordeleter"));
}

// " /inet" is added only when the build is too old and the arguments hold "/GetEdition:" in that
// exact case. The lowercase form, a current build, or no such switch add nothing.
TEST(MainSequence, OldBuildAddsInetOnlyWhenTheChildAsksForTheEdition) {
    struct Case {
        bool tooOld;
        const wchar_t* arguments;
        bool inet;
    };
    for (const Case& c : {Case{true, L"/GetEdition:x", true}, Case{true, L"/getedition:x", false},
                          Case{false, L"/GetEdition:x", false}, Case{true, L"", false}}) {
        FakeEffects fx;
        fx.tooOld = c.tooOld;
        RunState state = NewRun(c.arguments);
        RunMainSequence(state, fx);
        // Checks that the command line ends with the six characters " /inet".
        EXPECT_EQ(state.childCommandLine.size() >= 6 &&
                      state.childCommandLine.compare(state.childCommandLine.size() - 6, 6,
                                                     L" /inet") == 0,
                  c.inet)
            << c.arguments;
        // The window is stopped before the start only when "/inet" is added.
        EXPECT_EQ(fx.Count(L"stop"), c.inet ? 2 : 1);
    }
}

// A folder that cannot be made leaves nothing to remove, so the log ends with "stop" and no
// removal. Under /msi the 3 is mapped to 1603 but is still reported with its own code.
TEST(MainSequence, NoWorkingFolderStopsBeforeAnythingIsWritten) {
    FakeEffects fx;
    fx.folderResult = kErrorPathNotFound;
    RunState state = NewRun(L"/msi");
    EXPECT_EQ(RunMainSequence(state, fx), 1603u);
    EXPECT_THAT(fx.log, ElementsAre(L"folder", L"stop"));
    ASSERT_EQ(fx.reports.size(), 1u);
    EXPECT_THAT(fx.reports[0], HasSubstr(L"An error 3 (00000003)"));
    EXPECT_THAT(fx.reports[0], HasSubstr(L"creating the working folder"));
}

// The self copy's exit code is returned as it is, even under /msi, and the archive is never
// opened.
TEST(MainSequence, SelfCopyRunEndsWithItsResultUnmapped) {
    FakeEffects fx;
    fx.selfCopyMade = true;
    fx.selfCopyExit = kErrorFileNotFound;
    RunState state = NewRun(L"/Autorun /msi");
    EXPECT_EQ(RunMainSequence(state, fx), kErrorFileNotFound);
    // The copy's folder is removed once the copy has ended.
    EXPECT_THAT(fx.log, ElementsAre(L"folder", L"relaunch", std::wstring(L"rmtree ") + kFolder));
    EXPECT_THAT(fx.reports, IsEmpty());
}

// A relaunch that is attempted but not made leads on to one ordinary start with exit code 0.
TEST(MainSequence, SelfCopyThatCouldNotBeMadeFallsBackToAnOrdinaryRun) {
    FakeEffects fx;
    RunState state = NewRun(L"/Autorun");
    EXPECT_EQ(RunMainSequence(state, fx), 0u);
    EXPECT_EQ(fx.Count(L"relaunch"), 1);
    EXPECT_EQ(fx.Count(L"launch"), 1);
}

}  // namespace
}  // namespace sfx

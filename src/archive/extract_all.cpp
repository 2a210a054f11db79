// Every listed file written: the plan's units taken in list order by workers that share the
// archive's held file, and the first failing unit's code, whatever the number of workers.
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/extraction.h"
#include "workers/workers.h"

namespace sfx {
namespace {

// What all the workers' unpacking may take at once: more workers wait for memory rather than
// share a core.
constexpr uint64_t kWorkersMemoryBudget = 48ull * 1024 * 1024;
// The most folders a worker keeps held from one unit to the next: a tree of thousands of
// folders would otherwise cost a handle (and under Wine a descriptor) for each of them at once.
// A unit's own folders stay held until it is done, whatever their number.
constexpr size_t kMostHeldFolders = 256;

struct Outcome {
    Result code = kOk;
    size_t at = 0;  // the entry the code counts at
};

// The run the workers share. `next`, `failedUnit` and `failure` are taken and set under
// `lock`.
struct SharedRun {
    SharedRun(SfxArchive& archive, const std::wstring& folder, const ExtractionOptions& options,
              const ExtractionPlan& plan, Mutex* readLock)
        : archive(archive), folder(folder), options(options), plan(plan), readLock(readLock) {
        for (const SplitFile& split : plan.splits) {
            splitFiles.push_back(std::make_unique<SharedOutputFile>(
                folder, archive.entries[split.entry], split.parts));
        }
    }

    // Keeps the failure of the unit first in list order, whichever worker met it first.
    void Fail(size_t unit, const Outcome& outcome) {
        if (unit < failedUnit) {
            failedUnit = unit;
            failure = outcome;
        }
    }

    SfxArchive& archive;
    const std::wstring& folder;
    const ExtractionOptions& options;
    const ExtractionPlan& plan;
    Mutex* readLock;
    Mutex lock;
    size_t next = 0;
    size_t failedUnit = SIZE_MAX;
    Outcome failure;
    // The files written in parts; one that not every part finished is deleted with the run.
    std::vector<std::unique_ptr<SharedOutputFile>> splitFiles;
};

Outcome WriteUnit(SharedRun& run, const ExtractionUnit& unit, ArchiveView& source,
                  HeldFolders& folders) {
    Outcome outcome;
    outcome.at = unit.first;
    if (unit.block) {
        outcome.code =
            ExtractBlock(run.archive.entries, unit, source, run.folder, folders, outcome.at);
    } else if (unit.part) {
        outcome.code = ExtractPart(unit, source, *run.splitFiles[unit.split]);
    } else {
        outcome.code = ExtractSingleEntry(run.archive.entries[unit.first], unit.unpack, source,
                                          run.folder, folders);
    }
    return outcome;
}

// One worker: the next unit in list order, as long as none before it has failed. Every unit
// taken before a failing one was taken before it, so the units begun are always a prefix of
// the list, and the first failure in list order is the one a single worker meets.
void Work(void* context, unsigned) {
    SharedRun& run = *static_cast<SharedRun*>(context);
    ArchiveView source(run.archive.stream, run.readLock);
    // Held from a file to the next until the worker is done: files of one folder tend to come
    // together, and each folder is then made, checked and held once, not once a file.
    HeldFolders folders;
    for (;;) {
        size_t index = 0;
        {
            MutexLock hold(run.lock);
            if (run.failedUnit != SIZE_MAX || run.next >= run.plan.runnable) return;
            index = run.next++;
            if (run.options.stop != nullptr && run.options.stop()) {
                run.Fail(index, Outcome{kErrorCancelled, run.plan.units[index].first});
                return;
            }
        }
        const Outcome outcome = WriteUnit(run, run.plan.units[index], source, folders);
        if (outcome.code != kOk) {
            MutexLock hold(run.lock);
            run.Fail(index, outcome);
            return;
        }
        if (folders.Count() > kMostHeldFolders) folders.Release();
    }
}

// The empty folders, each made with the folders around it, never through a link: once every
// file is written, so that a failing file leaves no folders of this step behind it.
Result MakeEmptyFolders(const std::vector<std::wstring>& paths, const std::wstring& folder) {
    HeldFolders folders;
    for (const std::wstring& path : paths) {
        const Result made = folders.MakeWhole(folder, path);
        if (made != kOk) return made;
        if (folders.Count() > kMostHeldFolders) folders.Release();
    }
    return kOk;
}

}  // namespace

Result ExtractAllFiles(SfxArchive& archive, const std::wstring& folder,
                       const ExtractionOptions& options) {
    // A folder's path is checked as a file's is, and before anything is written.
    for (const std::wstring& path : archive.folders) {
        if (!IsSafeEntryPath(path)) return kErrorInvalidName;
    }
    ArchiveView planning(archive.stream, nullptr);
    const ExtractionPlan plan =
        PlanExtraction(archive.entries, planning, options.unpackStoredRecords);
    const unsigned workers =
        ChooseWorkerCount(options.workers, CoreCount(), plan.largestMemory, kWorkersMemoryBudget,
                          plan.runnable, plan.overlapping);
    Mutex readLock;
    SharedRun run(archive, folder, options, plan, workers > 1 ? &readLock : nullptr);
    RunWorkers(workers, Work, &run);

    Outcome first = run.failure;
    if (first.code == kOk && plan.runnable < plan.units.size()) {
        const ExtractionUnit& refused = plan.units[plan.runnable];
        first = Outcome{refused.refused, refused.refusedAt};
    }
    if (first.code != kOk && options.failedAt != nullptr) *options.failedAt = first.at;
    return first.code != kOk ? first.code : MakeEmptyFolders(archive.folders, folder);
}

}  // namespace sfx

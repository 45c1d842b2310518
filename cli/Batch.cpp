#include "Batch.h"

#include "Cli.h"
#include "Interrupts.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <malloc.h>
#include <thread>
#include <unistd.h>

namespace {

// A stopping signal during a run (Interrupts.h): no further input is
// started, the ones under way stop or finish, and whatever was not yet put
// in place is removed, so an interrupted run leaves only whole files behind.

// The progress line on stderr: drawn over itself, cleared before any other
// message, so the terminal shows messages and one line of progress.
class Progress {
  public:
    Progress(const char* command, size_t count, bool wanted)
        : command_(command), count_(count), shown_(wanted && count > 1 && isatty(STDERR_FILENO)) {}
    void Update(size_t done) {
        if (!shown_ || (drawn_ && done == done_)) return;
        done_ = done;
        fprintf(stderr, "\r\033[K%s: %zu of %zu files done", command_, done, count_);
        fflush(stderr);
        drawn_ = true;
    }
    void Clear() {
        if (!drawn_) return;
        fputs("\r\033[K", stderr);
        fflush(stderr);
        drawn_ = false;
    }

  private:
    const char* command_;
    size_t count_;
    bool shown_;
    bool drawn_ = false;
    size_t done_ = 0;
};

void Report(const BatchOutcome& outcome, Progress* progress) {
    if (outcome.errors.empty() && outcome.warnings.empty() && outcome.notes.empty()) return;
    progress->Clear();
    fflush(stdout);
    PrintWarnings(outcome.warnings);
    for (const std::string& error : outcome.errors) PrintError(error);
    fflush(stderr);
    for (const std::string& note : outcome.notes) printf("%s\n", note.c_str());
    fflush(stdout);
}

// Claims the outcome's outputs for input i and, when they are all its own
// and it succeeded, commits its files in order.
void PutInPlace(size_t i, BatchOutcome* outcome, std::map<std::string, size_t>* owners,
                const std::vector<std::string>& inputs) {
    for (const std::string& name : outcome->outputs) {
        auto [at, fresh] = owners->emplace(name, i);
        if (fresh || at->second == i) continue;
        outcome->errors = {name + ": also the output of " + inputs[at->second] +
                           "; not written for " + inputs[i]};
        outcome->notes.clear();
        outcome->ok = false;
        break;
    }
    if (!outcome->ok) {
        outcome->files.clear();
        return;
    }
    for (size_t k = 0; k < outcome->files.size(); ++k) {
        std::string error;
        if (outcome->files[k]->Commit(&error)) continue;
        if (k > 0) error += " (the files before it were written)";
        outcome->errors.push_back(error);
        outcome->ok = false;
        break;
    }
    outcome->files.clear();
}

// One run's inputs as the workers and the reporting thread share them:
// the workers take inputs in turn and leave their outcomes; the calling
// thread accounts for them in input order.
class BatchRunner {
  public:
    BatchRunner(const char* command, const std::vector<std::string>& inputs, unsigned jobs,
                bool showProgress, const std::function<void(size_t, bool, BatchOutcome*)>& run,
                const std::function<void(size_t, BatchOutcome*)>& deliver, BatchTotals* totals,
                const BatchMemory* memory, bool verbose)
        : inputs_(inputs), count_(inputs.size()), run_(run), deliver_(deliver), totals_(totals),
          outcomes_(count_), finished_(count_, 0), progress_(command, count_, showProgress),
          verbose_(verbose) {
        if (memory != nullptr) {
            limit_ = memory->limit;
            needs_ = memory->needs;
        }
        needs_.resize(count_, 0);
        threads_ = jobs < 1 ? 1 : jobs;
        if (threads_ > count_) threads_ = count_;
        alone_ = threads_ <= 1;
    }

    // Works on every input and accounts for each, until done or interrupted.
    void Run() {
        // One input is decoded or encoded on this thread: a worker would only
        // add its start and the hand-over to a run of one file.
        std::vector<std::thread> workers;
        if (count_ == 1) {
            Work();
        } else {
            for (size_t t = 0; t < threads_; ++t) workers.emplace_back([this] { Work(); });
        }
        size_t reported = ReportWhileWorking();
        for (std::thread& worker : workers) worker.join();
        FinishAlone(reported);
        progress_.Clear();
    }

    // Outputs not put in place go with their outcomes.
    void DropOutcomes() { outcomes_.clear(); }

  private:
    // A worker's loop: the next input not yet taken, until none is left.
    void Work() {
        for (;;) {
            size_t i = 0;
            if (!Admit(&i)) return;
            BatchOutcome outcome;
            run_(i, alone_, &outcome);
            std::lock_guard<std::mutex> guard(lock_);
            --running_;
            inFlight_ -= needs_[i];
            admitted_.notify_all();
            outcomes_[i] = std::move(outcome);
            finished_[i] = 1;
            ++completed_;
            changed_.notify_one();
        }
    }

    // Takes the next input once the memory its estimate asks for is free
    // (at once when nothing runs); false when none is left or on a signal.
    bool Admit(size_t* i) {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            if (next_ >= count_ || Interrupted()) return false;
            uint64_t need = needs_[next_];
            if (running_ == 0 || limit_ == 0 || (need <= limit_ && inFlight_ <= limit_ - need)) {
                *i = next_++;
                ++running_;
                inFlight_ += need;
                return true;
            }
            // A signal cannot wake the wait either.
            admitted_.wait_for(guard, std::chrono::milliseconds(100));
        }
    }

    // Puts input i's files in place, prints its messages, hands it on and
    // adds it to the totals.
    void Account(size_t i) {
        BatchOutcome& outcome = outcomes_[i];
        PutInPlace(i, &outcome, &owners_, inputs_);
        Report(outcome, &progress_);
        deliver_(i, &outcome);
        if (!outcome.ok || outcome.incomplete) {
            ++totals_->failed;
            return;
        }
        totals_->pages += outcome.pages;
        totals_->bytesIn += outcome.bytesIn;
        totals_->bytesOut += outcome.bytesOut;
        totals_->imageBytes += outcome.imageBytes;
    }

    // Reports in input order while the workers go on; an input to be tried
    // again alone holds up the reports after it until the others are done.
    // Returns the number of inputs reported.
    size_t ReportWhileWorking() {
        size_t reported = 0;
        std::unique_lock<std::mutex> guard(lock_);
        size_t seen = 0;
        while (seen < count_) {
            // A signal cannot wake the wait, so it looks up now and then.
            changed_.wait_for(guard, std::chrono::milliseconds(100),
                              [&] { return completed_ > seen || Interrupted(); });
            if (Interrupted()) break;
            seen = completed_;
            progress_.Update(seen);
            while (reported < count_ && finished_[reported] && !outcomes_[reported].retryAlone) {
                guard.unlock();
                Account(reported++);
                progress_.Update(seen);
                guard.lock();
            }
        }
        return reported;
    }

    // Once the workers are done: the inputs from `reported` on, each tried
    // again alone where it asked to be, then accounted for.
    void FinishAlone(size_t reported) {
        for (; reported < count_ && !Interrupted(); ++reported) {
            if (outcomes_[reported].retryAlone) {
                outcomes_[reported] = BatchOutcome();
                run_(reported, true, &outcomes_[reported]);
                ++totals_->retried;
                if (verbose_) {
                    std::vector<std::string>& notes = outcomes_[reported].notes;
                    notes.insert(notes.begin(), inputs_[reported] +
                                                    ": out of memory beside other inputs; "
                                                    "tried again alone");
                }
            }
            Account(reported);
        }
    }

    const std::vector<std::string>& inputs_;
    size_t count_;
    const std::function<void(size_t, bool, BatchOutcome*)>& run_;
    const std::function<void(size_t, BatchOutcome*)>& deliver_;
    BatchTotals* totals_;
    std::vector<BatchOutcome> outcomes_;
    std::vector<char> finished_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::condition_variable admitted_;
    size_t next_ = 0; // the next input to start
    size_t running_ = 0;
    uint64_t inFlight_ = 0; // the estimates of the inputs running
    uint64_t limit_ = 0;
    std::vector<uint64_t> needs_;
    size_t completed_ = 0;
    size_t threads_ = 1;
    bool alone_ = true;
    Progress progress_;
    bool verbose_;
    std::map<std::string, size_t> owners_; // output name: the input that writes it
};

} // namespace

BatchTotals RunBatch(const char* command, const std::vector<std::string>& inputs, unsigned jobs,
                     bool showProgress, const std::function<void(size_t, bool, BatchOutcome*)>& run,
                     const std::function<void(size_t, BatchOutcome*)>& deliver,
                     const BatchMemory* memory, bool verbose) {
    auto start = std::chrono::steady_clock::now();
    // Each page allocates and frees images of the page's size. Kept in the
    // heap rather than mapped and unmapped each time, that memory serves
    // the next page without being faulted in and cleared by the system
    // again, which halves the time of a run of scanned pages.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    BatchTotals totals;
    totals.inputs = inputs.size();
    InterruptGuard interrupts;
    BatchRunner runner(command, inputs, jobs, showProgress, run, deliver, &totals, memory, verbose);
    runner.Run();
    totals.interrupted = Interrupted();
    runner.DropOutcomes();
    totals.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return totals;
}

int FinishBatch(const char* command, const BatchTotals& totals, bool quiet, bool imagesIn) {
    if (totals.interrupted) {
        PrintError("interrupted; the outputs of the inputs not finished were not written");
        return kInterruptedStatus;
    }
    if (totals.inputs > 1 && !quiet) PrintSummary(command, totals, imagesIn);
    return totals.failed == 0 ? 0 : 1;
}

void PrintSummary(const char* command, const BatchTotals& totals, bool imagesIn) {
    std::string files = std::to_string(totals.inputs) + (totals.inputs == 1 ? " file" : " files");
    std::string detail;
    if (totals.failed != 0) detail = std::to_string(totals.failed) + " failed";
    if (totals.retried != 0) {
        detail += (detail.empty() ? "" : ", ") + std::to_string(totals.retried) +
                  " retried alone for want of memory";
    }
    if (!detail.empty()) files += " (" + detail + ")";
    // Compressed image files in or out would make a ratio of one coding to
    // another: the pixels themselves are the measure.
    uint64_t image = totals.imageBytes;
    uint64_t coded = imagesIn ? totals.bytesOut : totals.bytesIn;
    char ratio[32] = "-";
    if (coded != 0) snprintf(ratio, sizeof ratio, "%.1f:1", (double)image / (double)coded);
    printf("%s: %s, %llu %s, %llu bytes in, %llu bytes out, ratio %s, %.2f s\n", command,
           files.c_str(), (unsigned long long)totals.pages, totals.pages == 1 ? "page" : "pages",
           (unsigned long long)totals.bytesIn, (unsigned long long)totals.bytesOut, ratio,
           totals.seconds);
    fflush(stdout);
}

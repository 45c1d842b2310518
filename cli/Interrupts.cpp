#include "Interrupts.h"

#include <atomic>

namespace {

std::atomic<bool> gInterrupted{false};
// The module operation the handler calls; null while no module is registered.
std::atomic<FltRequestStopFn> gModuleStop{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
static_assert(std::atomic<FltRequestStopFn>::is_always_lock_free, "read in a signal handler");

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Guards living now; only the commands' thread makes them.
int gGuards = 0;

extern "C" void OnInterrupt(int) {
    gInterrupted.store(true);
    FltRequestStopFn stop = gModuleStop.load();
    if (stop != nullptr) stop(1);
}

} // namespace

bool Interrupted() {
    return gInterrupted.load();
}

InterruptGuard::InterruptGuard() {
    static_assert(sizeof kSignals / sizeof kSignals[0] == kCount);
    outer_ = gGuards++ == 0;
    if (!outer_) return;
    gInterrupted.store(false);
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (size_t k = 0; k < kCount; ++k) {
        sigaction(kSignals[k], nullptr, &previous_[k]);
        if (previous_[k].sa_handler != SIG_IGN) sigaction(kSignals[k], &action, nullptr);
    }
}

InterruptGuard::~InterruptGuard() {
    --gGuards;
    if (!outer_) return;
    for (size_t k = 0; k < kCount; ++k) sigaction(kSignals[k], &previous_[k], nullptr);
}

ModuleStopOnInterrupt::ModuleStopOnInterrupt(const HostModule& module) {
    if (module.requestStop == nullptr) return;
    module.requestStop(0);
    gModuleStop.store(module.requestStop);
    // A signal that came before the operation was registered still counts.
    if (gInterrupted.load()) module.requestStop(1);
}

ModuleStopOnInterrupt::~ModuleStopOnInterrupt() {
    gModuleStop.store(nullptr);
}

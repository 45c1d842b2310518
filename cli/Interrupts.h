// The stopping signals (SIGINT, SIGTERM, SIGHUP) while a command works:
// the first one sets a flag the command looks at and asks the loaded filter
// module to stop what it is coding; a second one takes its usual course.
#ifndef JBG2_INTERRUPTS_H
#define JBG2_INTERRUPTS_H

#include "Host.h"

#include <csignal>

// True once a stopping signal arrived while an InterruptGuard was in place.
bool Interrupted();

// Catches the stopping signals for its lifetime and clears the flag when it
// starts. A signal the process was started to ignore (SIGINT in a background
// job) stays ignored. A guard made while another lives (on the same thread)
// does nothing: the outer one, made before any output file is opened, holds.
class InterruptGuard {
  public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

  private:
    static constexpr size_t kCount = 3;
    bool outer_ = false;
    struct sigaction previous_[kCount];
};

// For its lifetime a stopping signal also calls the module's fltRequestStop,
// so a long load or save ends within a row or a symbol with FR_INTERRUPTED.
// It clears the module's request when it starts, and ends before the module
// is closed. Nothing happens for a module without the operation.
class ModuleStopOnInterrupt {
  public:
    explicit ModuleStopOnInterrupt(const HostModule& module);
    ~ModuleStopOnInterrupt();
    ModuleStopOnInterrupt(const ModuleStopOnInterrupt&) = delete;
    ModuleStopOnInterrupt& operator=(const ModuleStopOnInterrupt&) = delete;
};

#endif

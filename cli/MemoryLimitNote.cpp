// Saying when a failure for want of memory was the memory limit's doing.
#include "Cli.h"
#include "ImageMemory.h"
#include "KernelControl.h"
#include "jbg2/FilterResults.h"

void NoteMemoryLimit(int32_t result, std::string* message) {
    uint64_t cap = KernelGetByteCap();
    if (result != FR_NO_MEMORY || cap == 0 || KernelCapRefusals() == 0) return;
    if (message->find("--max-memory") != std::string::npos) return;
    *message += " (raise --max-memory, now " + MemoryLimitText(cap) + ")";
}

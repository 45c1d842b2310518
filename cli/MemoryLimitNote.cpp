// Saying when a failure for want of memory was the memory limit's doing.
#include "Cli.h"
#include "ImageMemory.h"
#include "KernelControl.h"
#include "jbg2/FilterResults.h"

void NoteMemoryLimit(int32_t result, std::string* message) {
    uint64_t cap = KernelGetByteCap();
    if (result != FR_NO_MEMORY || cap == 0 || KernelCapRefusals() == 0) return;
    if (message->find("--max-memory") != std::string::npos) return;
    // Before the result code, which ends every message.
    std::string note = ": raise --max-memory (now " + MemoryLimitText(cap) + ")";
    size_t code = message->rfind(" (error FR_");
    if (code == std::string::npos) {
        *message += note;
    } else {
        message->insert(code, note);
    }
}

// The results every operation of the module returns, and that the toolkit
// and the host read back from the exported operations.
#ifndef JBG2_FILTER_RESULTS_H
#define JBG2_FILTER_RESULTS_H

#include <stdint.h>

// The status every operation of the module returns.
typedef int32_t FilterResult;

enum : int32_t {
    FR_SUCCESS = 1,
    FR_NO_MEMORY = -1,
    FR_FILE_WRITE = -5,
    FR_FILE_READ = -7,
    FR_NO_FILE = -8,
    FR_INVALID_FORMAT = -9,
    FR_FILE_OPEN = -10,
    FR_INVALID_PARAMETER = -13,
    FR_FILE_CREATE = -14,
    FR_UNSUPPORTED = -16,
    FR_INVALID_BPP = -27,
    // Stopped on request (fltRequestStop) before the operation was done;
    // nothing it would have written is whole.
    FR_INTERRUPTED = -30,
    // The two load paths that end with 0: an MMR generic region of unknown
    // length and a failed integer decoding.
    FR_DECODE_ABORTED = 0,
};

#endif

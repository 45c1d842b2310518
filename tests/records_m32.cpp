// Compiled with -m32: the offset assertions in the records header hold in a
// 32-bit process, where every offset is the toolkit's.
#include "jbg2/ToolkitRecords.h"

static_assert(sizeof(void*) == 4, "this check is compiled for a 32-bit target");

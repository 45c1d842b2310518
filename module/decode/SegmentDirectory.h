// The segment directory: every segment header of a file (and of an embedded
// stream's globals file) read before anything is decoded, with where each
// segment's data lies. Sequential files and embedded streams give a header
// and its data in turn; random-access files give all headers first, up to
// and including the end of file, then the data in the same order.
#ifndef JBG2_SEGMENT_DIRECTORY_H
#define JBG2_SEGMENT_DIRECTORY_H

#include "base/Types.h"
#include "decode/WorkBudget.h"

// One segment as its header declares it.
struct SegmentEntry {
    uint32_t number;
    uint8_t flags;  // type in the low six bits
    uint8_t source; // SOURCE_MAIN or SOURCE_GLOBALS
    uint32_t pageAssociation;
    uint32_t dataLength;    // found by scanning for an immediate generic region of unknown length
    uint64_t dataOffset;    // in its source file
    uint32_t rowCount;      // the row count after the end marker of an unknown length, else ~0
    uint32_t referredStart; // first of its referred-to numbers in the directory's list
    uint32_t referredCount;
};

enum : uint8_t { SOURCE_MAIN = 0, SOURCE_GLOBALS = 1 };

// Entries in file order (globals first), and the referred-to numbers of all
// entries in one list. Both grow by doubling through the kernel.
struct SegmentDirectory {
    SegmentEntry* entries;
    uint32_t count, capacity;
    uint32_t* referred;
    uint32_t referredCount, referredCapacity;
    LoadWork work; // charged for every header, referred-to number and scanned byte
};

inline uint8_t SegmentType(const SegmentEntry* entry) {
    return entry->flags & 0x3F;
}

void SegmentDirectoryRelease(SegmentDirectory* directory);

// How a source file's segments are laid out.
enum SegmentLayout : uint8_t {
    LAYOUT_SEQUENTIAL,    // header, data, header, data, ...
    LAYOUT_RANDOM_ACCESS, // all headers, then all data
};

// Reads one segment header at the file's position into a new entry; the
// file is left after the header. *ended is set (no entry added) when the
// file ends cleanly where a header would start. Every short read inside a
// header is FR_FILE_READ. *failedNumber gets the number of the segment a
// failure belongs to once its number is read.
FilterResult ReadDirectoryHeader(SegmentDirectory* directory, int32_t file, uint8_t source,
                                 bool* ended, uint32_t* failedNumber);

// Finds the end of the data of the entry just read, when the layout is
// sequential, and leaves the file after it: a known length is passed by a
// seek; an immediate generic region of unknown length is scanned to its end
// marker (MMR-coded: decoded to its end of facsimile block and the marker
// after it) and row count,
// which become its length and row count. Other segments of unknown length
// are FR_INVALID_FORMAT or, where the module might pass over them,
// FR_UNSUPPORTED.
FilterResult PassSegmentData(SegmentDirectory* directory, int32_t file, SegmentEntry* entry);

// Charges a walk over `entries` directory entries (or as much other work
// on the directory) to its work: FR_INVALID_FORMAT once a file's headers
// would cost more than the allowance of a load.
FilterResult ChargeDirectoryWork(SegmentDirectory* directory, uint64_t entries);

// The index of the entry a segment at index `from` names by `number`: the
// latest entry before it with that number, or -1 when there is none.
int64_t FindReferredSegment(SegmentDirectory* directory, uint32_t from, uint32_t number);

#endif

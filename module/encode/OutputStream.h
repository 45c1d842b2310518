// The output stream of a save: headers go straight to the file, coded bytes
// through a 1024-byte buffer, and each segment's data length is patched in
// afterwards by seeking back. A failed write is kept: every later flush,
// patch and close reports FR_FILE_WRITE, so a short file is never success.
#ifndef JBG2_OUTPUT_STREAM_H
#define JBG2_OUTPUT_STREAM_H

#include "base/Types.h"

constexpr uint32_t kStreamCapacity = 1024;

struct OutputStream {
    uint8_t* buffer;
    uint32_t capacity;
    uint32_t fill;         // bytes in the buffer not yet written
    uint32_t segmentBytes; // bytes put through the stream since the last patch
    int32_t file;          // -1 until opened
    uint8_t writeFailed;   // a write delivered fewer bytes than asked
    uint32_t fileRewrites; // carries applied to a byte already in the file
    uint8_t discard;       // a counter: bytes are counted in segmentBytes, never written
    uint64_t written;      // bytes the stream took in all (length patches not counted)
    // A stream into memory: the bytes "written" so far, in a block of the
    // kernel's that the caller takes over (StreamReleaseMemory).
    uint8_t inMemory;
    uint8_t* memory;
    size_t memoryUsed, memoryRoom;
};

// Creates the output file (FR_FILE_CREATE) and the buffer (FR_NO_MEMORY).
FilterResult StreamOpen(OutputStream* stream, const char* fileName);
// A stream that only counts what is put through it (segmentBytes): what
// a coding would cost, with no file. FR_NO_MEMORY without its buffer.
FilterResult StreamOpenCounter(OutputStream* stream);
// A stream that keeps what would go to a file in memory, patches
// included: the file's bytes, memoryUsed of them, at memory once closed.
// FR_NO_MEMORY without its buffer; once a write cannot grow the block, the
// stream reports FR_NO_MEMORY where a file would report FR_FILE_WRITE.
FilterResult StreamOpenMemory(OutputStream* stream);
// Frees a memory stream's block.
void StreamReleaseMemory(OutputStream* stream);
// Writes bytes straight to the file; only while the buffer is empty.
FilterResult StreamWriteDirect(const void* bytes, uint32_t count, OutputStream* stream);
FilterResult StreamPutByte(OutputStream* stream, uint8_t byte);
FilterResult StreamFlush(OutputStream* stream);
// Replaces the byte put last, in the buffer or, when the buffer was just
// written out, in the file.
void StreamRewriteLastByte(OutputStream* stream, uint8_t byte);
// Writes segmentBytes + dataHeaderLength over the segment's placeholder
// data length and leaves the file at the end of the segment.
FilterResult StreamPatchDataLength(OutputStream* stream, uint32_t dataHeaderLength);
// Flushes, closes the file and releases the buffer.
FilterResult StreamClose(OutputStream* stream);

#endif

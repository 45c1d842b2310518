/*
 * Carries coded bytes through a fixed buffer to a file, to a growing memory block, or nowhere when
 * only their count matters. StreamPutByte fills the buffer and StreamFlush empties it through
 * WriteToFile, which direct writes and length patches use too. Once writeFailed is set,
 * WriteToFile writes nothing more and reports the failure again. A segment must be flushed before
 * its length is patched, because the patch counts back from the end of what has been written out.
 */
#include "encode/OutputStream.h"
#include "base/FileReading.h"
#include "base/GrowingBlocks.h"

#include <string.h>

static constexpr wchar_t kSourceTag[] = L"module/encode/OutputStream";

// What a stream whose write failed reports from then on: a memory stream
// whose block could not grow FR_NO_MEMORY, a file FR_FILE_WRITE.
static FilterResult Failed(const OutputStream* stream) {
    return stream->inMemory ? FR_NO_MEMORY : FR_FILE_WRITE;
}

static FilterResult WriteToFile(OutputStream* stream, const void* bytes, uint32_t count) {
    if (stream->writeFailed) return Failed(stream);
    if (stream->inMemory) {
        void* block = stream->memory;
        FilterResult grown = GrowBlock(&block, &stream->memoryRoom, stream->memoryUsed + count, 1);
        // Stored before the result is checked, so that the stream holds whatever pointer GrowBlock
        // left, on failure too, and StreamReleaseMemory frees the right block.
        stream->memory = static_cast<uint8_t*>(block);
        if (grown != FR_SUCCESS) {
            stream->writeFailed = 1;
            return grown;
        }
        memcpy(stream->memory + stream->memoryUsed, bytes, count);
        stream->memoryUsed += count;
        return FR_SUCCESS;
    }
    if (KernelFileWrite(stream->file, bytes, count) != (int32_t)count) {
        stream->writeFailed = 1;
        return FR_FILE_WRITE;
    }
    return FR_SUCCESS;
}

FilterResult StreamOpen(OutputStream* stream, const char* fileName) {
    *stream = OutputStream{};
    stream->file = -1;
    stream->capacity = kStreamCapacity;
    stream->file =
        KernelFileOpen(fileName, KERNEL_OPEN_READWRITE | KERNEL_OPEN_CREATE, KERNEL_MODE_WRITE);
    if (stream->file == -1) return FR_FILE_CREATE;
    stream->buffer = static_cast<uint8_t*>(JBG2_ALLOC(kStreamCapacity, 1));
    // The file stays open on this path; StreamClose still closes it and skips only the flush when
    // there is no buffer.
    if (stream->buffer == nullptr) return FR_NO_MEMORY;
    return FR_SUCCESS;
}

// A stream with no file: a counter or one into memory.
static FilterResult OpenWithoutFile(OutputStream* stream, bool discard, bool inMemory) {
    *stream = OutputStream{};
    stream->file = -1;
    stream->capacity = kStreamCapacity;
    stream->discard = discard;
    stream->inMemory = inMemory;
    stream->buffer = static_cast<uint8_t*>(JBG2_ALLOC(kStreamCapacity, 1));
    return stream->buffer != nullptr ? FR_SUCCESS : FR_NO_MEMORY;
}

FilterResult StreamOpenCounter(OutputStream* stream) {
    return OpenWithoutFile(stream, true, false);
}

FilterResult StreamOpenMemory(OutputStream* stream) {
    return OpenWithoutFile(stream, false, true);
}

void StreamReleaseMemory(OutputStream* stream) {
    JBG2_FREE(stream->memory);
    stream->memory = nullptr;
    stream->memoryUsed = stream->memoryRoom = 0;
}

FilterResult StreamWriteDirect(const void* bytes, uint32_t count, OutputStream* stream) {
    stream->written += count;
    return WriteToFile(stream, bytes, count);
}

FilterResult StreamFlush(OutputStream* stream) {
    uint32_t fill = stream->fill;
    // Emptied before the write, so a failed flush still leaves room and later StreamPutByte calls
    // stay inside the buffer.
    stream->fill = 0;
    stream->written += fill;
    if (fill == 0 || stream->discard) return stream->writeFailed ? Failed(stream) : FR_SUCCESS;
    return WriteToFile(stream, stream->buffer, fill);
}

FilterResult StreamPutByte(OutputStream* stream, uint8_t byte) {
    stream->buffer[stream->fill++] = byte;
    stream->segmentBytes++;
    // Flushing as soon as the buffer is full means the next byte has room without a check. It also
    // means that fill can be 0 right after a put, the case StreamRewriteLastByte handles in the
    // file or the memory block.
    if (stream->fill == stream->capacity) return StreamFlush(stream);
    return FR_SUCCESS;
}

void StreamRewriteLastByte(OutputStream* stream, uint8_t byte) {
    if (stream->fill > 0) {
        stream->buffer[stream->fill - 1] = byte;
        return;
    }
    if (stream->writeFailed || stream->discard) return; // a counter's count stays
    if (stream->inMemory) {
        stream->memory[stream->memoryUsed - 1] = byte;
        return;
    }
    // The byte already went out with the last flush: rewrite it in the file.
    stream->fileRewrites++;
    // One byte back and one byte written leaves the position at the end again, ready for the next
    // flush. A failure can only be recorded here; the next flush, patch or close reports it.
    KernelFileSeek(stream->file, -1, KERNEL_SEEK_CUR);
    if (KernelFileWrite(stream->file, &byte, 1) != 1) stream->writeFailed = 1;
}

FilterResult StreamPatchDataLength(OutputStream* stream, uint32_t dataHeaderLength) {
    if (stream->writeFailed) return Failed(stream);
    // segmentBytes counts only what came through StreamPutByte, so the caller adds the data bytes
    // it wrote directly. With 100 coded bytes and 18 direct ones the length is 118: the field
    // starts 122 bytes before the end, and after its 4 bytes are written a seek of 118 returns to
    // the end.
    uint32_t length = stream->segmentBytes + dataHeaderLength;
    uint8_t bytes[4];
    StoreBe32(bytes, length);
    if (stream->inMemory) {
        // The length field lies just before the segment's data.
        memcpy(stream->memory + stream->memoryUsed - length - 4, bytes, 4);
        stream->segmentBytes = 0;
        return FR_SUCCESS;
    }
    SeekRelative(stream->file, -((int64_t)length + 4));
    FilterResult result = WriteToFile(stream, bytes, 4);
    SeekRelative(stream->file, (int64_t)length);
    stream->segmentBytes = 0;
    return result;
}

FilterResult StreamClose(OutputStream* stream) {
    FilterResult result = stream->writeFailed ? Failed(stream) : FR_SUCCESS;
    // What is still buffered goes out to the file or the memory block.
    if ((stream->file != -1 || stream->inMemory) && stream->fill > 0 && stream->buffer != nullptr) {
        FilterResult flushed = StreamFlush(stream);
        // The earliest failure is the one returned; closing goes on regardless, so the file and
        // the buffer are released either way.
        if (result == FR_SUCCESS) result = flushed;
    }
    if (stream->file != -1) {
        // The kernel buffers writes too; a failure while it writes them out
        // at close must not pass for success.
        if (KernelFileClose(stream->file) != 0 && result == FR_SUCCESS) result = FR_FILE_WRITE;
        stream->file = -1;
    }
    if (stream->buffer != nullptr) JBG2_FREE(stream->buffer);
    stream->buffer = nullptr;
    return result;
}

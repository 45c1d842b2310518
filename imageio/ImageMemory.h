// The memory limit the image readers hold themselves to.
//
// The tool's one memory limit (jbg2 --max-memory, which is the kernel's cap)
// also bounds what reading an input image may hold: its packed pixels, the
// pages of the same file read before it and the reader's working buffers
// (an RGBA raster, an interlaced PNG's rows, the codec library's own strip
// buffers). A reader adds these up from the header and refuses before it
// allocates anything, so a file of a few bytes that promises billions of
// pixels ends at once with a message that names the limit.
//
// Header-only: the PNG and TIFF codecs live in a library of their own.
#ifndef JBG2_IMAGE_MEMORY_H
#define JBG2_IMAGE_MEMORY_H

#include <stdint.h>
#include <stdio.h>
#include <string>

// A limit as the option takes it: "64M", "2G", "1536K", or bytes.
inline std::string MemoryLimitText(uint64_t bytes) {
    static const char kSuffix[] = "KMGT";
    unsigned unit = 0;
    while (unit < 4 && bytes != 0 && bytes % ((uint64_t)1 << (10 * (unit + 1))) == 0) ++unit;
    std::string text = std::to_string(bytes >> (10 * unit));
    if (unit != 0) text += kSuffix[unit - 1];
    return text;
}

// A byte count for a reader, rounded up so that a size past a limit never
// reads as if it fitted: "713 KiB", "108 MiB", "3.4 GiB", "2048 TiB".
inline std::string ByteCountText(uint64_t bytes) {
    char text[40];
    if (bytes >= ((uint64_t)1 << 40)) {
        uint64_t whole = (bytes >> 40) + ((bytes & (((uint64_t)1 << 40) - 1)) != 0);
        snprintf(text, sizeof text, "%llu TiB", (unsigned long long)whole);
    } else if (bytes >= ((uint64_t)1 << 30)) {
        uint64_t tenths = (bytes * 10 + ((uint64_t)1 << 30) - 1) >> 30;
        snprintf(text, sizeof text, "%llu.%llu GiB", (unsigned long long)(tenths / 10),
                 (unsigned long long)(tenths % 10));
    } else if (bytes >= ((uint64_t)1 << 20)) {
        snprintf(text, sizeof text, "%llu MiB",
                 (unsigned long long)((bytes + ((uint64_t)1 << 20) - 1) >> 20));
    } else {
        snprintf(text, sizeof text, "%llu KiB", (unsigned long long)((bytes + 1023) >> 10));
    }
    return text;
}

// Adds b to *a, saturating, so that sums of sizes taken from a header never
// wrap below a limit.
inline void AddBytes(uint64_t* a, uint64_t b) {
    *a = *a > UINT64_MAX - b ? UINT64_MAX : *a + b;
}

// a * b, saturating.
inline uint64_t MultiplyBytes(uint64_t a, uint64_t b) {
    uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// True when reading a width x height image that needs `bytes` while
// `held` bytes of earlier images of the file are kept fits `limit` (0: no
// limit); otherwise false with the reason in *why (without the file name).
inline bool ImageFitsMemory(uint64_t limit, uint32_t width, uint32_t height, uint64_t bytes,
                            uint64_t held, std::string* why) {
    uint64_t total = bytes;
    AddBytes(&total, held);
    if (limit == 0 || total <= limit) return true;
    if (why) {
        *why = std::to_string(width) + " x " + std::to_string(height) + " image needs " +
               ByteCountText(bytes);
        if (held != 0) *why += " besides the " + ByteCountText(held) + " of the images before it";
        *why += ", more than --max-memory " + MemoryLimitText(limit) + " allows";
    }
    return false;
}

#endif

#include "base/FileReading.h"

FilterResult ReadExact(int32_t file, void* buffer, uint32_t count) {
    return KernelFileRead(file, buffer, count) == (int32_t)count ? FR_SUCCESS : FR_FILE_READ;
}

FilterResult ReadBe32(int32_t file, uint32_t* value) {
    uint8_t bytes[4];
    FilterResult result = ReadExact(file, bytes, 4);
    if (result == FR_SUCCESS) *value = LoadBe32(bytes);
    return result;
}

void SeekRelative(int32_t file, int64_t offset) {
    while (offset > INT32_MAX) {
        KernelFileSeek(file, INT32_MAX, KERNEL_SEEK_CUR);
        offset -= INT32_MAX;
    }
    while (offset < INT32_MIN) {
        KernelFileSeek(file, INT32_MIN, KERNEL_SEEK_CUR);
        offset -= INT32_MIN;
    }
    if (offset != 0) KernelFileSeek(file, (int32_t)offset, KERNEL_SEEK_CUR);
}

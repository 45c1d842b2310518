#include "HostLoad.h"

#include "jbg2/FilterResults.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const uint8_t kId[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool Read(FILE* file, uint8_t* bytes, size_t count) {
    return fread(bytes, 1, count, file) == count;
}

bool Skip(FILE* file, uint64_t count) {
    return count == 0 || fseeko(file, (off_t)count, SEEK_CUR) == 0;
}

uint32_t Be32(const uint8_t* bytes) {
    return (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | bytes[3];
}

// Receives the rows of one load into the host image.
struct Receiver {
    HostImage* image = nullptr;
    HostPageSize size;
    uint32_t rowsSeen = 0;
};

// The module's rows are checked before they are used: each must come once,
// in order, inside the page the file declares.
int32_t ReceiveRow(uint32_t, ToolkitBitmap* bitmap, const uint8_t* row, uint32_t, uint32_t rowIndex,
                   uint32_t rowCount, uint32_t) {
    auto* receiver = bitmap ? static_cast<Receiver*>(bitmap->owner) : nullptr;
    if (receiver == nullptr || row == nullptr || rowCount != 1 || rowIndex != receiver->rowsSeen ||
        rowIndex >= receiver->size.height)
        return FR_INVALID_FORMAT;
    HostImage* image = receiver->image;
    if (rowIndex == 0 && !image->Reset(receiver->size.width, receiver->size.height))
        return FR_NO_MEMORY;
    receiver->rowsSeen++;
    if (image->stride == 0) return FR_SUCCESS; // a page 0 pixels wide has rows of nothing
    uint8_t* target = image->Row(rowIndex);
    memcpy(target, row, image->stride);
    // The padding bits after the last pixel are kept white.
    if (image->width & 7) target[image->stride - 1] &= (uint8_t)(0xFF00 >> (image->width & 7));
    return FR_SUCCESS;
}

} // namespace

bool HostReadPageSize(const std::string& path, HostPageSize* size) {
    File file(fopen(path.c_str(), "rb"));
    if (!file) return false;
    FILE* f = file.get();
    uint8_t header[9];
    if (!Read(f, header, 9) || memcmp(header, kId, 8) != 0) return false;
    if ((header[8] & 0x01) == 0) return false;                // headers first: not sequential
    if ((header[8] & 0x02) == 0 && !Skip(f, 4)) return false; // the page count
    for (;;) {
        uint8_t head[6];
        if (!Read(f, head, 6)) return false;
        uint32_t number = Be32(head);
        uint8_t type = head[4] & 0x3F;
        uint64_t count = head[5] >> 5;
        if (count == 7) {
            uint8_t rest[3];
            if (!Read(f, rest, 3)) return false;
            count = (uint32_t)(head[5] & 0x1F) << 24 | (uint32_t)rest[0] << 16 |
                    (uint32_t)rest[1] << 8 | rest[2];
            if (!Skip(f, (count + 8) / 8)) return false;
        }
        uint64_t numberSize = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
        if (!Skip(f, count * numberSize) || !Skip(f, (head[4] & 0x40) ? 4 : 1)) return false;
        uint8_t lengthBytes[4];
        if (!Read(f, lengthBytes, 4)) return false;
        uint32_t dataLength = Be32(lengthBytes);
        if (type == 48 && dataLength != 0) {
            uint8_t data[16];
            if (!Read(f, data, 16)) return false;
            size->width = Be32(data);
            size->height = Be32(data + 4);
            size->xResolution = Be32(data + 8);
            size->yResolution = Be32(data + 12);
            return true;
        }
        if (type == 49 || type == 51) return false;
        // Where a segment of unknown length ends depends on how its coded
        // data is decoded: the first 0xFF 0xAC after its header may lie in
        // the region information, which the module does not take for coded
        // data. A walk that guessed could find another page than the
        // module, whose rows would then be shorter than the image's. Before
        // the page information no such segment belongs anyway.
        if (dataLength == 0xFFFFFFFFu || !Skip(f, dataLength)) return false;
    }
}

int32_t HostLoad(const HostModule& module, const std::string& path, const HostLoadOptions& options,
                 HostImage* image) {
    if (module.load == nullptr) return FR_UNSUPPORTED;
    Receiver receiver;
    receiver.image = image;
    HostReadPageSize(path, &receiver.size);
    *image = HostImage{};
    image->Reset(receiver.size.width, 0);

    ToolkitBitmap bitmap{};
    bitmap.width = receiver.size.width;
    bitmap.height = receiver.size.height;
    bitmap.orientation = 1;
    bitmap.owner = &receiver;
    LoadSettings settings{};
    settings.flags = options.tolerant ? LOAD_TOLERATE_SYMBOL_RANGE : 0;
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = ReceiveRow;
    request.settings = &settings;
    int32_t result = module.load(&request);
    if (result == FR_SUCCESS && receiver.rowsSeen != receiver.size.height)
        result = FR_INVALID_FORMAT;
    if (result != FR_SUCCESS) {
        *image = HostImage{};
        return result;
    }
    image->xResolution = receiver.size.xResolution;
    image->yResolution = receiver.size.yResolution;
    return result;
}

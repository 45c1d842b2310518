#include "HostLoad.h"

#include "SegmentWalker.h"
#include "jbg2/FilterResults.h"
#include "jbg2/Format.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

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
    image->StoreRow(rowIndex, row);
    return FR_SUCCESS;
}

} // namespace

bool HostReadPageSize(const std::string& path, HostPageSize* size) {
    File file(fopen(path.c_str(), "rb"));
    if (!file) return false;
    FileSegmentSource source(file.get());
    FileHeaderFields fileHeader;
    if (!ReadFileHeader(source, &fileHeader)) return false;
    if (!fileHeader.sequential) return false; // headers first
    for (;;) {
        SegmentHeaderFields header;
        if (!ReadSegmentHeader(source, &header)) return false;
        if (header.type == SEGMENT_PAGE_INFORMATION && header.dataLength != 0) {
            uint8_t data[16];
            if (!source.Read(data, sizeof data)) return false;
            size->width = Be32(data);
            size->height = Be32(data + 4);
            size->xResolution = Be32(data + 8);
            size->yResolution = Be32(data + 12);
            return true;
        }
        if (header.type == SEGMENT_END_OF_PAGE || header.type == SEGMENT_END_OF_FILE) return false;
        // Where a segment of unknown length ends depends on how its coded
        // data is decoded: the first 0xFF 0xAC after its header may lie in
        // the region information, which the module does not take for coded
        // data. A walk that guessed could find another page than the
        // module, whose rows would then be shorter than the image's. Before
        // the page information no such segment belongs anyway.
        if (header.UnknownLength() || !source.Skip(header.dataLength)) return false;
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

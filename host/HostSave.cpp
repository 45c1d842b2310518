#include "HostSave.h"
#include "KernelControl.h"

#include "jbg2/DocumentRecords.h"
#include "jbg2/FilterResults.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

HostRowSource* SourceOf(ToolkitBitmap* bitmap) {
    return bitmap == nullptr ? nullptr : static_cast<HostRowSource*>(bitmap->owner);
}

int32_t RowSourceBegin(ToolkitBitmap* bitmap, BitmapDescription* description, uint32_t bitsPerPixel,
                       uint32_t* stateWord, uint8_t** rowBuffer, uint32_t /*one*/, uint32_t,
                       uint32_t, void** handle) {
    HostRowSource* source = SourceOf(bitmap);
    if (source == nullptr || description == nullptr || rowBuffer == nullptr || handle == nullptr)
        return FR_INVALID_PARAMETER;
    if (bitsPerPixel != 1) return FR_INVALID_BPP;
    const HostImage& image = *source->image;
    description->width = image.width;
    description->height = image.height;
    description->palette = source->palette == HostPalette::None ? nullptr : source->colours;
    description->paletteEntries = source->palette == HostPalette::None ? 0 : 2;
    source->row.assign(image.stride + 1, 0);
    *rowBuffer = source->row.data();
    *handle = source;
    if (stateWord != nullptr) *stateWord |= 1; // the toolkit's own bookkeeping: reading
    return FR_SUCCESS;
}

int32_t RowSourceRead(ToolkitBitmap* bitmap, BitmapDescription*, uint8_t* rowBuffer,
                      uint32_t rowIndex, uint32_t rowCount, uint32_t, uint32_t, uint32_t,
                      void* handle) {
    HostRowSource* source = static_cast<HostRowSource*>(handle);
    if (source == nullptr || source != SourceOf(bitmap) || rowBuffer == nullptr || rowCount != 1)
        return FR_INVALID_PARAMETER;
    const HostImage& image = *source->image;
    if (rowIndex >= image.height) return FR_INVALID_PARAMETER;
    uint32_t y = source->rowOrder == HostRowOrder::TopDown ? rowIndex : image.height - 1 - rowIndex;
    const uint8_t* row = image.Row(y);
    if (source->palette == HostPalette::BlackFirst) {
        for (size_t i = 0; i < image.stride; ++i) rowBuffer[i] = (uint8_t)~row[i];
    } else if (image.stride != 0) {
        memcpy(rowBuffer, row, image.stride);
    }
    return FR_SUCCESS;
}

int32_t RowSourceEnd(ToolkitBitmap* bitmap, BitmapDescription*, uint32_t* stateWord,
                     uint8_t** rowBuffer, void** handle) {
    if (stateWord != nullptr) *stateWord &= ~1u;
    if (rowBuffer != nullptr) *rowBuffer = nullptr;
    if (handle != nullptr) *handle = nullptr;
    HostRowSource* source = SourceOf(bitmap);
    if (source != nullptr) source->row = std::vector<uint8_t>();
    return FR_SUCCESS;
}

} // namespace

void HostDefaultAt(uint8_t gbTemplate, int8_t at[8]) {
    static const int8_t kNominal[4][8] = {
        {3, -1, -3, -1, 2, -2, -2, -2}, {3, -1}, {2, -1}, {2, -1}};
    memcpy(at, kNominal[gbTemplate & 3], 8);
}

void HostPrepareSave(HostSaveCall* call, const HostImage& image, const std::string& fileName,
                     const HostSaveOptions& options) {
    call->fileName = fileName;
    call->source.image = &image;
    call->source.rowOrder = options.rowOrder;
    call->source.palette = options.palette;
    static const uint8_t kWhite[4] = {0xFF, 0xFF, 0xFF, 0x00}, kBlack[4] = {0, 0, 0, 0};
    bool blackFirst = options.palette == HostPalette::BlackFirst;
    memcpy(call->source.colours, blackFirst ? kBlack : kWhite, 4);
    memcpy(call->source.colours + 4, blackFirst ? kWhite : kBlack, 4);

    ToolkitBitmap& bitmap = call->bitmap;
    bitmap = ToolkitBitmap{};
    bitmap.width = image.width;
    bitmap.height = image.height;
    bitmap.orientation = options.rowOrder == HostRowOrder::TopDown ? 1 : 0;
    bitmap.xResolution = options.xResolution ? options.xResolution
                         : image.xResolution ? image.xResolution
                                             : 300;
    bitmap.yResolution = options.yResolution ? options.yResolution
                         : image.yResolution ? image.yResolution
                                             : 300;
    bitmap.owner = &call->source;

    SaveRequest& request = call->request;
    request = SaveRequest{};
    request.fileName = call->fileName.c_str();
    request.bitmap = &bitmap;
    request.bitsPerPixel = 1;
    SaveOptions& o = request.options;
    StoreLe32(o.genericCoderFlags, options.tpgdon ? GENERIC_TPGDON : 0);
    o.gbTemplate = options.gbTemplate;
    memcpy(o.gbAt, options.at, 8);
    o.sdTemplate = options.sdTemplate;
    memcpy(o.sdAt, options.sdAt, 8);
    // The record's four-byte fields, little-endian.
    const struct {
        uint8_t* field;
        uint32_t value;
    } words[] = {
        {o.noiseSize, options.noiseSize},
        {o.referenceXResolution, options.referenceX},
        {o.referenceYResolution, options.referenceY},
        {o.flagWord, options.flagWord},
        {o.extractionFlags, options.extractionFlags},
        {o.minPixels, options.minPixels},
        {o.minWidth, options.minWidth},
        {o.minHeight, options.minHeight},
        {o.maxPixels, options.maxPixels},
        {o.maxWidth, options.maxWidth},
        {o.maxHeight, options.maxHeight},
        {o.matchPercent, options.matchPercent},
        {o.diffMinPixels, options.diffMinPixels},
    };
    for (const auto& word : words) StoreLe32(word.field, word.value);
    request.rowSourceBegin = RowSourceBegin;
    request.rowSourceRead = RowSourceRead;
    request.rowSourceEnd = RowSourceEnd;
}

void ExplainFileFailure(int32_t result, std::string* error) {
    int cause = KernelFileLastError();
    if (error == nullptr || !error->empty() || cause == 0) return;
    if (result != FR_FILE_WRITE && result != FR_FILE_CREATE && result != FR_FILE_OPEN) return;
    *error = DescribeResult(result, ErrnoText(cause));
}

int32_t HostSaveTo(const HostModule& module, const HostImage& image, OutputFile* file,
                   const HostSaveOptions& options, std::string* error) {
    if (module.save == nullptr) {
        if (error) *error = "the filter module cannot save (it has no fltSave)";
        return FR_UNSUPPORTED;
    }
    // The module opens the file by name and writes it through the kernel.
    if (!file->Close(error)) return FR_FILE_CREATE;
    HostSaveCall call;
    HostPrepareSave(&call, image, file->temporaryPath(), options);
    int32_t result = module.save(&call.request);
    if (result != FR_SUCCESS) {
        ExplainFileFailure(result, error);
        file->Discard();
    }
    return result;
}

int32_t HostSave(const HostModule& module, const HostImage& image, const std::string& path,
                 const HostSaveOptions& options, std::string* error, ExistingFile existing) {
    OutputFile file;
    if (!file.Open(path, existing, error)) return FR_FILE_CREATE;
    int32_t result = HostSaveTo(module, image, &file, options, error);
    if (result == FR_SUCCESS && !file.Commit(error)) result = FR_FILE_CREATE;
    return result;
}

bool HostReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* why) {
    bytes->clear();
    FILE* file = fopen(path.c_str(), "rb");
    uint8_t buffer[65536];
    size_t n;
    while (file != nullptr && (n = fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + n);
    bool ok = file != nullptr && !ferror(file);
    if (!ok) {
        *why = ErrnoText(errno);
        bytes->clear();
    }
    if (file != nullptr) fclose(file);
    return ok;
}

int32_t HostSaveToBytes(const HostModule& module, const HostImage& image,
                        const HostSaveOptions& options, std::vector<uint8_t>* bytes,
                        std::string* error) {
    bytes->clear();
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/jbg2-page-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        if (error)
            *error = "cannot create a temporary file in " + pattern + ": " + ErrnoText(errno);
        return FR_FILE_CREATE;
    }
    close(fd);
    HostSaveOptions embedded = options;
    embedded.flagWord |= JBG2_SAVE_OR_XOR_ONLY;
    HostSaveCall call;
    HostPrepareSave(&call, image, name.data(), embedded);
    int32_t result = module.save == nullptr ? FR_UNSUPPORTED : module.save(&call.request);
    std::string why;
    if (result == FR_SUCCESS) {
        if (!HostReadFileBytes(name.data(), bytes, &why)) {
            if (error) *error = "cannot read back the saved page: " + why;
            result = FR_FILE_READ;
        }
    } else if (module.save == nullptr && error) {
        *error = "the filter module cannot save (it has no fltSave)";
    }
    unlink(name.data());
    return result;
}

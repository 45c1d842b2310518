// The toolkit's request and information records and its callback types,
// shared by the filter module, the kernel layer and the host.
//
// The toolkit addresses these records by fixed byte offsets laid out for a
// 32-bit process. Each record keeps the fields the module uses, in their
// order and integer sizes, with reserved bytes between them, so in a 32-bit
// build every offset is the toolkit's (checked below). In a 64-bit build
// pointers take their natural size and later offsets move; module and host
// still agree because they share this header.
#ifndef JBG2_TOOLKIT_RECORDS_H
#define JBG2_TOOLKIT_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The toolkit's bitmap record. The module reads size, orientation and
// resolution; the kernel's palette service writes the palette.
typedef struct ToolkitBitmap {
    uint8_t reserved0[12];
    uint32_t width;  // pixels
    uint32_t height; // rows
    uint8_t reserved1[28];
    uint32_t orientation; // 1: rows are stored top row first
    uint8_t reserved2[20];
    uint32_t xResolution;
    uint32_t yResolution;
    // Kept by the kernel's palette service.
    uint32_t paletteEntries;
    uint8_t palette[256][4];
    // Free for the toolkit (the host keeps its own state here).
    void* owner;
} ToolkitBitmap;

// Filled by the toolkit's RowSourceBegin.
typedef struct BitmapDescription {
    uint32_t width;
    uint32_t height;
    const uint8_t* palette; // 4-byte entries (R, G, B, reserved), or null
    uint32_t paletteEntries;
} BitmapDescription;

typedef struct FileInfo {
    uint8_t reserved0[4];
    uint32_t formatCode; // 183
    uint8_t reserved1[1024];
    uint32_t width;
    uint32_t height;
    uint32_t bitsPerPixel;
    uint8_t reserved2[4];
    uint32_t imageSize; // bytes of a 32-bit aligned raster
    char16_t formatName[20];
    uint8_t reserved3[4];
    uint32_t countField; // 1
    uint8_t reserved4[8];
    uint32_t xResolution;
    uint32_t yResolution;
    uint32_t flags; // the module sets 0x40 and keeps the other bits
} FileInfo;

typedef struct InfoRequest {
    uint8_t reserved0[8];
    int32_t fileHandle; // opened by the toolkit; not closed by the module
    FileInfo* fileInfo;
} InfoRequest;

typedef struct DimensionRequest {
    uint32_t* widthCell;
    uint32_t* heightCell;
    uint8_t reserved0[4];
    uint32_t width;
    uint32_t height;
} DimensionRequest;

// Receives one packed row of the decoded page (1 = black).
typedef int32_t (*RowCallback)(uint32_t firstValue, ToolkitBitmap* bitmap, const uint8_t* row,
                               uint32_t rowFlags, uint32_t rowIndex, uint32_t rowCount,
                               uint32_t lastValue);

// Row flag bits handed to RowCallback.
enum { ROW_FLAGS_ALWAYS = 0x3, ROW_FLAG_FIRST = 0x4, ROW_FLAG_LAST = 0x8 };

typedef struct LoadSettings {
    uint8_t reserved0[12];
    uint32_t flags;
} LoadSettings;

// LoadSettings.flags: skip text region instances whose symbol number is out of range.
enum { LOAD_TOLERATE_SYMBOL_RANGE = 0x10000 };

typedef struct LoadRequest {
    const char* fileName;
    ToolkitBitmap* bitmap;
    uint8_t reserved0[4];
    RowCallback rowCallback;
    uint32_t callbackLastValue; // last argument of every RowCallback call
    uint8_t reserved1[36];
    uint32_t callbackFirstValue; // first argument of every RowCallback call
    uint8_t reserved2[2100];
    LoadSettings* settings; // may be null: tolerance off
} LoadRequest;

// Byte-packed; multi-byte fields are little-endian and most sit at odd
// offsets, so they are byte arrays read with LoadLe32.
typedef struct SaveOptions {
    uint8_t reserved0[4];
    uint8_t genericCoderFlags[4]; // bit 0: no end marker, bit 4: TPGDON
    uint8_t gbTemplate;
    int8_t gbAt[8]; // A1X, A1Y, ... A4X, A4Y
    uint8_t noiseSize[4];
    uint8_t extractionFlags[4];
    uint8_t sdTemplate;
    int8_t sdAt[8];
    uint8_t minPixels[4];
    uint8_t minWidth[4];
    uint8_t minHeight[4];
    uint8_t maxPixels[4];
    uint8_t maxWidth[4];
    uint8_t maxHeight[4];
    uint8_t matchPercent[4];
    uint8_t diffMinPixels[4];
    uint8_t referenceXResolution[4];
    uint8_t referenceYResolution[4];
    uint8_t flagWord[4]; // 0x100 text mode; 0x1-0x8 writer flags
} SaveOptions;

// SaveOptions.flagWord bits.
enum {
    SAVE_NO_END_MARKER = 0x1,
    SAVE_NO_FILE_HEADER = 0x2,
    SAVE_NO_END_OF_PAGE = 0x4,
    SAVE_NO_END_OF_FILE = 0x8,
    SAVE_WRITER_FLAGS = 0xF,
    SAVE_TEXT_MODE = 0x100,
};
// SaveOptions.genericCoderFlags bits.
enum { GENERIC_NO_END_MARKER = 0x1, GENERIC_TPGDON = 0x10 };
// SaveOptions.extractionFlags: keep classes that occur once.
enum { EXTRACT_RETAIN_SINGLETONS = 0x2000, EXTRACT_RETAIN_MASK = 0xF000 };

typedef int32_t (*RowSourceBeginFn)(ToolkitBitmap* bitmap, BitmapDescription* description,
                                    uint32_t bitsPerPixel, uint32_t* stateWord, uint8_t** rowBuffer,
                                    uint32_t one, uint32_t passThrough1, uint32_t passThrough2,
                                    void** handle);
typedef int32_t (*RowSourceReadFn)(ToolkitBitmap* bitmap, BitmapDescription* description,
                                   uint8_t* rowBuffer, uint32_t rowIndex, uint32_t rowCount,
                                   uint32_t stateWord, uint32_t passThrough1, uint32_t passThrough2,
                                   void* handle);
typedef int32_t (*RowSourceEndFn)(ToolkitBitmap* bitmap, BitmapDescription* description,
                                  uint32_t* stateWord, uint8_t** rowBuffer, void** handle);

typedef struct SaveRequest {
    const char* fileName;
    ToolkitBitmap* bitmap;
    uint32_t bitsPerPixel;
    uint8_t reserved0[4];
    uint32_t stateWord; // handed to the row source, in and out
    uint32_t passThrough1;
    uint32_t passThrough2;
    uint8_t reserved1[762];
    SaveOptions options;
    uint8_t reserved2[8];
    RowSourceBeginFn rowSourceBegin;
    RowSourceEndFn rowSourceEnd;
    RowSourceReadFn rowSourceRead;
} SaveRequest;

// The exported operations of the module.
typedef int32_t (*FltInfoFn)(InfoRequest*);
typedef int32_t (*FltGetDimensionFn)(DimensionRequest*);
typedef int32_t (*FltLoadFn)(LoadRequest*);
typedef int32_t (*FltSaveFn)(SaveRequest*);

#ifdef __cplusplus
}

inline uint32_t LoadLe32(const uint8_t* bytes) {
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
           (uint32_t)bytes[3] << 24;
}
inline void StoreLe32(uint8_t* bytes, uint32_t value) {
    bytes[0] = (uint8_t)value;
    bytes[1] = (uint8_t)(value >> 8);
    bytes[2] = (uint8_t)(value >> 16);
    bytes[3] = (uint8_t)(value >> 24);
}
#endif

// The toolkit's byte offsets, exact in a 32-bit process.
#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
#define JBG2_AT(record, field, offset) static_assert(offsetof(record, field) == offset, #field)
JBG2_AT(ToolkitBitmap, width, 12);
JBG2_AT(ToolkitBitmap, height, 16);
JBG2_AT(ToolkitBitmap, orientation, 48);
JBG2_AT(ToolkitBitmap, xResolution, 72);
JBG2_AT(ToolkitBitmap, yResolution, 76);
JBG2_AT(FileInfo, formatCode, 4);
JBG2_AT(FileInfo, width, 1032);
JBG2_AT(FileInfo, height, 1036);
JBG2_AT(FileInfo, bitsPerPixel, 1040);
JBG2_AT(FileInfo, imageSize, 1048);
JBG2_AT(FileInfo, formatName, 1052);
JBG2_AT(FileInfo, countField, 1096);
JBG2_AT(FileInfo, xResolution, 1108);
JBG2_AT(FileInfo, yResolution, 1112);
JBG2_AT(FileInfo, flags, 1116);
JBG2_AT(InfoRequest, fileHandle, 8);
JBG2_AT(InfoRequest, fileInfo, 12);
JBG2_AT(DimensionRequest, widthCell, 0);
JBG2_AT(DimensionRequest, heightCell, 4);
JBG2_AT(DimensionRequest, width, 12);
JBG2_AT(DimensionRequest, height, 16);
JBG2_AT(LoadSettings, flags, 12);
JBG2_AT(LoadRequest, fileName, 0);
JBG2_AT(LoadRequest, bitmap, 4);
JBG2_AT(LoadRequest, rowCallback, 12);
JBG2_AT(LoadRequest, callbackLastValue, 16);
JBG2_AT(LoadRequest, callbackFirstValue, 56);
JBG2_AT(LoadRequest, settings, 2160);
JBG2_AT(SaveRequest, fileName, 0);
JBG2_AT(SaveRequest, bitmap, 4);
JBG2_AT(SaveRequest, bitsPerPixel, 8);
JBG2_AT(SaveRequest, stateWord, 16);
JBG2_AT(SaveRequest, passThrough1, 20);
JBG2_AT(SaveRequest, passThrough2, 24);
JBG2_AT(SaveRequest, options, 790);
JBG2_AT(SaveRequest, rowSourceBegin, 876);
JBG2_AT(SaveRequest, rowSourceEnd, 880);
JBG2_AT(SaveRequest, rowSourceRead, 884);
#undef JBG2_AT
#endif

#ifdef __cplusplus
#define JBG2_OPT(field, offset)                                                                    \
    static_assert(offsetof(SaveOptions, field) == offset, "SaveOptions " #field)
JBG2_OPT(genericCoderFlags, 4);
JBG2_OPT(gbTemplate, 8);
JBG2_OPT(gbAt, 9);
JBG2_OPT(noiseSize, 17);
JBG2_OPT(extractionFlags, 21);
JBG2_OPT(sdTemplate, 25);
JBG2_OPT(sdAt, 26);
JBG2_OPT(minPixels, 34);
JBG2_OPT(minWidth, 38);
JBG2_OPT(minHeight, 42);
JBG2_OPT(maxPixels, 46);
JBG2_OPT(maxWidth, 50);
JBG2_OPT(maxHeight, 54);
JBG2_OPT(matchPercent, 58);
JBG2_OPT(diffMinPixels, 62);
JBG2_OPT(referenceXResolution, 66);
JBG2_OPT(referenceYResolution, 70);
JBG2_OPT(flagWord, 74);
static_assert(sizeof(SaveOptions) == 78, "SaveOptions is byte-packed");
#undef JBG2_OPT
#endif

#endif

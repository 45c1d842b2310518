// TIFF through libtiff.
//
// Each TIFF handle gets its own error and warning handlers, so libtiff never
// prints: the last error before a failure becomes the caller's message and
// warnings go to the caller's list. Reading works from the file's bytes in
// memory; writing goes to the OutputFile's descriptor.
#include "ImageMemory.h"
#include "codecs/CodecLibrary.h"

#include <cerrno>
#include <tiffio.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <unistd.h>

namespace codecs {
namespace {

constexpr unsigned kMaxWarnings = 20;

struct TiffContext {
    // The file in memory (reading).
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;
    uint64_t memoryLimit = 0; // what reading may hold (0: no limit)
    uint64_t heldBytes = 0;   // the pages read so far
    // Messages.
    const std::string* name = nullptr;
    std::vector<std::string>* warnings = nullptr;
    unsigned warningCount = 0;
    unsigned errorCount = 0;
    char lastError[240] = {}; // the message closest to a failure
    int writeErrno = 0;       // errno at the first error while writing
};

int OnTiffError(TIFF*, void* user, const char* /*module*/, const char* format, va_list arguments) {
    TiffContext* context = static_cast<TiffContext*>(user);
    if (context->errorCount++ == 0) context->writeErrno = errno;
    vsnprintf(context->lastError, sizeof context->lastError, format, arguments);
    return 1; // handled: the process-wide handler is not called
}

int OnTiffWarning(TIFF*, void* user, const char* /*module*/, const char* format,
                  va_list arguments) {
    TiffContext* context = static_cast<TiffContext*>(user);
    if (context->warnings == nullptr || ++context->warningCount > kMaxWarnings) return 1;
    char text[240];
    vsnprintf(text, sizeof text, format, arguments);
    try {
        context->warnings->push_back(*context->name + ": " + text);
    } catch (...) {
        // A warning that cannot be stored is dropped.
    }
    return 1;
}

// libtiff still sends a few messages to its process-wide handlers; silence
// them once, so that nothing is printed behind the caller's back.
void SilenceGlobalHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

TIFFOpenOptions* MakeOptions(TiffContext* context) {
    SilenceGlobalHandlers();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, context);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, context);
    return options;
}

tmsize_t MemoryRead(thandle_t handle, void* out, tmsize_t length) {
    TiffContext* context = static_cast<TiffContext*>(handle);
    if (length < 0) return -1;
    uint64_t available = context->pos < context->size ? context->size - context->pos : 0;
    uint64_t count = (uint64_t)length < available ? (uint64_t)length : available;
    if (count > 0) memcpy(out, context->data + context->pos, (size_t)count);
    context->pos += count;
    return (tmsize_t)count;
}

tmsize_t MemoryWrite(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t MemorySeek(thandle_t handle, toff_t offset, int whence) {
    TiffContext* context = static_cast<TiffContext*>(handle);
    uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? context->pos : context->size;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return (toff_t)-1;
    // Offsets arrive unsigned; a backward seek wraps, which the sum undoes.
    uint64_t target = base + (uint64_t)offset;
    if (whence != SEEK_SET && (int64_t)offset < 0 && target > base) return (toff_t)-1;
    if (whence != SEEK_SET && (int64_t)offset > 0 && target < base) return (toff_t)-1;
    context->pos = target;
    return target;
}

int MemoryClose(thandle_t) {
    return 0;
}

toff_t MemorySize(thandle_t handle) {
    return static_cast<TiffContext*>(handle)->size;
}

int MemoryMap(thandle_t handle, void** base, toff_t* size) {
    TiffContext* context = static_cast<TiffContext*>(handle);
    *base = const_cast<uint8_t*>(context->data);
    *size = context->size;
    return 1;
}

void MemoryUnmap(thandle_t, void*, toff_t) {}

// Dots per inch from a TIFF resolution value and unit; 0 when unknown.
uint32_t TiffDpi(float value, uint16_t unit) {
    double dpi = value;
    if (unit == RESUNIT_CENTIMETER) {
        dpi *= 2.54;
    } else if (unit != RESUNIT_INCH) {
        return 0; // no absolute unit: only the aspect ratio is known
    }
    if (!std::isfinite(dpi) || dpi < 0.5 || dpi >= 4294967295.0) return 0;
    return (uint32_t)std::lround(dpi);
}

// Bytes of decoded data one byte of coded data can give at most, where the
// coding has such a bound: packed bits repeat a byte at most 128 times for
// two; an LZW code of at least 9 bits stands for at most 4096 bytes; deflate
// gives at most 1032 bytes for one. 0 for codings without a bound to rely on
// (JPEG, zstd, LZMA, JBIG and any other).
uint64_t MostBytesPerCodedByte(uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64;
    case COMPRESSION_LZW:
        return 4096 * 8 / 9 + 1;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return 1032;
    default:
        return 0;
    }
}

bool IsFaxCoding(uint16_t compression) {
    return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
           compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
}

// The coded bytes the page's strips or tiles hold inside the file. Strips
// that share bytes count each time, so that no valid file is refused. Every
// strip the file gives has an offset of at least two bytes in it; entries
// past those are ones libtiff filled in, and carry nothing.
uint64_t CodedBytes(TIFF* tiff, uint64_t fileSize) {
    uint64_t count = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    uint64_t most = fileSize / 2 + 8;
    if (count > most) count = most;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        int error = 0;
        uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, i, &error);
        uint64_t bytes = error ? 0 : TIFFGetStrileByteCountWithErr(tiff, i, &error);
        if (error || offset >= fileSize) continue;
        AddBytes(&total, bytes < fileSize - offset ? bytes : fileSize - offset);
    }
    return total;
}

// Whether the page's coded data can hold its pixels: uncompressed data must
// be all there, fax coding takes at least a bit per row, and the other
// codings with a bound give at most their best ratio. A header of a few
// bytes that promises a huge page is refused here, before anything is
// allocated for it.
bool DataCanHoldPage(TIFF* tiff, uint64_t fileSize, uint32_t width, uint32_t height, uint16_t bits,
                     uint16_t samples, uint16_t photometric, std::string* why) {
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    uint64_t ratio = MostBytesPerCodedByte(compression);
    if (ratio == 0 && !IsFaxCoding(compression)) return true;
    uint64_t coded = CodedBytes(tiff, fileSize);
    // Subsampled colour may store one sample per pixel for luma alone.
    uint64_t perPixel = (uint64_t)bits * (photometric == PHOTOMETRIC_YCBCR ? 1 : samples);
    uint64_t decoded = MultiplyBytes((MultiplyBytes(width, perPixel) + 7) / 8, height);
    bool fits = IsFaxCoding(compression) ? MultiplyBytes(coded, 8) >= height
                                         : MultiplyBytes(coded, ratio) >= decoded;
    if (!fits) {
        *why = "bad TIFF file: its image data (" + std::to_string(coded) + " bytes) cannot hold " +
               std::to_string(width) + " x " + std::to_string(height) + " pixels";
    }
    return fits;
}

// A 1-bit, one-sample, stripped, top-left page is read as its packed rows.
bool ReadBilevelRows(TIFF* tiff, uint16_t photometric, HostImage* image) {
    if ((uint64_t)TIFFScanlineSize64(tiff) != image->stride) return false;
    for (uint32_t y = 0; y < image->height; ++y) {
        if (TIFFReadScanline(tiff, image->Row(y), y, 0) < 0) return false;
    }
    if (photometric == PHOTOMETRIC_MINISBLACK) {
        for (uint8_t& byte : image->bits) byte = (uint8_t)~byte;
    }
    return true;
}

// Anything else libtiff can turn into RGBA is read that way and thresholded.
bool ReadThroughRgba(TIFF* tiff, HostImage* image, uint64_t* undecided, std::string* why) {
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff, message)) {
        *why = message;
        return false;
    }
    uint64_t pixels = (uint64_t)image->width * image->height;
    std::vector<uint32_t> raster;
    try {
        if (pixels > ((uint64_t)1 << 34)) throw std::bad_alloc();
        raster.resize((size_t)pixels);
    } catch (const std::bad_alloc&) {
        *why = "image too large";
        return false;
    }
    TIFFRGBAImage reader;
    if (!TIFFRGBAImageBegin(&reader, tiff, 1, message)) {
        *why = message;
        return false;
    }
    reader.req_orientation = ORIENTATION_TOPLEFT;
    // libtiff premultiplies unassociated alpha for colour images but hands
    // grey ones over as stored.
    bool straight =
        reader.alpha == EXTRASAMPLE_UNASSALPHA && (reader.photometric == PHOTOMETRIC_MINISBLACK ||
                                                   reader.photometric == PHOTOMETRIC_MINISWHITE);
    bool ok = TIFFRGBAImageGet(&reader, raster.data(), image->width, image->height) != 0;
    TIFFRGBAImageEnd(&reader);
    if (!ok) return false;
    Thresholder thresholder;
    const uint32_t* pixel = raster.data();
    for (uint32_t y = 0; y < image->height; ++y) {
        uint8_t* row = image->Row(y);
        for (uint32_t x = 0; x < image->width; ++x, ++pixel) {
            uint32_t r = TIFFGetR(*pixel), g = TIFFGetG(*pixel), b = TIFFGetB(*pixel);
            uint32_t a = TIFFGetA(*pixel);
            bool black = straight ? thresholder.BlackStraight(r, g, b, a)
                                  : thresholder.BlackPremultiplied(r, g, b, a);
            if (black) row[x >> 3] |= (uint8_t)(0x80 >> (x & 7));
        }
    }
    *undecided = thresholder.undecided;
    return true;
}

// Whether the page is read straight into packed rows.
bool ReadsAsRows(TIFF* tiff, uint16_t bits, uint16_t samples, uint16_t photometric,
                 uint16_t orientation) {
    return bits == 1 && samples == 1 && !TIFFIsTiled(tiff) && orientation == ORIENTATION_TOPLEFT &&
           (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
}

// The bytes reading the page holds: the packed image, and for a page read
// through RGBA the raster and libtiff's buffer of one decoded strip or tile
// (one per sample for separate planes).
uint64_t PageReadBytes(TIFF* tiff, uint32_t width, uint32_t height, uint16_t samples, bool rows) {
    uint64_t bytes = ((uint64_t)width + 7) / 8 * height;
    if (rows) {
        AddBytes(&bytes, MultiplyBytes((uint64_t)TIFFScanlineSize64(tiff), 2));
        return bytes;
    }
    AddBytes(&bytes, MultiplyBytes(MultiplyBytes(width, height), 4));
    uint64_t chunk = (uint64_t)(TIFFIsTiled(tiff) ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff));
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    AddBytes(&bytes, planar == PLANARCONFIG_SEPARATE ? MultiplyBytes(chunk, samples) : chunk);
    return bytes;
}

bool ReadPage(TIFF* tiff, TiffContext* context, HostImage* image, uint64_t* undecided,
              std::string* why) {
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height)) {
        *why = "no image size";
        return false;
    }
    uint16_t bits = 1, samples = 1, photometric = 0xFFFF, orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    bool rows = ReadsAsRows(tiff, bits, samples, photometric, orientation);
    if (width != 0 && height != 0 &&
        (!DataCanHoldPage(tiff, context->size, width, height, bits, samples, photometric, why) ||
         !ImageFitsMemory(context->memoryLimit, width, height,
                          PageReadBytes(tiff, width, height, samples, rows), context->heldBytes,
                          why)))
        return false;
    if (!image->Reset(width, height)) {
        *why = "image too large";
        return false;
    }
    float xResolution = 0, yResolution = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xResolution))
        image->xResolution = TiffDpi(xResolution, unit);
    if (TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yResolution))
        image->yResolution = TiffDpi(yResolution, unit);
    *undecided = 0;
    if (width == 0 || height == 0) return true;
    if (rows) return ReadBilevelRows(tiff, photometric, image);
    return ReadThroughRgba(tiff, image, undecided, why);
}

bool ReadPages(TIFF* tiff, TiffContext* context, const std::string& name, ImageReadResult* result,
               std::string* error) {
    std::vector<uint64_t> undecided;
    auto fail = [&](const std::string& why) {
        if (error) {
            *error = name + ": ";
            if (!result->pages.empty() || !TIFFLastDirectory(tiff))
                *error += "page " + std::to_string(result->pages.size() + 1) + ": ";
            *error += !why.empty()          ? why
                      : context->errorCount ? std::string(context->lastError)
                                            : std::string("cannot read the image data");
        }
        return false;
    };
    for (;;) {
        HostImage image;
        uint64_t count = 0;
        std::string why;
        if (!ReadPage(tiff, context, &image, &count, &why)) return fail(why);
        AddBytes(&context->heldBytes, image.bits.size());
        result->pages.push_back(std::move(image));
        undecided.push_back(count);
        if (TIFFLastDirectory(tiff)) break;
        if (!TIFFReadDirectory(tiff)) return fail("");
    }
    for (size_t i = 0; i < undecided.size(); ++i) {
        if (undecided[i] != 0)
            result->warnings.push_back(
                ThresholdWarning(name, i, undecided.size() > 1, undecided[i]));
    }
    return true;
}

bool SetPageFields(TIFF* tiff, const ImagePageLayout& page, uint16_t index, uint16_t count) {
    bool ok = TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, (uint32_t)FILETYPE_PAGE) &&
              TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width) &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height) &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1) &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
              TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, page.height) &&
              TIFFSetField(tiff, TIFFTAG_PAGENUMBER, index, count);
    // An axis of unknown resolution takes the other's.
    uint32_t dpiX = page.xResolution != 0 ? page.xResolution : page.yResolution;
    uint32_t dpiY = page.yResolution != 0 ? page.yResolution : page.xResolution;
    if (ok && dpiX != 0) {
        ok = TIFFSetField(tiff, TIFFTAG_XRESOLUTION, (float)dpiX) &&
             TIFFSetField(tiff, TIFFTAG_YRESOLUTION, (float)dpiY) &&
             TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    return ok;
}

// A G4 TIFF of one or more pages, written row by row through a duplicate
// of the OutputFile's descriptor. The encoder may work in the row it is
// given, so it gets a copy, with the padding bits cleared.
class TiffRowWriter : public ImageRowWriter {
  public:
    explicit TiffRowWriter(OutputFile* file) : ImageRowWriter(file->path()), name_(file->path()) {
        context_.name = &name_;
    }
    ~TiffRowWriter() override {
        if (tiff_ != nullptr) TIFFClose(tiff_);
    }
    TiffRowWriter(const TiffRowWriter&) = delete;
    TiffRowWriter& operator=(const TiffRowWriter&) = delete;

    bool Open(OutputFile* file, std::string* error) {
        TIFFOpenOptions* options = MakeOptions(&context_);
        int fd = options ? dup(file->fd()) : -1;
        tiff_ = fd >= 0 ? TIFFFdOpenExt(fd, name_.c_str(), "w", options) : nullptr;
        if (options) TIFFOpenOptionsFree(options);
        if (tiff_ == nullptr) {
            if (fd >= 0) close(fd);
            return Failed(error); // a full disk already refuses the header
        }
        // errno from here on is what the writes met: a full disk is said as
        // such rather than in libtiff's words ("IO error writing tag data").
        errno = 0;
        return true;
    }

    bool Finish(std::string* error) override {
        TIFFClose(tiff_); // also closes the duplicated descriptor
        tiff_ = nullptr;
        return context_.errorCount == 0 || Failed(error);
    }

  protected:
    bool StartPage(const ImagePageLayout& page, uint32_t index, uint32_t count,
                   std::string* error) override {
        if (count > 0xFFFF || index >= count) {
            if (error) *error = name_ + ": too many pages for a TIFF file";
            return false;
        }
        if (page.width == 0 || page.height == 0) {
            if (error) {
                *error = name_ + ": a TIFF page cannot be " + std::to_string(page.width) + "x" +
                         std::to_string(page.height) + " pixels";
            }
            return false;
        }
        y_ = 0;
        return SetPageFields(tiff_, page, (uint16_t)index, (uint16_t)count) || Failed(error);
    }
    bool PutRow(uint8_t* row, std::string* error) override {
        return TIFFWriteScanline(tiff_, row, y_++, 0) >= 0 || Failed(error);
    }
    bool EndRows(std::string* error) override { return TIFFWriteDirectory(tiff_) || Failed(error); }

  private:
    bool Failed(std::string* error) {
        if (!error) return false;
        if (context_.writeErrno == ENOSPC || context_.writeErrno == EDQUOT) {
            *error = name_ + ": " + CodecErrnoText(context_.writeErrno);
        } else {
            *error = name_ + ": cannot write TIFF" +
                     (context_.errorCount ? std::string(": ") + context_.lastError : "");
        }
        return false;
    }

    std::string name_;
    TiffContext context_;
    TIFF* tiff_ = nullptr;
    uint32_t y_ = 0;
};

} // namespace

bool ReadTiffImages(const uint8_t* data, size_t size, const std::string& name, uint64_t memoryLimit,
                    ImageReadResult* result, std::string* error) {
    TiffContext context;
    context.data = data;
    context.size = size;
    context.memoryLimit = memoryLimit;
    context.name = &name;
    context.warnings = &result->warnings;
    TIFFOpenOptions* options = MakeOptions(&context);
    if (options == nullptr) {
        if (error) *error = name + ": out of memory";
        return false;
    }
    // libtiff's own blocks (tag arrays, strip buffers) stay within the limit.
    if (memoryLimit != 0)
        TIFFOpenOptionsSetMaxSingleMemAlloc(
            options, (tmsize_t)(memoryLimit < (uint64_t)INT64_MAX ? memoryLimit : INT64_MAX));
    TIFF* tiff = TIFFClientOpenExt(name.c_str(), "r", &context, MemoryRead, MemoryWrite, MemorySeek,
                                   MemoryClose, MemorySize, MemoryMap, MemoryUnmap, options);
    TIFFOpenOptionsFree(options);
    if (tiff == nullptr) {
        if (error) {
            *error = name + ": bad TIFF file" +
                     (context.errorCount ? std::string(": ") + context.lastError : "");
        }
        return false;
    }
    bool ok = ReadPages(tiff, &context, name, result, error);
    TIFFClose(tiff);
    return ok;
}

bool WriteTiffImages(OutputFile* file, const std::vector<HostImage>& pages, std::string* error) {
    if (pages.size() > 0xFFFF) {
        if (error) *error = file->path() + ": too many pages for a TIFF file";
        return false;
    }
    for (const HostImage& page : pages) {
        if (page.width == 0 || page.height == 0) {
            if (error) {
                *error = file->path() + ": a TIFF page cannot be " + std::to_string(page.width) +
                         "x" + std::to_string(page.height) + " pixels";
            }
            return false;
        }
    }
    TiffRowWriter writer(file);
    if (!writer.Open(file, error)) return false;
    for (size_t i = 0; i < pages.size(); ++i) {
        const HostImage& image = pages[i];
        ImagePageLayout page;
        page.width = image.width;
        page.height = image.height;
        page.xResolution = image.xResolution;
        page.yResolution = image.yResolution;
        if (!writer.BeginPage(page, (uint32_t)i, (uint32_t)pages.size(), error)) return false;
        for (uint32_t y = 0; y < image.height; ++y)
            if (!writer.WriteRow(image.Row(y), error)) return false;
        if (!writer.EndPage(error)) return false;
    }
    return writer.Finish(error);
}

ImageRowWriter* OpenTiffRowWriter(OutputFile* file, std::string* error) {
    auto* writer = new (std::nothrow) TiffRowWriter(file);
    if (writer == nullptr) {
        if (error) *error = file->path() + ": out of memory";
        return nullptr;
    }
    if (!writer->Open(file, error)) {
        delete writer;
        return nullptr;
    }
    return writer;
}

} // namespace codecs

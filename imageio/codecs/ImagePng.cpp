// PNG through libpng.
//
// libpng reports errors by longjmp out of its own calls. Every libpng call
// that can fail is therefore made inside a small function that sets the jump
// target first and holds nothing but plain data, so the jump never skips a
// destructor; the C++ code around those functions owns all buffers.
#include "ImageMemory.h"
#include "codecs/CodecLibrary.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <unistd.h>

namespace codecs {
namespace {

// Turns a PNG in memory into a bi-level HostImage, and writes bi-level or caller-made rows as PNG.
// Reading runs from ReadPngImage to ReadPixels, which takes 1-bit grey without transparency
// straight into the packed image and sends other pixels as RGBA through a Thresholder. Writing
// goes through PngWriter in the order Start, Row for each line, End; PngRowWriter fits it to the
// ImageRowWriter interface. A PngContext serves as both error pointer and I/O pointer for libpng,
// so the callbacks leave message and errno there for the code that words the caller's error.
constexpr unsigned kMaxWarnings = 20;

// State shared with libpng's callbacks.
struct PngContext {
    const uint8_t* data = nullptr; // reading: the file in memory
    size_t size = 0;
    size_t pos = 0;
    int fd = -1; // writing: the output's descriptor
    // Stays 0 unless write itself failed, which is how PngWriter::Failed tells a system error from
    // one of libpng's.
    int writeErrno = 0;
    std::vector<std::string>* warnings = nullptr;
    const std::string* name = nullptr;
    unsigned warningCount = 0;
    // A fixed array, so storing the text allocates nothing just before the jump.
    char message[200] = {};
};

void OnPngError(png_structp png, png_const_charp message) {
    PngContext* context = static_cast<PngContext*>(png_get_error_ptr(png));
    snprintf(context->message, sizeof context->message, "%s", message);
    // libpng forbids this callback to return. The jump lands in the small function that made the
    // libpng call, which then returns false.
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp png, png_const_charp message) {
    PngContext* context = static_cast<PngContext*>(png_get_error_ptr(png));
    // The null test comes first: writing sets neither warnings nor name, so its warnings are
    // dropped before name is used. When reading, the 21st warning raises the count to 21 and is
    // dropped.
    if (context->warnings == nullptr || ++context->warningCount > kMaxWarnings) return;
    // An exception must not unwind through libpng's C frames.
    try {
        context->warnings->push_back(*context->name + ": " + message);
    } catch (...) {
        // A warning that cannot be stored is dropped.
    }
}

void ReadFromMemory(png_structp png, png_bytep out, size_t length) {
    PngContext* context = static_cast<PngContext*>(png_get_io_ptr(png));
    // pos grows only by lengths checked here, so it never passes size and the subtraction cannot
    // wrap. With size 100 and pos 90, a length of 20 exceeds the 10 left, and png_error jumps away
    // before the copy.
    if (length > context->size - context->pos) png_error(png, "the file ends early");
    memcpy(out, context->data + context->pos, length);
    context->pos += length;
}

void WriteToFd(png_structp png, png_bytep data, size_t length) {
    PngContext* context = static_cast<PngContext*>(png_get_io_ptr(png));
    // write may take fewer bytes than asked, so the rest is offered again until nothing is left.
    while (length > 0) {
        ssize_t written = write(context->fd, data, length);
        if (written < 0 && errno == EINTR) continue;
        // A write of zero bytes sets no errno and could repeat forever, so it counts as EIO.
        if (written <= 0) {
            context->writeErrno = written < 0 ? errno : EIO;
            png_error(png, "write failed");
        }
        data += written;
        length -= (size_t)written;
    }
}

// Bytes go straight to the descriptor, so there is nothing to flush. Passing null instead would
// select libpng's default flush, which takes the I/O pointer for a FILE.
void FlushNothing(png_structp) {}

// bitDepth, colorType and fileChannels describe the stored file, while rowBytes and channels
// describe the rows as libpng delivers them after the transforms.
struct PngLayout {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    bool direct = false; // 1-bit grey read straight into packed rows
    int passes = 1;
    size_t rowBytes = 0;
    int channels = 0;
    int fileChannels = 0; // as stored, before the transforms
    bool hasPhys = false;
    png_uint_32 physX = 0, physY = 0;
    int physUnit = 0;
};

// Reads the header and sets the transforms: 1-bit grey is read as it is,
// inverted so that 1 is black; everything else arrives as 8-bit RGBA.
bool PrepareRead(png_structp png, png_infop info, PngLayout* layout) {
    // After a jump only false is returned, so no local changed since setjmp is read while its
    // value is indeterminate.
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_get_IHDR(png, info, &layout->width, &layout->height, &layout->bitDepth, &layout->colorType,
                 &layout->interlace, nullptr, nullptr);
    layout->hasPhys =
        png_get_pHYs(png, info, &layout->physX, &layout->physY, &layout->physUnit) != 0;
    // Taken before any transform is set: a palette image counts 1 channel here, though its rows
    // arrive with 4.
    layout->fileChannels = png_get_channels(png, info);
    bool hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // Grey with a tRNS chunk has transparent pixels, which packed bits cannot express, so it takes
    // the RGBA route.
    layout->direct =
        layout->colorType == PNG_COLOR_TYPE_GRAY && layout->bitDepth == 1 && !hasTransparency;
    if (layout->direct) {
        png_set_invert_mono(png);
    } else {
        if (layout->colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
        if (hasTransparency) png_set_tRNS_to_alpha(png);
        // A palette image has the colour bit set in its type, so the grey steps skip it.
        if ((layout->colorType & PNG_COLOR_MASK_COLOR) == 0 && layout->bitDepth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        if (layout->bitDepth == 16) png_set_strip_16(png);
        if ((layout->colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
        // An opaque fourth byte is added where neither the file nor tRNS gives alpha. A 16-bit RGB
        // pixel thus goes from 6 bytes to 3 in the strip step and to 4 here.
        if ((layout->colorType & PNG_COLOR_MASK_ALPHA) == 0 && !hasTransparency)
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    // Gives 7 passes for an interlaced file and 1 otherwise. It must precede png_read_update_info,
    // which settles the row format.
    layout->passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    layout->rowBytes = png_get_rowbytes(png, info);
    layout->channels = png_get_channels(png, info);
    return true;
}

bool ReadRow(png_structp png, png_bytep row) {
    // The target is set anew for each row, because the function that set the last one has returned
    // and its frame is gone.
    if (setjmp(png_jmpbuf(png))) return false;
    // Given as the row and not as the display row, the buffer keeps the pixels of earlier passes
    // while this pass adds its own.
    png_read_row(png, row, nullptr);
    return true;
}

bool WriteHeader(png_structp png, png_infop info, const PngWriteLayout& layout, uint64_t ppmX,
                 uint64_t ppmY) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, layout.width, layout.height, layout.bitDepth, layout.colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (layout.paletteSize > 0) {
        // Start has already refused a paletteSize above 256, so the loop stays inside this array.
        // libpng copies the entries, which lets the array end before png_write_info runs.
        png_color palette[256];
        for (int i = 0; i < layout.paletteSize; ++i) {
            palette[i].red = layout.palette[i][0];
            palette[i].green = layout.palette[i][1];
            palette[i].blue = layout.palette[i][2];
        }
        png_set_PLTE(png, info, palette, layout.paletteSize);
    }
    // Start gives an axis of unknown resolution the other's value, so testing one axis is enough.
    if (ppmX != 0)
        png_set_pHYs(png, info, (png_uint_32)ppmX, (png_uint_32)ppmY, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // libpng expects write transforms after the header. This one turns rows where 1 is black into
    // PNG's grey, where 0 is black.
    if (layout.invertMono) png_set_invert_mono(png);
    return true;
}

bool WriteRow(png_structp png, png_const_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_row(png, row);
    return true;
}

bool WriteEnd(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_end(png, info);
    return true;
}

// Packs one row of 8-bit RGBA into bi-level pixels.
void ThresholdRow(const uint8_t* rgba, uint32_t width, Thresholder* thresholder, uint8_t* out) {
    uint32_t byte = 0;
    for (uint32_t x = 0; x < width; ++x, rgba += 4) {
        // Each shift moves earlier pixels up, so the leftmost of eight ends in the top bit.
        byte = byte << 1 | (thresholder->BlackStraight(rgba[0], rgba[1], rgba[2], rgba[3]) ? 1 : 0);
        if ((x & 7) == 7) {
            out[x >> 3] = (uint8_t)byte;
            byte = 0;
        }
    }
    // The last partial byte is moved to the top and its padding is zero. At width 10 with both
    // last pixels black, byte is 3, and shifting by 6 stores 0xC0 in out[1].
    if (width & 7) out[width >> 3] = (uint8_t)(byte << (8 - (width & 7)));
}

// The bytes a read of this layout holds: the packed image, the RGBA rows it
// is thresholded from (all of them for an interlaced image) and libpng's own
// current and previous row.
uint64_t ReadBytes(const PngLayout& layout) {
    // Widening before the addition keeps a width near the 32-bit limit from wrapping. A 1000x1000
    // interlaced image comes to 125000 packed bytes, 4000000 of RGBA and 8128 for libpng's rows.
    uint64_t bytes = ((uint64_t)layout.width + 7) / 8 * layout.height;
    if (!layout.direct)
        AddBytes(&bytes, MultiplyBytes(layout.rowBytes, layout.passes > 1 ? layout.height : 1));
    AddBytes(&bytes, MultiplyBytes((uint64_t)layout.rowBytes + 64, 2));
    return bytes;
}

bool ReadPixels(png_structp png, png_infop info, PngContext* context, const std::string& name,
                uint64_t memoryLimit, ImageReadResult* result, std::string* error) {
    PngLayout layout;
    // The checks run from cheap to costly: header, plausible size, memory limit, and only then
    // allocation.
    if (!PrepareRead(png, info, &layout)) {
        if (error) *error = name + ": bad PNG file: " + context->message;
        return false;
    }
    // Deflate packs at most 1032 bytes into one, so a file too short for its
    // stated size is refused before the image is allocated.
    uint64_t storedBytes =
        ((uint64_t)layout.width * (uint64_t)(layout.bitDepth * layout.fileChannels) + 7) / 8 *
        layout.height;
    // 30000x30000 pixels of 8-bit RGB are 2700000000 bytes, so a file under 2616279 bytes is
    // refused. PNG's filter byte per row is not counted and the division rounds down, both in the
    // file's favour.
    if (storedBytes / 1032 > context->size) {
        if (error) {
            *error = name + ": bad PNG file: too short for " + std::to_string(layout.width) + "x" +
                     std::to_string(layout.height) + " pixels";
        }
        return false;
    }
    std::string why;
    // The 0 stands where the TIFF reader passes the bytes of pages already read; a PNG has one
    // image and holds none.
    if (!ImageFitsMemory(memoryLimit, layout.width, layout.height, ReadBytes(layout), 0, &why)) {
        if (error) *error = name + ": " + why;
        return false;
    }
    HostImage image;
    if (!image.Reset(layout.width, layout.height)) {
        if (error) *error = name + ": image too large";
        return false;
    }
    // Without the metre unit pHYs gives just the pixel aspect ratio, so the resolution is left as
    // Reset set it.
    if (layout.hasPhys && layout.physUnit == PNG_RESOLUTION_METER) {
        image.xResolution = DpiFromPixelsPerMetre(layout.physX);
        image.yResolution = DpiFromPixelsPerMetre(layout.physY);
    }
    auto readFailed = [&] {
        if (error) *error = name + ": bad PNG file: " + context->message;
        return false;
    };
    if (layout.direct) {
        // libpng writes rowBytes straight into each image row, so any other stride would let it
        // run into the next row or leave a gap.
        if (layout.rowBytes != image.stride) {
            if (error) *error = name + ": unexpected PNG row layout";
            return false;
        }
        // An interlaced image needs no extra buffer here, as the packed image itself carries the
        // pixels from pass to pass.
        for (int pass = 0; pass < layout.passes; ++pass) {
            for (uint32_t y = 0; y < image.height; ++y)
                if (!ReadRow(png, image.Row(y))) return readFailed();
        }
        result->pages.push_back(std::move(image));
        return true;
    }
    // ThresholdRow steps four bytes per pixel and relies on this exact layout.
    if (layout.channels != 4 || layout.rowBytes != (size_t)layout.width * 4) {
        if (error) *error = name + ": unexpected PNG row layout";
        return false;
    }
    // Interlaced images need every row at once: each pass adds pixels to all.
    uint64_t bufferBytes = (uint64_t)layout.rowBytes * (layout.passes > 1 ? layout.height : 1);
    std::vector<uint8_t> buffer;
    try {
        // More than 64 GiB is answered by the same handler as a failed allocation.
        if (bufferBytes > ((uint64_t)1 << 36)) throw std::bad_alloc();
        buffer.resize((size_t)bufferBytes);
    } catch (const std::bad_alloc&) {
        if (error) *error = name + ": image too large";
        return false;
    }
    // One Thresholder serves the whole image, so undecided sums over all rows and gives a single
    // warning.
    Thresholder thresholder;
    // Without interlacing each row is final when it arrives, so it is packed at once and one row
    // of buffer is reused.
    if (layout.passes == 1) {
        for (uint32_t y = 0; y < image.height; ++y) {
            if (!ReadRow(png, buffer.data())) return readFailed();
            ThresholdRow(buffer.data(), image.width, &thresholder, image.Row(y));
        }
    } else {
        // Packing waits for the last pass, since until then the rows still lack pixels.
        for (int pass = 0; pass < layout.passes; ++pass) {
            for (uint32_t y = 0; y < image.height; ++y)
                if (!ReadRow(png, buffer.data() + (size_t)y * layout.rowBytes)) return readFailed();
        }
        for (uint32_t y = 0; y < image.height; ++y)
            ThresholdRow(buffer.data() + (size_t)y * layout.rowBytes, image.width, &thresholder,
                         image.Row(y));
    }
    if (thresholder.undecided != 0)
        result->warnings.push_back(ThresholdWarning(name, 0, false, thresholder.undecided));
    // The page is added only after every row was read, so a failed read leaves no partial image in
    // result.
    result->pages.push_back(std::move(image));
    return true;
}

} // namespace

bool ReadPngImage(const uint8_t* data, size_t size, const std::string& name, uint64_t memoryLimit,
                  ImageReadResult* result, std::string* error) {
    PngContext context;
    context.data = data;
    context.size = size;
    context.warnings = &result->warnings;
    context.name = &name;
    // The context is given as the error pointer at creation, and it outlives png because both end
    // in this function.
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnPngError, OnPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Covers both failures: with png null, info is null too, and png_destroy_read_struct does
    // nothing for a null png.
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        if (error) *error = name + ": out of memory";
        return false;
    }
    png_set_read_fn(png, &context, ReadFromMemory);
    // libpng's ancillary chunks (text, profiles) are bounded by its own limit;
    // a lower memory limit lowers it.
    if (memoryLimit != 0 && memoryLimit < png_get_chunk_malloc_max(png))
        png_set_chunk_malloc_max(png, (png_alloc_size_t)memoryLimit);
    bool ok = ReadPixels(png, info, &context, name, memoryLimit, result, error);
    // libpng's errors come back from ReadPixels as false and not as a jump, so the structs are
    // also freed after a failed read.
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

namespace {

// A PNG being written: the header, then one row at a time, then the end.
// libpng holds a pointer to the context, so the writer stays where it is.
class PngWriter {
  public:
    // The file is borrowed: it must outlive the writer, which does not close its descriptor.
    explicit PngWriter(OutputFile* file) : file_(file) { context_.fd = file->fd(); }
    ~PngWriter() {
        // info_ may still be null if Start ran out of memory halfway; libpng accepts that.
        if (png_ != nullptr) png_destroy_write_struct(&png_, &info_);
    }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    bool Start(const PngWriteLayout& layout, uint32_t dpiX, uint32_t dpiY, std::string* error) {
        if (layout.width == 0 || layout.height == 0) {
            if (error) {
                *error = file_->path() + ": a PNG image cannot be " + std::to_string(layout.width) +
                         "x" + std::to_string(layout.height) + " pixels";
            }
            return false;
        }
        // WriteHeader copies the palette into an array of 256 entries and relies on this range.
        if (layout.paletteSize < 0 || layout.paletteSize > 256) {
            if (error) *error = file_->path() + ": a PNG palette holds at most 256 colours";
            return false;
        }
        // Resolutions 0 and 300 become 300 and 300, while two zeros stay zero.
        if (dpiX == 0) dpiX = dpiY;
        if (dpiY == 0) dpiY = dpiX;
        uint64_t ppmX = PixelsPerMetreFromDpi(dpiX), ppmY = PixelsPerMetreFromDpi(dpiY);
        // PNG limits its four-byte integers to 2^31 - 1, and WriteHeader casts these values to 32
        // bits.
        if (ppmX > 0x7FFFFFFF || ppmY > 0x7FFFFFFF) {
            if (error) *error = file_->path() + ": resolution too high for a PNG file";
            return false;
        }
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context_, OnPngError, OnPngWarning);
        info_ = png_ ? png_create_info_struct(png_) : nullptr;
        // A png_ created before the failure is left to the destructor.
        if (info_ == nullptr) {
            if (error) *error = file_->path() + ": out of memory";
            return false;
        }
        png_set_write_fn(png_, &context_, WriteToFd, FlushNothing);
        // Failed returns false, so the right side both words the error and gives the result.
        return WriteHeader(png_, info_, layout, ppmX, ppmY) || Failed(error);
    }
    // Needs a Start that succeeded, since png_ is null before it.
    bool Row(const uint8_t* row, std::string* error) {
        return WriteRow(png_, row) || Failed(error);
    }
    bool End(std::string* error) { return WriteEnd(png_, info_) || Failed(error); }

  private:
    // A stored errno comes first, because libpng's message then says no more than "write failed".
    bool Failed(std::string* error) {
        if (error) {
            *error =
                file_->path() + ": " +
                (context_.writeErrno != 0 ? CodecErrnoText(context_.writeErrno)
                                          : std::string("cannot write PNG: ") + context_.message);
        }
        return false;
    }

    OutputFile* file_;
    PngContext context_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// A bi-level image as 1-bit grey (0 is black there), row by row. Rows are
// copied so that the padding bits written are always clear.
class PngRowWriter : public ImageRowWriter {
  public:
    explicit PngRowWriter(OutputFile* file) : ImageRowWriter(file->path()), writer_(file) {}
    // EndRows has already written the closing chunk, so nothing is left to do.
    bool Finish(std::string*) override { return true; }

  protected:
    bool StartPage(const ImagePageLayout& page, uint32_t index, uint32_t count,
                   std::string* error) override {
        if (index != 0 || count != 1 || started_) {
            if (error) *error = name() + ": a png file holds one image";
            return false;
        }
        // Set before Start runs, so that even after a failed start a second one cannot overwrite
        // the writer's libpng pointers.
        started_ = true;
        PngWriteLayout layout;
        layout.width = page.width;
        layout.height = page.height;
        layout.bitDepth = 1;
        layout.colorType = PNG_COLOR_TYPE_GRAY;
        layout.invertMono = true;
        return writer_.Start(layout, page.xResolution, page.yResolution, error);
    }
    bool PutRow(uint8_t* row, std::string* error) override { return writer_.Row(row, error); }
    bool EndRows(std::string* error) override { return writer_.End(error); }

  private:
    PngWriter writer_;
    bool started_ = false;
};

} // namespace

bool WritePngRows(OutputFile* file, const PngWriteLayout& layout, uint32_t dpiX, uint32_t dpiY,
                  const std::function<void(uint32_t, uint8_t*)>& makeRow, std::string* error) {
    PngWriter writer(file);
    if (!writer.Start(layout, dpiX, dpiY, error)) return false;
    // Sized for one sample per pixel, which the layout must have. A width of 10 at 4 bits gives 47
    // / 8, or 5 bytes.
    std::vector<uint8_t> row(((uint64_t)layout.width * layout.bitDepth + 7) / 8);
    for (uint32_t y = 0; y < layout.height; ++y) {
        // The buffer still holds the previous row, so makeRow must set every byte.
        makeRow(y, row.data());
        if (!writer.Row(row.data(), error)) return false;
    }
    return writer.End(error);
}

bool WritePngImage(OutputFile* file, const HostImage& image, std::string* error) {
    PngRowWriter writer(file);
    ImagePageLayout page;
    page.width = image.width;
    page.height = image.height;
    page.xResolution = image.xResolution;
    page.yResolution = image.yResolution;
    // Index 0 of 1 is the one page position StartPage accepts.
    if (!writer.BeginPage(page, 0, 1, error)) return false;
    for (uint32_t y = 0; y < image.height; ++y)
        if (!writer.WriteRow(image.Row(y), error)) return false;
    return writer.EndPage(error) && writer.Finish(error);
}

// The caller owns the writer returned, and file must outlive it. Null means out of memory, as
// nothing is written before the first page starts.
ImageRowWriter* OpenPngRowWriter(OutputFile* file, std::string* error) {
    ImageRowWriter* writer = new (std::nothrow) PngRowWriter(file);
    if (writer == nullptr && error) *error = file->path() + ": out of memory";
    return writer;
}

} // namespace codecs

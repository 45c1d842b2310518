// The document is laid out as: 1 catalog, 2 page tree, then per page its
// page object and its image, with a content stream before the first page
// of each size (pages of one size share it), and a stream of the segments
// pages share where they share some, then the document information. The
// streams are written as they come; the other objects (catalog, page tree,
// pages, information) wait in one object stream, written at the end with
// a cross-reference stream that maps every number to its place. Both are
// compressed (FlateDecode, through the image library; uncompressed when it
// cannot be loaded). Dictionaries are written without the spaces and the
// optional entries (an image's /Type, an image mask's /BitsPerComponent,
// the obsolete /ProcSet) that a page of a long document would otherwise
// repeat, and a page of the first page's size inherits its media box from
// the page tree.
#include "PdfWriter.h"

#include "ImageCodecs.h"

#include <cstdio>

namespace {

constexpr size_t kFlushBytes = 1 << 20;
constexpr uint32_t kCatalog = 1;
constexpr uint32_t kPageTree = 2;
constexpr uint32_t kFirstPageObject = 3;

} // namespace

std::string PdfPoints(uint32_t pixels, uint32_t dpi) {
    if (dpi == 0) dpi = kPdfDefaultResolution;
    // Ten-thousandths of a point, just below the exact length; integer
    // arithmetic keeps the text independent of the locale.
    uint64_t exact = (uint64_t)pixels * 720000;
    uint64_t scaled = exact == 0 ? 0 : (exact - 1) / dpi;
    std::string text = std::to_string(scaled / 10000);
    uint32_t fraction = (uint32_t)(scaled % 10000);
    if (fraction != 0) {
        char digits[8];
        snprintf(digits, sizeof digits, ".%04u", fraction);
        std::string decimals = digits;
        while (decimals.back() == '0') decimals.pop_back();
        text += decimals;
    }
    return text;
}

bool PdfWriter::Open(const std::string& path, ExistingFile existing, std::string* error) {
    buffer_.clear();
    offset_ = 0;
    locations_.assign(1, Location{0, 0, 65535}); // object 0 heads the (empty) free list
    compressed_.clear();
    pageObjects_.clear();
    contents_.clear();
    firstSize_.clear();
    nextObject_ = kFirstPageObject;
    open_ = false;
    if (!file_.Open(path, existing, error)) return false;
    open_ = true;
    // The second line's bytes above 127 mark the file as binary for tools
    // that guess.
    return Emit("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n", error);
}

void PdfWriter::BeginObject(uint32_t number) {
    Locate(number, 1, offset_, 0);
}

bool PdfWriter::Emit(const std::string& text, std::string* error) {
    return Emit(reinterpret_cast<const uint8_t*>(text.data()), text.size(), error);
}

bool PdfWriter::Emit(const uint8_t* data, size_t size, std::string* error) {
    if (!open_) {
        if (error) *error = "the PDF file is not open";
        return false;
    }
    buffer_.insert(buffer_.end(), data, data + size);
    offset_ += size;
    return buffer_.size() < kFlushBytes || Flush(error);
}

bool PdfWriter::Flush(std::string* error) {
    bool ok = file_.Write(buffer_.data(), buffer_.size(), error);
    buffer_.clear();
    if (!ok) {
        file_.Discard();
        open_ = false;
    }
    return ok;
}

bool PdfWriter::AddPage(const PdfPage& page, std::string* error) {
    if (!open_) {
        if (error) *error = "the PDF file is not open";
        return false;
    }
    if (page.width == 0 || page.height == 0 || page.jbig2.empty()) {
        if (error) {
            *error = file_.path() + ": page " + std::to_string(pageObjects_.size() + 1) +
                     " is empty (" + std::to_string(page.width) + "x" +
                     std::to_string(page.height) + " pixels, " + std::to_string(page.jbig2.size()) +
                     " bytes of JBIG2 data)";
        }
        return false;
    }
    uint32_t dpiX = page.xResolution ? page.xResolution : page.yResolution;
    uint32_t dpiY = page.yResolution ? page.yResolution : page.xResolution;
    if (dpiX == 0) dpiX = dpiY = kPdfDefaultResolution;
    std::string width = PdfPoints(page.width, dpiX);
    std::string height = PdfPoints(page.height, dpiY);

    std::string size = width + " " + height;
    if (pageObjects_.empty()) firstSize_ = size;
    uint32_t contentObject = 0;
    for (const auto& known : contents_)
        if (known.first == size) contentObject = known.second;
    if (contentObject == 0) {
        // The image fills the page: the unit square scaled to the page size,
        // painted in black.
        contentObject = nextObject_++;
        contents_.emplace_back(size, contentObject);
        std::string content = "q\n0 g\n" + width + " 0 0 " + height + " 0 0 cm\n/Im0 Do\nQ\n";
        BeginObject(contentObject);
        std::string text = std::to_string(contentObject) + " 0 obj\n<</Length " +
                           std::to_string(content.size()) + ">>\nstream\n" + content +
                           "endstream\nendobj\n";
        if (!Emit(text, error)) return false;
    }
    uint32_t pageObject = nextObject_++, imageObject = nextObject_++;
    pageObjects_.push_back(pageObject);
    std::string text = "<</Type/Page/Parent " + std::to_string(kPageTree) + " 0 R";
    if (size != firstSize_) text += "/MediaBox[0 0 " + size + "]";
    text += "/Resources<</XObject<</Im0 " + std::to_string(imageObject) + " 0 R>>>>/Contents " +
            std::to_string(contentObject) + " 0 R>>";
    Compressed(pageObject, text);
    // The image is a stencil: its black pixels are painted in the fill colour
    // and its white ones leave the white page. JBIG2Decode delivers black
    // pixels as the samples a stencil paints, so no /Decode array is needed.
    // A stencil rather than a grey image because renderers draw it pixel for
    // pixel at the image's own resolution, where some smooth a grey image.
    BeginObject(imageObject);
    text = std::to_string(imageObject) + " 0 obj\n<</Subtype/Image/Width " +
           std::to_string(page.width) + "/Height " + std::to_string(page.height) +
           "/ImageMask true/Filter/JBIG2Decode";
    if (page.globals != 0)
        text += "/DecodeParms<</JBIG2Globals " + std::to_string(page.globals) + " 0 R>>";
    text += "/Length " + std::to_string(page.jbig2.size()) + ">>\nstream\n";
    return Emit(text, error) && Emit(page.jbig2.data(), page.jbig2.size(), error) &&
           Emit("\nendstream\nendobj\n", error);
}

bool PdfWriter::AddGlobals(const std::vector<uint8_t>& segments, uint32_t* object,
                           std::string* error) {
    if (!open_) {
        if (error) *error = "the PDF file is not open";
        return false;
    }
    *object = nextObject_++;
    BeginObject(*object);
    std::string text = std::to_string(*object) + " 0 obj\n<</Length " +
                       std::to_string(segments.size()) + ">>\nstream\n";
    return Emit(text, error) && Emit(segments.data(), segments.size(), error) &&
           Emit("\nendstream\nendobj\n", error);
}

bool PdfWriter::Finish(std::string* error) {
    if (!open_) {
        if (error) *error = "the PDF file is not open";
        return false;
    }
    if (pageObjects_.empty()) {
        if (error) *error = file_.path() + ": a PDF needs at least one page";
        file_.Discard();
        open_ = false;
        return false;
    }
    std::string kids;
    for (uint32_t object : pageObjects_) {
        if (!kids.empty()) kids += ' ';
        kids += std::to_string(object) + " 0 R";
    }
    Compressed(kPageTree, "<</Type/Pages/MediaBox[0 0 " + firstSize_ + "]/Kids[" + kids +
                              "]/Count " + std::to_string(pageObjects_.size()) + ">>");
    Compressed(kCatalog, "<</Type/Catalog/Pages " + std::to_string(kPageTree) + " 0 R>>");
    uint32_t info = nextObject_++;
    Compressed(info, "<</Producer(jbg2)>>");

    // The object stream: the objects' numbers and offsets, then the objects.
    uint32_t objectStream = nextObject_++;
    std::string numbers, objects;
    for (size_t i = 0; i < compressed_.size(); ++i) {
        numbers +=
            std::to_string(compressed_[i].first) + " " + std::to_string(objects.size()) + " ";
        objects += compressed_[i].second + "\n";
        Locate(compressed_[i].first, 2, objectStream, i);
    }
    std::string content = numbers + objects;
    std::string entries = "/Type/ObjStm/N " + std::to_string(compressed_.size()) + "/First " +
                          std::to_string(numbers.size());
    Locate(objectStream, 1, offset_, 0);
    if (!EmitStream(objectStream, entries, reinterpret_cast<const uint8_t*>(content.data()),
                    content.size(), error))
        return false;

    // The cross-reference stream, which takes the trailer's place: per
    // number its type (0 free, 1 at an offset, 2 in the object stream), the
    // offset or the object stream, the generation or the index there.
    uint32_t xref = nextObject_++;
    uint64_t xrefOffset = offset_;
    Locate(xref, 1, xrefOffset, 0);
    uint32_t width = xrefOffset > 0xFFFFFFFFu ? 8 : 4;
    uint32_t indexWidth = compressed_.size() > 0xFFFF ? 4 : 2;
    std::vector<uint8_t> table;
    for (const Location& entry : locations_) {
        table.push_back(entry.type);
        for (uint32_t b = width; b-- > 0;) table.push_back((uint8_t)(entry.field >> (8 * b)));
        for (uint32_t b = indexWidth; b-- > 0;) table.push_back((uint8_t)(entry.index >> (8 * b)));
    }
    entries = "/Type/XRef/Size " + std::to_string(locations_.size()) + "/W[1 " +
              std::to_string(width) + " " + std::to_string(indexWidth) + "]/Root " +
              std::to_string(kCatalog) + " 0 R/Info " + std::to_string(info) + " 0 R";
    if (!EmitStream(xref, entries, table.data(), table.size(), error)) return false;
    if (!Emit("startxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n", error) || !Flush(error))
        return false;
    open_ = false;
    return file_.Commit(error);
}

void PdfWriter::Compressed(uint32_t number, const std::string& text) {
    compressed_.emplace_back(number, text);
}

void PdfWriter::Locate(uint32_t number, uint8_t type, uint64_t field, uint64_t index) {
    if (locations_.size() <= number) locations_.resize(number + 1);
    locations_[number] = Location{type, field, (uint32_t)index};
}

bool PdfWriter::EmitStream(uint32_t number, const std::string& entries, const uint8_t* data,
                           size_t size, std::string* error) {
    // Compressed where the image library can be had; plain otherwise, which
    // every reader takes as well.
    std::vector<uint8_t> deflated;
    std::string filter;
    std::string ignored;
    if (DeflateBytes(data, size, &deflated, &ignored)) {
        data = deflated.data();
        size = deflated.size();
        filter = "/Filter/FlateDecode";
    }
    std::string text = std::to_string(number) + " 0 obj\n<<" + entries + filter + "/Length " +
                       std::to_string(size) + ">>\nstream\n";
    return Emit(text, error) && Emit(data, size, error) && Emit("\nendstream\nendobj\n", error);
}

bool WritePdf(const std::string& path, const std::vector<PdfPage>& pages, ExistingFile existing,
              std::string* error) {
    PdfWriter writer;
    if (!writer.Open(path, existing, error)) return false;
    for (const PdfPage& page : pages)
        if (!writer.AddPage(page, error)) return false;
    return writer.Finish(error);
}

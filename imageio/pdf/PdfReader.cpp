// The PDF reader of libjbg2pdf.so, over libqpdf: finds the JBIG2 images of
// a document and reads their data with the filters before /JBIG2Decode
// undone. qpdf reports problems by throwing; every operation here catches
// all and returns the message instead.
#include "pdf/PdfLibrary.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <exception>
#include <memory>
#include <set>
#include <stdexcept>

namespace {

// What Open hands out as the opaque document pointer. The limit travels with the parsed file
// because ReadDecoded needs it on each later read; 0 means no limit.
struct Document {
    QPDF pdf;
    uint64_t maxStreamBytes = 0;
};

// Collects decoded bytes up to a limit; past it, notes so and stops the
// decoding by throwing. Its buffer never grows past the limit.
class LimitedBuffer : public Pipeline {
  public:
    // The null next pipeline makes this the end of the chain. The vector belongs to the caller and
    // must outlive the buffer.
    LimitedBuffer(std::vector<uint8_t>* bytes, uint64_t limit)
        : Pipeline("jbg2 stream data", nullptr), bytes_(bytes), limit_(limit) {}
    void write(const unsigned char* data, size_t length) override {
        // The check comes before the append, so a block that would cross the limit is dropped
        // whole and the vector keeps only earlier blocks.
        uint64_t needed = (uint64_t)bytes_->size() + length;
        if (limit_ != 0 && needed > limit_) {
            exceeded = true;
            throw std::length_error("stream data past the limit");
        }
        if (needed > bytes_->capacity()) {
            // Capacity doubles to keep many small writes cheap, but is cut to the limit. With
            // limit 1000 and 600 bytes held in a capacity of 600, a write of 100 needs 700,
            // doubling gives 1200, and 1000 is reserved. The cut never goes below needed, which
            // passed the check above.
            uint64_t grown = std::max<uint64_t>(needed, (uint64_t)bytes_->capacity() * 2);
            if (limit_ != 0 && grown > limit_) grown = limit_;
            bytes_->reserve(grown);
        }
        bytes_->insert(bytes_->end(), data, data + length);
    }
    // Nothing to flush: each write has already appended its bytes.
    void finish() override {}
    // ReadDecoded tests this flag rather than the exception's type to tell an overrun from a
    // decoding error.
    bool exceeded = false;

  private:
    std::vector<uint8_t>* bytes_;
    uint64_t limit_;
};

// A stream's filters and their parameters, each parameter null where none.
struct FilterChain {
    // Parallel vectors of equal length: parameters[i] belongs to filters[i].
    std::vector<QPDFObjectHandle> filters, parameters;
};

// Brings the forms a stream dictionary allows into one shape: /Filter may be a name, an array or
// absent, and absent gives an empty chain.
FilterChain FiltersOf(QPDFObjectHandle dictionary) {
    FilterChain chain;
    QPDFObjectHandle filter = dictionary.getKey("/Filter");
    if (filter.isName()) chain.filters.push_back(filter);
    if (filter.isArray()) chain.filters = filter.getArrayAsVector();
    QPDFObjectHandle parameters = dictionary.getKey("/DecodeParms");
    for (size_t i = 0; i < chain.filters.size(); ++i) {
        QPDFObjectHandle parameter = QPDFObjectHandle::newNull();
        // A parameter array shorter than the filters leaves the rest null. A lone dictionary is
        // taken only with a single filter, since with two it would not say which one it belongs
        // to.
        if (parameters.isArray() && i < (size_t)parameters.getArrayNItems())
            parameter = parameters.getArrayItem((int)i);
        else if (parameters.isDictionary() && chain.filters.size() == 1)
            parameter = parameters;
        chain.parameters.push_back(parameter);
    }
    return chain;
}

// Only the last filter counts, because the ones before it can be undone to reach the JBIG2 data.
// The empty test must come first, as back() needs an element.
bool EndsInJbig2(const FilterChain& chain) {
    if (chain.filters.empty()) return false;
    QPDFObjectHandle last = chain.filters.back();
    return last.isNameAndEquals("/JBIG2Decode");
}

std::string ObjectName(QPDFObjGen id) {
    std::string name = "object " + std::to_string(id.getObj());
    if (id.getGen() != 0) name += " generation " + std::to_string(id.getGen());
    return name;
}

// The chain must not be empty: callers pass one that EndsInJbig2 accepted, so the last parameters
// are those of /JBIG2Decode. A width or height that is not an integer leaves the entry's initial
// value.
PdfImage DescribeImage(QPDFObjectHandle image, FilterChain chain, uint32_t page) {
    QPDFObjectHandle dictionary = image.getDict();
    PdfImage entry;
    entry.page = page;
    entry.objectNumber = image.getObjectID();
    entry.generation = image.getGeneration();
    QPDFObjectHandle width = dictionary.getKey("/Width"), height = dictionary.getKey("/Height");
    if (width.isInteger()) entry.width = width.getIntValue();
    if (height.isInteger()) entry.height = height.getIntValue();
    QPDFObjectHandle parameters = chain.parameters.back();
    if (parameters.isDictionary()) {
        QPDFObjectHandle globals = parameters.getKey("/JBIG2Globals");
        if (globals.isStream()) {
            entry.hasGlobals = true;
            // Only the object's numbers are kept; ReadImageData looks the stream up again by them.
            entry.globalsObject = globals.getObjectID();
            entry.globalsGeneration = globals.getGeneration();
        }
    }
    return entry;
}

// Every JBIG2 image the pages draw, each once, from the pages' resources and
// those of the Form XObjects they draw, with the masks (/SMask, /Mask) of
// the images they draw. Forms are visited once each, so forms that draw
// each other end the walk.
class ImageLister {
  public:
    // Meant for one call per lister, as the page count and the sets are not reset. The stack is
    // emptied before the next page, so page_ is right for images found inside nested forms.
    std::vector<PdfImage> List(QPDF& pdf) {
        for (QPDFPageObjectHelper& pageObject : QPDFPageDocumentHelper(pdf).getAllPages()) {
            // Pages count from 1. An image shared by pages 2 and 5 is listed once, under page 2.
            ++page_;
            pendingResources_.push_back(pageObject.getAttribute("/Resources", false));
            while (!pendingResources_.empty()) {
                QPDFObjectHandle resources = pendingResources_.back();
                pendingResources_.pop_back();
                VisitResources(resources);
            }
        }
        return std::move(images_);
    }

  private:
    void VisitResources(QPDFObjectHandle resources) {
        if (!resources.isDictionary()) return;
        QPDFObjectHandle xobjects = resources.getKey("/XObject");
        if (!xobjects.isDictionary()) return;
        for (const std::string& key : xobjects.getKeys()) {
            QPDFObjectHandle xobject = xobjects.getKey(key);
            if (!xobject.isStream()) continue;
            QPDFObjectHandle dictionary = xobject.getDict();
            QPDFObjectHandle subtype = dictionary.getKey("/Subtype");
            if (subtype.isNameAndEquals("/Form")) {
                // A form without /Resources pushes a null, which VisitResources drops.
                if (formsSeen_.insert(xobject.getObjGen()).second)
                    pendingResources_.push_back(dictionary.getKey("/Resources"));
            } else if (subtype.isNameAndEquals("/Image")) {
                VisitImage(xobject);
                // Masks are looked at even when the image itself is not JBIG2. /Mask may also be
                // an array of colour ranges, hence the stream test.
                for (const char* mask : {"/SMask", "/Mask"}) {
                    QPDFObjectHandle maskImage = dictionary.getKey(mask);
                    if (maskImage.isStream()) VisitImage(maskImage);
                }
            }
        }
    }

    void VisitImage(QPDFObjectHandle image) {
        FilterChain chain = FiltersOf(image.getDict());
        // The filter test runs first, so only JBIG2 images enter listed_.
        if (EndsInJbig2(chain) && listed_.insert(image.getObjGen()).second)
            images_.push_back(DescribeImage(image, chain, page_));
    }

    std::vector<PdfImage> images_;
    // Both sets last for the whole document, not one page.
    std::set<QPDFObjGen> listed_, formsSeen_;
    std::vector<QPDFObjectHandle> pendingResources_;
    uint32_t page_ = 0;
};

// The stream's data with its first `undo` filters undone (all of them when
// undo is the chain's length), at most maxStreamBytes of it. The stream's
// dictionary is changed only while qpdf reads it, to hold those filters.
bool ReadDecoded(Document* document, QPDFObjectHandle stream, size_t undo,
                 std::vector<uint8_t>* bytes, std::string* error) {
    bytes->clear();
    QPDFObjectHandle dictionary = stream.getDict();
    FilterChain chain = FiltersOf(dictionary);
    LimitedBuffer buffer(bytes, document->maxStreamBytes);
    bool attempted = false, ok = false;
    std::string failure;
    if (undo == 0) {
        try {
            ok = stream.pipeStreamData(&buffer, &attempted, 0, qpdf_dl_none, true);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Raw data involves no filtering, so this is set by hand to keep the unsupported filter
        // test below from firing.
        attempted = true;
    } else {
        QPDFObjectHandle oldFilter = dictionary.getKey("/Filter");
        QPDFObjectHandle oldParameters = dictionary.getKey("/DecodeParms");
        QPDFObjectHandle filters = QPDFObjectHandle::newArray();
        QPDFObjectHandle parameters = QPDFObjectHandle::newArray();
        // For [/ASCII85Decode /FlateDecode /JBIG2Decode] and undo 2, the temporary arrays hold the
        // first two, and qpdf's output is the JBIG2 data.
        for (size_t i = 0; i < undo && i < chain.filters.size(); ++i) {
            filters.appendItem(chain.filters[i]);
            parameters.appendItem(chain.parameters[i]);
        }
        dictionary.replaceKey("/Filter", filters);
        dictionary.replaceKey("/DecodeParms", parameters);
        try {
            // This level covers qpdf's lossless filters, not lossy ones such as DCT.
            ok = stream.pipeStreamData(&buffer, &attempted, 0, qpdf_dl_specialized, true);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Reached after a caught exception too. Without it a later read of the same image would no
        // longer find /JBIG2Decode at the end of its chain.
        dictionary.replaceKey("/Filter", oldFilter);
        dictionary.replaceKey("/DecodeParms", oldParameters);
    }
    std::string what = ObjectName(stream.getObjGen());
    // Tested first, because an overrun also shows up as a failed read and would otherwise get a
    // vaguer message.
    if (buffer.exceeded) {
        *error = what + ": its data decodes to more than " +
                 std::to_string(document->maxStreamBytes) +
                 " bytes, the limit that --max-memory sets";
        return false;
    }
    if (!attempted) {
        *error = what + ": a filter before /JBIG2Decode that this reader does not undo";
        return false;
    }
    if (!ok || !failure.empty()) {
        *error = what + ": its data cannot be decoded" + (failure.empty() ? "" : ": " + failure);
        return false;
    }
    return true;
}

void* Open(const std::string& path, const uint8_t* bytes, size_t size, uint64_t maxStreamBytes,
           std::vector<PdfImage>* images, std::string* error) {
    try {
        auto document = std::make_unique<Document>();
        document->maxStreamBytes = maxStreamBytes;
        document->pdf.setSuppressWarnings(true);
        // With bytes given, path only names the document in messages. qpdf reads from the caller's
        // memory without copying it, so the bytes must stay valid until Close.
        if (bytes != nullptr)
            document->pdf.processMemoryFile(path.c_str(), reinterpret_cast<const char*>(bytes),
                                            size);
        else
            document->pdf.processFile(path.c_str());
        *images = ImageLister().List(document->pdf);
        // Ownership passes to the host, which gives it back through Close. If anything above
        // throws, the unique_ptr frees the document.
        return document.release();
    } catch (const std::exception& e) {
        *error = e.what();
    } catch (...) {
        *error = path + ": not a PDF file that can be read";
    }
    return nullptr;
}

bool ReadImageData(Document* document, const PdfImage& image, std::vector<uint8_t>* globals,
                   std::vector<uint8_t>* stream, std::string* error) {
    QPDFObjectHandle object = document->pdf.getObjectByID(image.objectNumber, image.generation);
    // An object that is not a stream gets an empty chain and so fails the JBIG2 test below.
    FilterChain chain = object.isStream() ? FiltersOf(object.getDict()) : FilterChain{};
    if (!EndsInJbig2(chain)) {
        *error =
            ObjectName(QPDFObjGen(image.objectNumber, image.generation)) + ": not a JBIG2 image";
        return false;
    }
    if (image.hasGlobals) {
        QPDFObjectHandle globalsObject =
            document->pdf.getObjectByID(image.globalsObject, image.globalsGeneration);
        if (!globalsObject.isStream()) {
            *error = ObjectName(object.getObjGen()) + ": its /JBIG2Globals is not a stream";
            return false;
        }
        // Globals have no JBIG2 filter to keep, so the whole chain is undone; an unfiltered stream
        // gives 0 and is read raw.
        size_t all = FiltersOf(globalsObject.getDict()).filters.size();
        if (!ReadDecoded(document, globalsObject, all, globals, error)) return false;
    }
    // Leaves just /JBIG2Decode in place: [/FlateDecode /JBIG2Decode] undoes 1, /JBIG2Decode alone
    // 0. The size is at least 1 here, so the subtraction cannot wrap.
    return ReadDecoded(document, object, chain.filters.size() - 1, stream, error);
}

// The image's data, or nothing with the reason.
bool ReadImage(void* opened, const PdfImage& image, std::vector<uint8_t>* globals,
               std::vector<uint8_t>* stream, std::string* error) {
    globals->clear();
    stream->clear();
    bool ok = false;
    try {
        ok = ReadImageData(static_cast<Document*>(opened), image, globals, stream, error);
    } catch (const std::exception& e) {
        *error = e.what();
    } catch (...) {
        *error = ObjectName(QPDFObjGen(image.objectNumber, image.generation)) + ": cannot be read";
    }
    // Globals may already be filled when the image's own stream fails, and a failed read may leave
    // part of its data.
    if (!ok) {
        globals->clear();
        stream->clear();
    }
    return ok;
}

// The cast must name the type Open allocated, so that the right destructor runs. Null does
// nothing.
void Close(void* document) {
    delete static_cast<Document*>(document);
}

} // namespace

// C linkage keeps the symbol's name equal to JBG2_PDF_LIBRARY_ENTRY, and the attribute exports it
// even when the build hides symbols by default.
extern "C" __attribute__((visibility("default"))) const PdfLibraryTable* jbg2PdfLibrary() {
    // The values follow the field order of PdfLibraryTable. Being static, the table stays valid as
    // long as the library is loaded.
    static const PdfLibraryTable table = {sizeof(PdfLibraryTable), Open, ReadImage, Close};
    return &table;
}

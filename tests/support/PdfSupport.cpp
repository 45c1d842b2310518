#include "PdfSupport.h"

#include "jbg2/Format.h"

#include <cstdio>
#include <zlib.h>

namespace {

void Append(Bytes* bytes, const std::string& text) {
    bytes->insert(bytes->end(), text.begin(), text.end());
}

} // namespace

Bytes BlankPageStream(uint32_t width, uint32_t height) {
    ByteWriter writer;
    writer.Raw(SegmentHeaderBytes(0, SEGMENT_PAGE_INFORMATION, 1, 19))
        .Raw(PageInfoData(width, height))
        .Raw(SegmentHeaderBytes(1, SEGMENT_END_OF_PAGE, 1, 0));
    return writer.bytes;
}

int PdfBuilder::Add(const std::string& body) {
    Bytes bytes;
    Append(&bytes, body);
    objects_.push_back(bytes);
    return (int)objects_.size();
}

int PdfBuilder::AddStream(const std::string& entries, const Bytes& data) {
    Bytes bytes;
    Append(&bytes, "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n");
    bytes.insert(bytes.end(), data.begin(), data.end());
    Append(&bytes, "\nendstream");
    objects_.push_back(bytes);
    return (int)objects_.size();
}

void PdfBuilder::Set(int number, const std::string& body) {
    Bytes bytes;
    Append(&bytes, body);
    objects_.at((size_t)number - 1) = bytes;
}

Bytes PdfBuilder::Build() const {
    Bytes file;
    Append(&file, "%PDF-1.5\n");
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects_.size(); ++i) {
        offsets.push_back(file.size());
        Append(&file, std::to_string(i + 1) + " 0 obj\n");
        file.insert(file.end(), objects_[i].begin(), objects_[i].end());
        Append(&file, "\nendobj\n");
    }
    size_t xref = file.size();
    Append(&file, "xref\n0 " + std::to_string(objects_.size() + 1) + "\n0000000000 65535 f \n");
    for (size_t offset : offsets) {
        char line[32];
        snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        Append(&file, line);
    }
    Append(&file, "trailer\n<< /Size " + std::to_string(objects_.size() + 1) +
                      " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    return file;
}

std::string ImageEntries(uint32_t width, uint32_t height, const std::string& filtersBefore,
                         int globals) {
    std::string entries = "/Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                          " /Height " + std::to_string(height) +
                          " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter [" + filtersBefore +
                          " /JBIG2Decode]";
    if (globals != 0) {
        std::string nulls;
        for (size_t at = filtersBefore.find('/'); at != std::string::npos;
             at = filtersBefore.find('/', at + 1))
            nulls += "null ";
        entries +=
            " /DecodeParms [" + nulls + "<< /JBIG2Globals " + std::to_string(globals) + " 0 R >>]";
    }
    return entries;
}

void AddCatalog(PdfBuilder* pdf) {
    pdf->Add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf->Add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf->Add("null");
}

void SetPage(PdfBuilder* pdf, const std::vector<int>& xobjects) {
    std::string names, content;
    for (size_t i = 0; i < xobjects.size(); ++i) {
        std::string name = "/Im" + std::to_string(i);
        names += name + " " + std::to_string(xobjects[i]) + " 0 R ";
        content += "q 10 0 0 10 0 0 cm " + name + " Do Q\n";
    }
    Bytes contentBytes(content.begin(), content.end());
    int contents = pdf->AddStream("", contentBytes);
    pdf->Set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << " +
                    names + ">> >> /Contents " + std::to_string(contents) + " 0 R >>");
}

Bytes Deflated(const Bytes& bytes) {
    uLongf size = compressBound(bytes.size());
    Bytes compressed(size);
    compress2(compressed.data(), &size, bytes.data(), bytes.size(), Z_BEST_COMPRESSION);
    compressed.resize(size);
    return compressed;
}

Bytes DeflatedZeros(uint64_t mebibytes) {
    // Each mebibyte compressed after a full flush, which forgets what came
    // before: every one after the first is the same bytes, so the stream
    // is copied together rather than compressed.
    z_stream zip{};
    deflateInit(&zip, Z_BEST_COMPRESSION);
    Bytes zeros(1 << 20, 0), chunk(1 << 16);
    Bytes pieces[2];
    for (Bytes& piece : pieces) {
        zip.next_in = zeros.data();
        zip.avail_in = (uInt)zeros.size();
        do {
            zip.next_out = chunk.data();
            zip.avail_out = (uInt)chunk.size();
            deflate(&zip, Z_FULL_FLUSH);
            piece.insert(piece.end(), chunk.data(), chunk.data() + (chunk.size() - zip.avail_out));
        } while (zip.avail_out == 0);
    }
    deflateEnd(&zip);
    Bytes stream = pieces[0]; // with the zlib header
    for (uint64_t i = 1; i < mebibytes; ++i)
        stream.insert(stream.end(), pieces[1].begin(), pieces[1].end());
    // A last, empty block with fixed codes, then the Adler-32 of the zeros:
    // the sum of the bytes stays 1, the sum of the sums is their count.
    stream.insert(stream.end(), {0x03, 0x00});
    uint32_t adler = (uint32_t)(((mebibytes << 20) % 65521) << 16 | 1);
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back((uint8_t)(adler >> shift));
    return stream;
}

Bytes InflatingPdf(uint64_t mebibytes) {
    PdfBuilder pdf;
    AddCatalog(&pdf);
    int image = pdf.AddStream(ImageEntries(64, 64, "/FlateDecode /FlateDecode", 0),
                              Deflated(DeflatedZeros(mebibytes)));
    SetPage(&pdf, {image});
    return pdf.Build();
}

Bytes FormLoopPdf() {
    PdfBuilder pdf;
    AddCatalog(&pdf);
    int image = pdf.AddStream(ImageEntries(16, 8, "", 0), BlankPageStream(16, 8));
    Bytes draw = {'/', 'F', ' ', 'D', 'o'};
    int first = pdf.Add("null");
    int second = pdf.AddStream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << "
                               "/XObject << /F " +
                                   std::to_string(first) + " 0 R >> >>",
                               draw);
    Bytes firstData = {'/', 'F', ' ', 'D', 'o', ' ', '/', 'I', ' ', 'D', 'o'};
    std::string firstEntries = "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << "
                               "/XObject << /F " +
                               std::to_string(second) + " 0 R /I " + std::to_string(image) +
                               " 0 R >> >> /Length " + std::to_string(firstData.size());
    pdf.Set(first, "<< " + firstEntries + " >>\nstream\n" +
                       std::string(firstData.begin(), firstData.end()) + "\nendstream");
    SetPage(&pdf, {first});
    return pdf.Build();
}

Bytes ManyImagesPdf(int count) {
    PdfBuilder pdf;
    AddCatalog(&pdf);
    std::vector<int> images;
    Bytes stream = BlankPageStream(8, 8);
    for (int i = 0; i < count; ++i)
        images.push_back(pdf.AddStream(ImageEntries(8, 8, "", 0), stream));
    SetPage(&pdf, images);
    return pdf.Build();
}

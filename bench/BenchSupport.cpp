#include "BenchSupport.h"
#include "PbmFile.h"

#include "coding/MqEncoder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

static BytePage FromImage(const HostImage& image) {
    BytePage page;
    page.width = image.width;
    page.height = image.height;
    page.pixels.resize((size_t)image.width * image.height);
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            page.pixels[(size_t)y * image.width + x] = image.Get(x, y);
    return page;
}

const BytePage& SamplePage() {
    static BytePage page = [] {
        HostImage image;
        std::string error;
        if (!ReadPbm(JBG2_SOURCE_DIR "/samples/page.pbm", &image, &error)) {
            fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        return FromImage(image);
    }();
    return page;
}

const BytePage& LetterPage() {
    static BytePage page = [] {
        const BytePage& sample = SamplePage();
        BytePage letter;
        letter.width = 2 * sample.width + 154;  // 2550
        letter.height = 4 * sample.height - 32; // 3300
        letter.pixels.assign((size_t)letter.width * letter.height, 0);
        for (uint32_t y = 0; y < letter.height; ++y)
            for (uint32_t x = 0; x < letter.width; ++x)
                letter.pixels[(size_t)y * letter.width + x] =
                    sample.pixels[(size_t)(y % sample.height) * sample.width + x % sample.width];
        return letter;
    }();
    return page;
}

std::string BenchFile(const std::string& name) {
    static std::string directory = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "jbg2-bench-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr) std::abort();
        std::string made = buffer.data();
        return made;
    }();
    static struct Cleanup {
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(directory, ignored);
        }
    } cleanup;
    return directory + "/" + name;
}

std::string EncodeToFile(const std::string& name, uint32_t contexts,
                         const std::function<void(MqEncoder*, OutputStream*)>& body) {
    std::string path = BenchFile(name);
    OutputStream stream;
    MqEncoder encoder{};
    if (StreamOpen(&stream, path.c_str()) != 1 || MqEncoderAllocate(&encoder, contexts) != 1)
        std::abort();
    MqEncoderInit(&encoder, contexts);
    body(&encoder, &stream);
    MqEncoderFlush(&encoder, &stream);
    MqEncoderPutMarker(&encoder, &stream);
    MqEncoderRelease(&encoder);
    if (StreamClose(&stream) != 1) std::abort();
    return path;
}

#include "TestSupport.h"

#include "jbg2/Format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "jbg2-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) std::abort();
    path_ = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

ByteWriter& ByteWriter::U8(uint32_t value) {
    bytes.push_back((uint8_t)value);
    return *this;
}
ByteWriter& ByteWriter::Be16(uint32_t value) {
    bytes.push_back((uint8_t)(value >> 8));
    bytes.push_back((uint8_t)value);
    return *this;
}
ByteWriter& ByteWriter::Be32(uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back((uint8_t)(value >> shift));
    return *this;
}
ByteWriter& ByteWriter::Raw(const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
}
ByteWriter& ByteWriter::Raw(std::initializer_list<uint8_t> more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
}

Bytes FileHeaderBytes(uint8_t flags, uint32_t pages) {
    ByteWriter w;
    w.Raw(Bytes(kJbig2Id, kJbig2Id + sizeof kJbig2Id)).U8(flags).Be32(pages);
    return w.bytes;
}

Bytes SegmentHeaderBytes(uint32_t number, uint8_t type, uint32_t page, uint32_t dataLength) {
    ByteWriter w;
    w.Be32(number).U8(type).U8(0).U8(page).Be32(dataLength);
    return w.bytes;
}

Bytes PageInfoData(uint32_t width, uint32_t height, uint32_t xRes, uint32_t yRes, uint8_t flags,
                   uint16_t striping) {
    ByteWriter w;
    w.Be32(width).Be32(height).Be32(xRes).Be32(yRes).U8(flags).Be16(striping);
    return w.bytes;
}

const HostModule& Module() {
    static HostModule module = [] {
        HostModule loaded;
        std::string error;
        if (!HostOpenModule(&loaded, JBG2_MODULE_PATH, &error)) {
            fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        return loaded;
    }();
    return module;
}

int32_t OpenForReading(const std::string& path) {
    return KernelFileOpen(path.c_str(), KERNEL_OPEN_READ, KERNEL_MODE_READ);
}

void KernelCheckedTest::SetUp() {
    KernelTestReset();
    ASSERT_EQ(KernelLiveBlocks(), 0u) << "blocks live before the test";
    ASSERT_EQ(KernelOpenFiles(), 0u) << "files open before the test";
}

void KernelCheckedTest::TearDown() {
    KernelTestReset();
    EXPECT_EQ(KernelLiveBlocks(), 0u) << "blocks left live";
    EXPECT_EQ(KernelLiveBytes(), 0u) << "bytes left live";
    EXPECT_EQ(KernelOpenFiles(), 0u) << "files left open";
}

static std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

CommandResult RunProgram(const std::vector<std::string>& command) {
    TempDir dir;
    std::string line;
    for (const std::string& argument : command) {
        if (!line.empty()) line.append(" ");
        line.append(ShellQuote(argument));
    }
    line.append(" >").append(ShellQuote(dir.File("out")));
    line.append(" 2>").append(ShellQuote(dir.File("err")));
    CommandResult result;
    int status = system(line.c_str());
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    Bytes out = ReadFileBytes(dir.File("out"));
    Bytes err = ReadFileBytes(dir.File("err"));
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

CommandResult RunJbg2(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{JBG2_CLI_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProgram(command);
}

std::string SharedPath(const std::string& relative) {
    return std::string(JBG2_SHARED_DATA) + "/" + relative;
}

bool SharedExists(const std::string& relative) {
    std::error_code error;
    return std::filesystem::exists(SharedPath(relative), error);
}

// SHA-256 (FIPS 180-4), for comparing decoded rasters with published digests.
std::string Sha256Hex(const uint8_t* data, size_t size) {
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    auto rotr = [](uint32_t x, int n) { return x >> n | x << (32 - n); };
    Bytes message(data, data + size);
    message.push_back(0x80);
    while (message.size() % 64 != 56) message.push_back(0);
    uint64_t bits = (uint64_t)size * 8;
    for (int shift = 56; shift >= 0; shift -= 8) message.push_back((uint8_t)(bits >> shift));
    for (size_t block = 0; block < message.size(); block += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            const uint8_t* p = &message[block + 4 * i];
            w[i] = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
        }
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 =
                hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
    char hex[65];
    for (int i = 0; i < 8; ++i) snprintf(hex + 8 * i, 9, "%08x", h[i]);
    return std::string(hex, 64);
}

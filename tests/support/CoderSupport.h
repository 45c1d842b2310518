// Running the module's coders over real kernel files in tests.
#ifndef JBG2_CODER_SUPPORT_H
#define JBG2_CODER_SUPPORT_H

#include "TestSupport.h"

#include "coding/MqDecoder.h"
#include "coding/MqEncoder.h"

#include <functional>

// Encodes through an output stream into a temporary file, flushes the
// encoder (and adds the end marker when asked) and returns the file's bytes.
Bytes EncodeToBytes(uint32_t contextCount,
                    const std::function<void(MqEncoder*, OutputStream*)>& body,
                    bool endMarker = true);

// An MQ decoder reading bytes from a temporary file.
class BytesDecoder {
  public:
    BytesDecoder(const Bytes& bytes, uint32_t contextCount);
    ~BytesDecoder();
    BytesDecoder(const BytesDecoder&) = delete;
    BytesDecoder& operator=(const BytesDecoder&) = delete;
    int32_t Decode(uint32_t context) { return MqDecode(&decoder, context, file); }
    MqDecoder decoder{};
    int32_t file = -1;

  private:
    TempDir dir_;
};

#endif

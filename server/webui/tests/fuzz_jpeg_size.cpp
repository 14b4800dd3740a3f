// Fuzz target: the JPEG size reader on arbitrary bytes. It must never read
// past the input or loop, and a size it reports must be usable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "server/webui/pdf_doc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly size bytes, so that the sanitizer sees any over-read.
  std::vector<unsigned char> bytes(data, data + size);
  nv::jpeg_info info;
  if (nv::jpeg_read_size(bytes.data(), bytes.size(), info)) {
    if (info.width <= 0 || info.height <= 0 || info.components <= 0) std::abort();
    if (info.adobe_inverted && info.components != 4) std::abort();
  }
  return 0;
}

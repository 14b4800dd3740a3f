// Fuzz target: the XML reader. A document that loads must save to a text
// that loads to the same items, and saving those again gives the same text.
#include "cmake/fuzz_input.h"
#include "platform/sfl/sfl_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string doc = nvfuzz::text(data, size);
  for (sfl_xml_charset cs : {SFL_XML_LATIN1, SFL_XML_UTF8}) {
    auto root = sfl_xml_parse(doc, cs);
    if (!root) continue;
    std::string saved = sfl_xml_text(*root, cs);
    auto again = sfl_xml_parse(saved, cs);
    if (!again) std::abort();  // what the writer wrote must read back
    if (sfl_xml_text(*again, cs) != saved) std::abort();
  }
  return 0;
}

// Fuzz target: the XML reader. A document that loads must save to a text
// that loads to the same items, and saving those again gives the same text;
// no tree it reads nests deeper than its bound.
#include <algorithm>

#include "cmake/fuzz_input.h"
#include "platform/sfl/sfl_xml.h"

namespace {

std::size_t depth_of(const sfl_xml_item& item) {
    std::size_t deepest = 0;
    for (const sfl_xml_item& child : item.children) deepest = std::max(deepest, depth_of(child));
    return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string doc = nvfuzz::text(data, size);
    for (sfl_xml_charset cs : {SFL_XML_LATIN1, SFL_XML_UTF8}) {
        auto root = sfl_xml_parse(doc, cs);
        if (!root) continue;
        if (depth_of(*root) > sfl_xml_max_depth) std::abort();
        std::string saved = sfl_xml_text(*root, cs);
        auto again = sfl_xml_parse(saved, cs);
        if (!again) std::abort();  // what the writer wrote must read back
        if (sfl_xml_text(*again, cs) != saved) std::abort();
    }
    return 0;
}

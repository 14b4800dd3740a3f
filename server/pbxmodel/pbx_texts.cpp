#include "server/pbxmodel/pbx_texts.h"

#include <cstdio>
#include <string>
#include <unordered_map>

namespace {

std::unordered_map<std::string, std::string> texts;

// Reads one 16-bit big-endian length.
bool read_len(std::FILE* f, unsigned& out) {
    int hi = std::fgetc(f), lo = std::fgetc(f);
    if (hi == EOF || lo == EOF)
        return false;
    out = static_cast<unsigned>(hi) << 8 | static_cast<unsigned>(lo);
    return true;
}

bool read_text(std::FILE* f, std::string& out) {
    unsigned n = 0;
    if (!read_len(f, n))
        return false;
    out.resize(n);
    return n == 0 || std::fread(out.data(), 1, n, f) == n;
}

}  // namespace

// Language file: a record count, then per record the key and the text,
// each a 16-bit big-endian length followed by that many bytes.
int pbx_texts_load(const char* language) {
    std::string path = std::string("pbx_") + (language ? language : "") + ".lng";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    unsigned count = 0;
    if (read_len(f, count))
        for (unsigned i = 0; i < count; ++i) {
            std::string key, text;
            if (!read_text(f, key) || !read_text(f, text))
                break;
            texts[key] = text;
        }
    std::fclose(f);
    return 1;
}

void pbx_texts_free() { texts.clear(); }

const char* pbx_text(const char* key) {
    if (!key)
        return "";
    auto it = texts.find(key);
    return it == texts.end() ? key : it->second.c_str();
}

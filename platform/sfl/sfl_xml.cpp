#include "platform/sfl/sfl_xml.h"

#include <expat.h>

#include <cstring>

#include "platform/sfl/sfl_file.h"

namespace {

// UTF-8 (as expat reports it) to Latin-1; characters beyond Latin-1 become '?'.
std::string utf8_to_latin1(const char* text, std::size_t length) {
    std::string out;
    out.reserve(length);
    std::size_t i = 0;
    while (i < length) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        std::size_t extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
        unsigned code = byte & (0x3F >> extra);
        for (std::size_t k = 1; k <= extra && i + k < length; ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out += code <= 0xFF ? static_cast<char>(code) : '?';
        i += extra + 1;
    }
    return out;
}

struct ParseState {
    XML_Parser parser = nullptr;
    sfl_xml_charset charset;
    std::vector<sfl_xml_item*> open;  // path from the root to the current element
    std::vector<std::string> tail;    // text after the first child, per open element
    sfl_xml_item root;
    bool have_root = false;
    bool name_outside_charset = false;
    bool name_not_xml = false;
    bool too_deep = false;

    std::string convert(const char* text, std::size_t length) const {
        if (charset == SFL_XML_UTF8) return std::string(text, length);
        return utf8_to_latin1(text, length);
    }
    // Element and attribute names: a name with a character beyond Latin-1 has
    // no Latin-1 form ("?" is no name character), so such a document is
    // refused rather than read with names that could not be written back.
    //
    // Expat takes U+00AA, U+00B5 and U+00BA as name characters in a Latin-1
    // document but refuses them in UTF-8, the form every name reaches us in:
    // such a name could not be read back once written, so the document is
    // refused (XML 1.0 has none of the three among its name characters).
    std::string convert_name(const char* text) {
        std::size_t length = std::strlen(text);
        for (std::size_t i = 0; i + 1 < length; ++i)
            if (text[i] == '\xC2' &&
                (text[i + 1] == '\xAA' || text[i + 1] == '\xB5' || text[i + 1] == '\xBA'))
                name_not_xml = true;
        if (charset == SFL_XML_LATIN1)
            for (std::size_t i = 0; i < length; ++i)
                if (static_cast<unsigned char>(text[i]) >= 0xC4) name_outside_charset = true;
        return convert(text, length);
    }
};

bool blank_only(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The writer puts a line end and the children's indentation after an
// element's own text: that layout is not part of the text.
void strip_layout_tail(std::string& text) {
    std::size_t end = text.find_last_not_of(" \t");
    if (end == std::string::npos || text[end] != '\n') return;
    if (end > 0 && text[end - 1] == '\r') --end;
    text.resize(end);
}

// Text that follows a child element is kept only when it is more than the
// layout blanks between children.
void flush_tail(ParseState* state) {
    std::string& tail = state->tail.back();
    if (!blank_only(tail)) state->open.back()->text += tail;
    tail.clear();
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* state = static_cast<ParseState*>(data);
    if (state->open.size() >= sfl_xml_max_depth) {
        state->too_deep = true;
        XML_StopParser(state->parser, XML_FALSE);
        return;
    }
    sfl_xml_item* item;
    if (state->open.empty()) {
        state->root = sfl_xml_item(state->convert_name(name));
        state->have_root = true;
        item = &state->root;
    } else {
        sfl_xml_item* parent = state->open.back();
        if (parent->children.empty()) strip_layout_tail(parent->text);
        flush_tail(state);
        item = &parent->add_child(state->convert_name(name));
    }
    for (int i = 0; attributes[i]; i += 2)
        item->attributes.emplace_back(
            state->convert_name(attributes[i]),
            state->convert(attributes[i + 1], std::strlen(attributes[i + 1])));
    state->open.push_back(item);
    state->tail.emplace_back();
}

void XMLCALL on_end(void* data, const XML_Char*) {
    auto* state = static_cast<ParseState*>(data);
    if (state->too_deep) return;  // an empty element's end after the stop
    sfl_xml_item* item = state->open.back();
    flush_tail(state);
    // Layout blanks between child elements are not content.
    if (!item->children.empty() && blank_only(item->text)) item->text.clear();
    state->open.pop_back();
    state->tail.pop_back();
}

void XMLCALL on_text(void* data, const XML_Char* text, int length) {
    auto* state = static_cast<ParseState*>(data);
    if (state->open.empty() || state->too_deep) return;
    std::string converted = state->convert(text, static_cast<std::size_t>(length));
    if (state->open.back()->children.empty()) state->open.back()->text += converted;
    else state->tail.back() += converted;
}

// Character references for what the 8-bit text may hold but XML 1.0 cannot:
// control characters other than tab, line feed and carriage return are
// dropped, as no XML document may carry them.
void append_escaped(std::string& out, std::string_view text, bool attribute) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (attribute) out += "&quot;";
                else out += c;
                break;
            case '\t':
                if (attribute) out += "&#9;";
                else out += c;
                break;
            case '\n':
                if (attribute) out += "&#10;";
                else out += c;
                break;
            case '\r': out += "&#13;"; break;
            default:
                if (byte < 0x20) break;
                out += c;
        }
    }
}

void write_item(std::string& out, const sfl_xml_item& item, int depth) {
    std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    out += indent;
    out += '<';
    out += item.name;
    for (const auto& [name, value] : item.attributes) {
        out += ' ';
        out += name;
        out += "=\"";
        append_escaped(out, value, true);
        out += '"';
    }
    if (item.children.empty() && item.text.empty()) {
        out += "/>\n";
        return;
    }
    out += '>';
    append_escaped(out, item.text, false);
    if (!item.children.empty()) {
        out += '\n';
        for (const auto& child : item.children) write_item(out, child, depth + 1);
        out += indent;
    }
    out += "</";
    out += item.name;
    out += ">\n";
}

}  // namespace

const std::string* sfl_xml_item::attribute(std::string_view attribute_name) const {
    for (const auto& [name, value] : attributes)
        if (name == attribute_name) return &value;
    return nullptr;
}

sfl_xml_item& sfl_xml_item::set_attribute(std::string_view attribute_name, std::string_view value) {
    for (auto& [name, old_value] : attributes)
        if (name == attribute_name) {
            old_value.assign(value);
            return *this;
        }
    attributes.emplace_back(std::string(attribute_name), std::string(value));
    return *this;
}

sfl_xml_item& sfl_xml_item::add_child(std::string child_name, std::string child_text) {
    children.emplace_back(std::move(child_name), std::move(child_text));
    return children.back();
}

const sfl_xml_item* sfl_xml_item::child(std::string_view child_name) const {
    for (const auto& item : children)
        if (item.name == child_name) return &item;
    return nullptr;
}

std::optional<sfl_xml_item> sfl_xml_parse(std::string_view document, sfl_xml_charset charset,
                                          std::string* error) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) {
        if (error) *error = "out of memory";
        return std::nullopt;
    }
    // `open` points into the tree: appending a child moves only its closed
    // siblings, never an element on the open path.
    ParseState state;
    state.parser = parser;
    state.charset = charset;
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, on_start, on_end);
    XML_SetCharacterDataHandler(parser, on_text);
    bool ok =
        XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
    if (state.too_deep) {
        ok = false;
        if (error)
            *error = "elements nested deeper than " + std::to_string(sfl_xml_max_depth) +
                     " levels at line " + std::to_string(XML_GetCurrentLineNumber(parser));
    } else if (!ok && error)
        *error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                 std::to_string(XML_GetCurrentLineNumber(parser));
    XML_ParserFree(parser);
    if (!ok) return std::nullopt;
    if (state.name_not_xml) {
        if (error) *error = "a name holds a character that XML names do not allow";
        return std::nullopt;
    }
    if (state.name_outside_charset) {
        if (error) *error = "a name holds a character outside ISO-8859-1";
        return std::nullopt;
    }
    if (!state.have_root) {
        if (error) *error = "no element";
        return std::nullopt;
    }
    return std::move(state.root);
}

std::optional<sfl_xml_item> sfl_xml_load(const std::string& path, sfl_xml_charset charset,
                                         std::string* error) {
    auto content = sfl_file_read_all(path);
    if (!content) {
        if (error) *error = "cannot read " + path;
        return std::nullopt;
    }
    return sfl_xml_parse(*content, charset, error);
}

std::string sfl_xml_text(const sfl_xml_item& root, sfl_xml_charset charset) {
    std::string out = charset == SFL_XML_LATIN1
                          ? "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                          : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    write_item(out, root, 0);
    return out;
}

bool sfl_xml_save(const sfl_xml_item& root, const std::string& path, sfl_xml_charset charset,
                  std::string* error) {
    return sfl_file_replace(path, sfl_xml_text(root, charset), error, 0600);
}

std::string sfl_xml_escape(std::string_view text, bool attribute) {
    std::string out;
    append_escaped(out, text, attribute);
    return out;
}

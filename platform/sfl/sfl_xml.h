// XML item trees: elements with attributes, text and child elements in
// document order, read with expat and written with correct escaping.
//
// Texts of the tree are in the program's 8-bit form (Latin-1) by default:
// the reader converts from the document's encoding and the writer declares
// ISO-8859-1.  With SFL_XML_UTF8 the tree holds UTF-8 as it stands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum sfl_xml_charset { SFL_XML_LATIN1 = 0, SFL_XML_UTF8 = 1 };

struct sfl_xml_item {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;  // document order
    std::string text;  // character data directly inside the element
    std::vector<sfl_xml_item> children;

    sfl_xml_item() = default;
    explicit sfl_xml_item(std::string item_name, std::string item_text = "")
        : name(std::move(item_name)), text(std::move(item_text)) {}

    // The attribute's value, or nullptr.
    const std::string* attribute(std::string_view attribute_name) const;
    // Sets an attribute (replacing one of the same name).
    sfl_xml_item& set_attribute(std::string_view attribute_name, std::string_view value);
    // Appends a child element and returns it (valid until the next append).
    sfl_xml_item& add_child(std::string child_name, std::string child_text = "");
    // The first child of that name, or nullptr.
    const sfl_xml_item* child(std::string_view child_name) const;
};

// Elements nest at most this deep; a deeper document is refused (the tree
// is freed, copied and written by recursion).
inline constexpr std::size_t sfl_xml_max_depth = 64;

// Parses a document; nothing when it is not well-formed XML or nests
// deeper than sfl_xml_max_depth (`error` gets the parser's message and
// line).
std::optional<sfl_xml_item> sfl_xml_parse(std::string_view document,
                                          sfl_xml_charset charset = SFL_XML_LATIN1,
                                          std::string* error = nullptr);
std::optional<sfl_xml_item> sfl_xml_load(const std::string& path,
                                         sfl_xml_charset charset = SFL_XML_LATIN1,
                                         std::string* error = nullptr);
// The document text: declaration, then the tree indented by two blanks.
std::string sfl_xml_text(const sfl_xml_item& root, sfl_xml_charset charset = SFL_XML_LATIN1);
// Writes the document through a temporary file and a rename.
bool sfl_xml_save(const sfl_xml_item& root, const std::string& path,
                  sfl_xml_charset charset = SFL_XML_LATIN1, std::string* error = nullptr);
// Escapes a text for element content / attribute values.
std::string sfl_xml_escape(std::string_view text, bool attribute);

/*
 * Checks reading, writing and escaping of XML as a tree of items with name, text, attributes and
 * children. Parsing takes the charset the caller wants the texts in, separate from the one the
 * document declares, and a refused document gives an empty result with an error text. Documents
 * come from literals or from trees built here, which are saved and read back to show that nothing
 * changes on the way. File round trips use a temporary folder.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/sfl/sfl_file.h"
#include "platform/sfl/sfl_xml.h"
#include "test_helpers.h"

TEST(SflXml, ParsesElementsAttributesAndChildrenInOrder) {
    const char* document =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
        "<users>\n"
        "  <user>\n"
        "    <name>J\xfcrgen</name>\n"
        "    <xpassword></xpassword>\n"
        "    <number>3</number>\n"
        "    <right name=\"phone\">#21#22#</right>\n"
        "    <setting key=\"app:grp:key\">a &amp; b &lt;c&gt;</setting>\n"
        "    <right name=\"admin\">1</right>\n"
        "  </user>\n"
        "  <user><name>root</name></user>\n"
        "</users>\n";
    std::string error;
    auto root = sfl_xml_parse(document, SFL_XML_LATIN1, &error);
    ASSERT_TRUE(root) << error;
    EXPECT_EQ(root->name, "users");
    // The line breaks and indents between the child elements do not count as text of the parent.
    EXPECT_EQ(root->text, "");
    ASSERT_EQ(root->children.size(), 2u);
    const sfl_xml_item& user = root->children[0];
    std::vector<std::string> names;
    for (const auto& child : user.children) names.push_back(child.name);
    // Both "right" elements are kept, each in its place, and are not merged by name.
    EXPECT_EQ(names, (std::vector<std::string>{"name", "xpassword", "number", "right", "setting",
                                               "right"}));
    EXPECT_EQ(user.child("name")->text, "J\xfcrgen");
    EXPECT_EQ(user.child("xpassword")->text, "");
    EXPECT_EQ(*user.children[3].attribute("name"), "phone");
    EXPECT_EQ(user.children[3].text, "#21#22#");
    EXPECT_EQ(user.children[4].text, "a & b <c>");
    // A missing attribute or child gives a null pointer, which sets it apart from one that is
    // there but empty, such as xpassword.
    EXPECT_EQ(user.children[4].attribute("nokey"), nullptr);
    EXPECT_EQ(user.child("missing"), nullptr);
    EXPECT_EQ(root->children[1].child("name")->text, "root");
}

TEST(SflXml, ConvertsUtf8DocumentsToLatin1OrKeepsUtf8) {
    // In UTF-8 the two bytes c3 a9 are one character, e9 in Latin-1. The euro sign takes three
    // bytes and becomes a single "?", in text that is replaced and not refused.
    const char* document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a t=\"\xc3\xa9\">\xc3\xbc\xe2\x82\xac</a>";
    auto latin1 = sfl_xml_parse(document);
    ASSERT_TRUE(latin1);
    EXPECT_EQ(latin1->text, "\xfc?");  // the euro sign has no Latin-1 form
    EXPECT_EQ(*latin1->attribute("t"), "\xe9");
    auto utf8 = sfl_xml_parse(document, SFL_XML_UTF8);
    ASSERT_TRUE(utf8);
    EXPECT_EQ(utf8->text, "\xc3\xbc\xe2\x82\xac");
    // Names beyond Latin-1 have no Latin-1 form: refused there, kept in UTF-8;
    // Latin-1 names such as "\xc3\xa9" read as usual.
    for (const char* named : {"<\xc5\x9b/>", "<a \xc5\x9b=\"1\"/>"}) {
        std::string error;
        EXPECT_FALSE(sfl_xml_parse(named, SFL_XML_LATIN1, &error)) << named;
        EXPECT_FALSE(error.empty()) << named;
        EXPECT_TRUE(sfl_xml_parse(named, SFL_XML_UTF8)) << named;
    }
    // U+00AA, U+00B5 and U+00BA are no name characters of XML 1.0, though
    // the parser lets them pass in a Latin-1 document: refused in both
    // charsets (a UTF-8 save of such a name could not be read back).
    for (const char* named : {"<a\xaa/>", "<\xb5/>", "<a b\xba=\"1\"/>"}) {
        const std::string document =
            std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>") + named;
        for (sfl_xml_charset cs : {SFL_XML_LATIN1, SFL_XML_UTF8}) {
            std::string error;
            EXPECT_FALSE(sfl_xml_parse(document, cs, &error)) << named;
            EXPECT_FALSE(error.empty()) << named;
        }
    }
    // Without a declaration XML counts as UTF-8, so these two bytes are one letter, and the name
    // comes back as the single byte e9.
    auto accented = sfl_xml_parse("<\xc3\xa9/>");
    ASSERT_TRUE(accented);
    EXPECT_EQ(accented->name, "\xe9");
}

TEST(SflXml, RejectsMalformedDocuments) {
    // In turn: no content, an element left open, a wrong end tag, an attribute given twice, text
    // without an element, and an entity nobody defined.
    const char* bad[] = {"", "<a>", "<a></b>", "<a x=\"1\" x=\"2\"/>", "no xml", "<a>&bogus;</a>"};
    for (const char* document : bad) {
        std::string error;
        EXPECT_FALSE(sfl_xml_parse(document, SFL_XML_LATIN1, &error)) << document;
        EXPECT_FALSE(error.empty()) << document;
    }
    sfl_test::TempDir dir;
    std::string error;
    // A file that cannot be read is reported the same way as a malformed one, through an empty
    // result and the error text.
    EXPECT_FALSE(sfl_xml_load(dir.file("missing.xml"), SFL_XML_LATIN1, &error));
    EXPECT_FALSE(error.empty());
}

TEST(SflXml, RefusesDocumentsNestedTooDeep) {
    auto nested = [](std::size_t depth, const char* inner) {
        std::string d;
        for (std::size_t i = 0; i < depth; ++i) d += "<a>";
        d += inner;
        for (std::size_t i = 0; i < depth; ++i) d += "</a>";
        return d;
    };
    // Text inside the deepest allowed element adds no level, so 64 elements around "x" pass, while
    // an empty element in the same place would be the 65th.
    EXPECT_TRUE(sfl_xml_parse(nested(sfl_xml_max_depth, "x"), SFL_XML_LATIN1));
    // One level more, as an empty element or text, and far more: refused
    // with the reader's own message, never a crash.
    for (auto [depth, inner] : {std::pair<std::size_t, const char*>{sfl_xml_max_depth, "<b/>"},
                                {sfl_xml_max_depth + 1, "x"},
                                {100000, ""}}) {
        std::string error;
        EXPECT_FALSE(sfl_xml_parse(nested(depth, inner), SFL_XML_UTF8, &error)) << depth;
        // The message spells out the limit, so a change of sfl_xml_max_depth needs a change here
        // too.
        EXPECT_EQ(error, "elements nested deeper than 64 levels at line 1") << depth;
    }
}

TEST(SflXml, BuildSaveAndLoadRoundTripWithEscaping) {
    sfl_xml_item root("users");
    sfl_xml_item& user = root.add_child("user");
    user.add_child("name", "a<b>&\"c\" 'd'");
    user.add_child("full_name", "M\xfcller\tTab\nLine");
    user.add_child("xpassword");
    // A reader turns a plain tab or newline in an attribute into a blank, so these must be written
    // as character references to come back unchanged.
    user.add_child("right", "#1#").set_attribute("name", "q\"uote & <tag>\ttab\nnl");
    // The second set_attribute with the same name replaces the value, so one attribute with "y" is
    // expected after loading.
    user.add_child("setting", "  padded  ").set_attribute("key", "x").set_attribute("key", "y");
    // The literal is split because b and c are hexadecimal digits and would be taken into the
    // escapes before them. Its 5 bytes are three letters and two control characters.
    user.add_child("control", std::string("a\x01"
                                          "b\x1f"
                                          "c",
                                          5));

    sfl_test::TempDir dir;
    std::string path = dir.file("users.xml");
    std::string error;
    ASSERT_TRUE(sfl_xml_save(root, path, SFL_XML_LATIN1, &error)) << error;
    auto text = sfl_file_read_all(path);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n", 0), 0u);
    // An element without text is written in the short form and still loads with an empty text.
    EXPECT_NE(text->find("<xpassword/>"), std::string::npos);
    // In content the quotes stay as they are; they need escaping only inside attribute values.
    EXPECT_NE(text->find("a&lt;b&gt;&amp;\"c\" 'd'"), std::string::npos);

    auto loaded = sfl_xml_load(path, SFL_XML_LATIN1, &error);
    ASSERT_TRUE(loaded) << error;
    ASSERT_EQ(loaded->children.size(), 1u);
    const sfl_xml_item& back = loaded->children[0];
    EXPECT_EQ(back.child("name")->text, "a<b>&\"c\" 'd'");
    EXPECT_EQ(back.child("full_name")->text, "M\xfcller\tTab\nLine");
    EXPECT_EQ(back.child("xpassword")->text, "");
    EXPECT_EQ(*back.child("right")->attribute("name"), "q\"uote & <tag>\ttab\nnl");
    EXPECT_EQ(back.child("setting")->text, "  padded  ");
    ASSERT_EQ(back.child("setting")->attributes.size(), 1u);
    EXPECT_EQ(*back.child("setting")->attribute("key"), "y");
    // Characters XML cannot carry are dropped rather than making the file unreadable.
    EXPECT_EQ(back.child("control")->text, "abc");

    sfl_xml_item utf8("doc", "\xe2\x82\xac & more");
    auto utf8_back = sfl_xml_parse(sfl_xml_text(utf8, SFL_XML_UTF8), SFL_XML_UTF8);
    ASSERT_TRUE(utf8_back);
    EXPECT_EQ(utf8_back->text, "\xe2\x82\xac & more");
}

TEST(SflXml, EscapeForContentAndAttributes) {
    EXPECT_EQ(sfl_xml_escape("<&>\"", false), "&lt;&amp;&gt;\"");
    // The second argument is true for attribute values, where the quote and the newline are
    // escaped as well.
    EXPECT_EQ(sfl_xml_escape("<&>\"\n", true), "&lt;&amp;&gt;&quot;&#10;");
    // A carriage return is escaped even in content, because an XML reader turns a plain one into a
    // newline.
    EXPECT_EQ(sfl_xml_escape("a\rb", false), "a&#13;b");
}

// An element with text of its own and children: what was saved loads back
// to the same items, and saving them again writes the same bytes.
TEST(SflXml, MixedContentIsStableOverLoadAndSave) {
    // The cases put text before, between and after children, with blanks and line ends that an
    // indenting writer could easily change or add to.
    const char* documents[] = {
        "<users>note<user><name>a</name></user></users>",
        "<users>  two words \n<user>x<name>a</name><right>1</right></user><user/></users>",
        "<a>line\n<b/></a>",
        "<a>line\r\n\t<b/>\n  <c>deep<d>e</d></c>\n</a>",
        "<a>before<b/>after</a>",
    };
    for (const char* document : documents) {
        auto first = sfl_xml_parse(document);
        ASSERT_TRUE(first) << document;
        // The first save is the reference, not the source document: text around a child is joined
        // on reading, so the source's own layout cannot be expected back.
        std::string saved = sfl_xml_text(*first);
        auto second = sfl_xml_parse(saved);
        ASSERT_TRUE(second) << saved;
        EXPECT_EQ(second->text, first->text) << document;
        ASSERT_EQ(second->children.size(), first->children.size());
        // Compares the direct children only; deeper levels are covered by the comparison of the
        // saved bytes below.
        for (std::size_t i = 0; i < first->children.size(); ++i)
            EXPECT_EQ(second->children[i].text, first->children[i].text) << document;
        std::string again = saved;
        // Several rounds show up blanks that would grow a little with every load and save.
        for (int cycle = 0; cycle < 3; ++cycle) again = sfl_xml_text(*sfl_xml_parse(again));
        EXPECT_EQ(again, saved) << document;
    }
    // The texts on both sides of a child become one, and where the child stood between them is not
    // kept.
    EXPECT_EQ(sfl_xml_parse("<a>before<b/>after</a>")->text, "beforeafter");
}

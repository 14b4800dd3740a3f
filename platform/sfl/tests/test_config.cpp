/*
 * Tests loading and saving configuration files through symbol tables. Each test works in its own
 * TempDir, writes a file as literal text, and compares either the table's entries or the saved
 * file's exact bytes. A key below a section is stored as "section:key", and saving turns that name
 * back into a section header and a key line. Tables come from sfl_symtab_new and are deleted by
 * the test that made them.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/sfl/sfl_config.h"
#include "platform/sfl/sfl_file.h"
#include "test_helpers.h"

using sfl_test::TempDir;
using sfl_test::write_file;

TEST(SflConfig, LoadsSectionsKeysQuotesAndComments) {
    TempDir dir;
    // The text mixes the forms the loader has to cope with: comments, a key above the first
    // section, blanks around a value, a CRLF line end, quotes, a line without '=' and an empty
    // value.
    write_file(dir.file("nvsock.cfg"),
               "; kit settings\n"
               "# second comment\n"
               "toplevel = 1\n"
               "[server]\n"
               "  portbase = 5000  \r\n"
               "webpages=\"  padded  \"\n"
               "defaults=extra.cfg\n"
               "not an entry\n"
               "[ftp]\n"
               "root=/srv/ftp\n"
               "; comment inside\n"
               "enabled=\n");
    sfl_symtab* table = sfl_symtab_new();
    ASSERT_TRUE(sfl_config_file_load(table, dir.file("nvsock.cfg")));
    EXPECT_EQ(sfl_symtab_value(table, "toplevel"), "1");
    EXPECT_EQ(sfl_symtab_value(table, "server:portbase"), "5000");
    EXPECT_EQ(sfl_symtab_value(table, "server:webpages"), "  padded  ");
    EXPECT_EQ(sfl_symtab_value(table, "ftp:root"), "/srv/ftp");
    // The entry has to be looked up first: an empty value and a missing key are different things.
    // The default "x" below then shows that a present but empty value is not replaced by the
    // default.
    ASSERT_NE(sfl_symtab_find(table, "ftp:enabled"), nullptr);
    EXPECT_EQ(sfl_symtab_value(table, "ftp:enabled", "x"), "");
    // toplevel, three keys of server and two of ftp make 6; the line without '=' adds none.
    EXPECT_EQ(sfl_symtab_size(table), 6u);

    // A second file goes into the same table and wins where both have a key.
    write_file(dir.file("extra.cfg"), "[server]\nportbase=7000\nrecover=1\n");
    ASSERT_TRUE(sfl_config_file_load(table, dir.file("extra.cfg")));
    EXPECT_EQ(sfl_symtab_value(table, "server:portbase"), "7000");
    EXPECT_EQ(sfl_symtab_value(table, "server:recover"), "1");

    EXPECT_FALSE(sfl_config_file_load(table, dir.file("missing.cfg")));
    // The second file replaced portbase and added recover, so 6 became 7, and the failed load left
    // the table's size alone.
    EXPECT_EQ(sfl_symtab_size(table), 7u);
    sfl_symtab_delete(table);
}

TEST(SflConfig, SaveKeepsLeadingCommentsAndRoundTrips) {
    TempDir dir;
    std::string path = dir.file("nvsock.ini");
    write_file(path,
               "; Norvia settings\n"
               ";   edited by hand\n"
               "\n"
               "# last comment line\n"
               "[variant]\n"
               "oem=1\n"
               "; a comment that is not leading\n");
    sfl_symtab* table = sfl_symtab_new();
    ASSERT_TRUE(sfl_config_file_load(table, path));
    // These entries cover a new section, a new key for a section already loaded, and values whose
    // outer blanks or quotes would be lost if written bare.
    sfl_symtab_put(table, "admin:pbx_code", "abcdefgh");
    sfl_symtab_put(table, "variant:lng", "en");
    sfl_symtab_put(table, "ui:label", " blank around ");
    sfl_symtab_put(table, "ui:quoted", "\"q\"");
    ASSERT_TRUE(sfl_config_file_save(table, path));

    auto saved = sfl_file_read_all(path);
    ASSERT_TRUE(saved);
    // The new lng joins oem under [variant] although admin was put before it, and sections follow
    // in order of first entry. The comment below oem is not kept. A value that has quotes of its
    // own gets an extra outer pair, so loading strips only that pair.
    EXPECT_EQ(*saved,
              "; Norvia settings\n"
              ";   edited by hand\n"
              "\n"
              "# last comment line\n"
              "\n"
              "[variant]\n"
              "oem=1\n"
              "lng=en\n"
              "\n"
              "[admin]\n"
              "pbx_code=abcdefgh\n"
              "\n"
              "[ui]\n"
              "label=\" blank around \"\n"
              "quoted=\"\"q\"\"\n");

    sfl_symtab* again = sfl_symtab_new();
    ASSERT_TRUE(sfl_config_file_load(again, path));
    // Comparing by name with "<absent>" as the default makes a lost entry fail even where its
    // value is empty; the size check after it catches extra entries.
    sfl_symtab_each(table, [&](const sfl_symbol& symbol) {
        EXPECT_EQ(sfl_symtab_value(again, symbol.name, "<absent>"), symbol.value) << symbol.name;
        return true;
    });
    EXPECT_EQ(sfl_symtab_size(again), sfl_symtab_size(table));
    // Saving again keeps the comment block once, not twice.
    ASSERT_TRUE(sfl_config_file_save(again, path));
    EXPECT_EQ(*sfl_file_read_all(path), *saved);
    sfl_symtab_delete(table);
    sfl_symtab_delete(again);
}

TEST(SflConfig, FailedSaveLeavesOldFileWhole) {
    TempDir dir;
    std::string path = dir.file("nvsock.ini");
    write_file(path, "[a]\nb=c\n");
    sfl_symtab* table = sfl_symtab_new();
    // A value with a line break does not fit on one key line, so the save must fail, name the
    // entry in the error and leave the old file's bytes alone.
    sfl_symtab_put(table, "a:b", "line\nbreak");
    std::string error;
    EXPECT_FALSE(sfl_config_file_save(table, path, &error));
    EXPECT_NE(error.find("a:b"), std::string::npos);
    EXPECT_EQ(*sfl_file_read_all(path), "[a]\nb=c\n");
    // A folder that does not exist: nothing written, clear error.
    sfl_symtab_put(table, "a:b", "fine");
    EXPECT_FALSE(sfl_config_file_save(table, dir.file("no/such/file.ini"), &error));
    EXPECT_FALSE(error.empty());
    // A new file is created.
    EXPECT_TRUE(sfl_config_file_save(table, dir.file("new.ini")));
    EXPECT_EQ(*sfl_file_read_all(dir.file("new.ini")), "[a]\nb=fine\n");
    sfl_symtab_delete(table);
}

// Names that would load back as other entries are refused, the file untouched.
TEST(SflConfig, NamesTheFileFormCannotHoldAreRefused) {
    TempDir dir;
    std::string path = dir.file("nvsock.cfg");
    write_file(path, "[server]\nportbase=5000\n");
    // Each name would change meaning as file text. "pb=1:portbase=1" reads as key pb, ";note=1" as
    // a comment, and " key" loses its blank; a ']' inside a section name disturbs the header.
    for (const char* name :
         {"sec:pb=1:portbase", "sec:;note", "sec]x:key", "sec: key", "[x]:key"}) {
        sfl_symtab* table = sfl_symtab_new();
        // A valid entry goes in first, to show that one bad name refuses the whole save.
        sfl_symtab_put(table, "server:portbase", "5000");
        sfl_symtab_put(table, name, "1");
        std::string error;
        EXPECT_FALSE(sfl_config_file_save(table, path, &error)) << name;
        EXPECT_FALSE(error.empty()) << name;
        EXPECT_EQ(*sfl_file_read_all(path), "[server]\nportbase=5000\n") << name;
        sfl_symtab_delete(table);
    }
    // A loaded file with a colon in a key below a section still saves and loads the same.
    write_file(path, "[a]\nb:c=1\n");
    sfl_symtab* table = sfl_symtab_new();
    ASSERT_TRUE(sfl_config_file_load(table, path));
    EXPECT_TRUE(sfl_config_file_save(table, path));
    EXPECT_EQ(*sfl_file_read_all(path), "[a]\nb:c=1\n");
    sfl_symtab_delete(table);
}

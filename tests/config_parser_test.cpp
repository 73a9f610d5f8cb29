/*
 * config_parser_test.cpp - unit tests of the stand-in host's configuration file parser.
 */
#include "config_parser.h"
#include "quobbleton.h"

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

using minihost::config_free;
using minihost::config_parse;

/* Texts that would be ambiguous in the rendering are quoted, so every tree has one spelling. */
std::string show(const char *text) {
    // The result is meant to be unambiguous: an empty text shows as "" and a text holding a
    // separator, quote or backslash is wrapped in quotes, so the name "a b" cannot be mistaken for
    // the name a with more behind it.
    std::string plain(text);
    bool quote = plain.empty() || plain.find_first_of("\"\\{};=@ ") != std::string::npos;
    std::string out;
    // The loop variable must be unsigned: with a signed char, byte 0x80 would be negative, take
    // the branch for control bytes anyway and print as \xffffff80 instead of \x80.
    for (unsigned char c : plain) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            // Four characters and the terminator need five bytes, so a byte's two hex digits
            // always fit.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
            // Control and high bytes are not in the set searched above, so quoting is forced here.
            // A real byte 0x80 then shows as "\x80", while the four typed characters \x80 show as
            // "\\x80".
            quote = true;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (quote) {
        out.insert(out.begin(), '"');
        out += '"';
    }
    return out;
}

/* Renders entries as name[=value]@line[{children}]; and checks the back links on the way.
 * Iterative over siblings; recursion depth is bounded by the parser's nesting cap. */
std::string render(const ConfigFile *file, const ConfigEntry *entry, const ConfigEntry *parent) {
    // The caller passes the parent it expects, null at the top level, and the recursion passes the
    // current entry for its children. The checks are EXPECT, not ASSERT, because a fatal gtest
    // assertion can only be used in a function returning void.
    std::string out;
    for (; entry != nullptr; entry = entry->next) {
        EXPECT_EQ(entry->file, file);
        EXPECT_EQ(entry->parent, parent);
        out += show(entry->name);
        // A null value and an empty one differ: a; gives a@1; while a ""; gives a=""@1;.
        if (entry->value != nullptr) {
            out += '=';
            out += show(entry->value);
        }
        out += '@';
        out += std::to_string(entry->line);
        // An empty block leaves children null, so a { }; renders just like a; and the tree does
        // not tell them apart.
        if (entry->children != nullptr) {
            out += '{';
            out += render(file, entry->children, entry);
            out += '}';
        }
        out += ";";
    }
    return out;
}

// Repeats any piece of text, so the same helper builds opening braces, closing braces and long
// runs of plain statements.
std::string nested(int levels, const std::string &open) {
    std::string text;
    for (int i = 0; i < levels; ++i) {
        text += open;
    }
    return text;
}

// Both members are std::string so that cases can be put together with nested(); tree is the text
// render() must give.
struct GoodCase {
    std::string text;
    std::string tree;
};

TEST(ConfigParser, ParsesTrees) {
    const GoodCase cases[] = {
        {"", ""},
        {" \t\r\n# only a comment\n", ""},
        {"set {\n"
         "    cloak-keys {\n"
         "        \"Tq8Lw3Zb5Nc1Xy4Pv\";\n"
         "        \"aB3dE6gH9jK2mN\";\n"
         "        \"Zz9Yy8Xx7Ww6\";\n"
         "    };\n"
         "    cloak-method ip;\n"
         "    cloak-prefix \"hidden\";\n"
         "};\n",
         "set@1{cloak-keys@2{Tq8Lw3Zb5Nc1Xy4Pv@3;aB3dE6gH9jK2mN@4;Zz9Yy8Xx7Ww6@5;};"
         "cloak-method=ip@7;cloak-prefix=hidden@8;};"},
        {"a;", "a@1;"},
        {"a b;\nc d;", "a=b@1;c=d@2;"},
        {"listen 1.2.3.4 { port 6667; };", "listen=1.2.3.4@1{port=6667@1;};"},
        {"a{b;c d;};e\"f\";", "a@1{b@1;c=d@1;};e=f@1;"},
        {"a { } ;", "a@1;"},
        {R"("x\"y" "p\\q";)", R"("x\"y"="p\\q"@1;)"},
        {R"("a\tb\n";)", R"("a\\tb\\n"@1;)"},
        {R"("" "";)", R"(""=""@1;)"},
        {R"("" { "" x; };)", R"(""@1{""=x@1;};)"},
        {"# hash\na; // slashes\nb /* block\n still */ c;", "a@2;b=c@3;"},
        {"/*/ a; */ b;/**/c;", "b@1;c@1;"},
        {"url http://x#y//z/*w;", "url=http://x#y//z/*w@1;"},
        {"/ /a;", "/=/a@1;"},
        {"a \"x\ny\";\nb;", "a=\"x\\x0ay\"@1;b@3;"},
        {"a \"x\\\ny\"; b;", "a=\"x\\\\\\x0ay\"@1;b@2;"},
        {"\n\n\"multi\nline\" v;", "\"multi\\x0aline\"=v@3;"},
        {"a;\r\nb;", "a@1;b@2;"},
        {"\xff\xfe \x80;", "\"\\xff\\xfe\"=\"\\x80\"@1;"},
        {nested(32, "a{") + nested(32, "};"), nested(31, "a@1{") + "a@1;" + nested(31, "};")},
        {"\xef\xbb\xbfset { a; };", "set@1{a@1;};"},
        {"\xef\xbb\xbf", ""},
    };
    for (const GoodCase &c : cases) {
        // Starting from a non-empty text shows that a successful parse clears the error.
        std::string error = "stale";
        ConfigFile *file = config_parse("t.conf", c.text, &error);
        // This one is fatal because the lines below dereference the result.
        ASSERT_NE(file, nullptr) << c.text << "\n" << error;
        EXPECT_EQ(error, "");
        EXPECT_STREQ(file->filename, "t.conf");
        EXPECT_EQ(file->next, nullptr);
        EXPECT_EQ(render(file, file->entries, nullptr), c.tree) << c.text;
        config_free(file);
    }
}

// The error is compared whole, as file:line:column: message, with lines and columns counted from
// 1.
struct BadCase {
    std::string text;
    std::string error;
};

TEST(ConfigParser, ReportsErrors) {
    // An unterminated string or comment is reported where it opens. A missing "}" is reported at
    // the innermost block still open: once the inner block is closed, the position moves from 2:4
    // back to 1:3. A missing ";" at the end of the file is reported right after the last token, so
    // "a b\n\n" gives 1:4. Texts with a NUL need an explicit length, and the NUL wins even over an
    // earlier stray "}". In a run of "a{" the 33rd brace is byte 66, hence 1:66.
    const BadCase cases[] = {
        {"a \"b", "t.conf:1:3: unterminated string"},
        {"a;\n\"b\nc", "t.conf:2:1: unterminated string"},
        {R"("a\")", "t.conf:1:1: unterminated string"},
        {"\"a\\", "t.conf:1:1: unterminated string"},
        {"a; /* x\n*", "t.conf:1:4: unterminated comment"},
        {"a {\n b;\n", "t.conf:1:3: unexpected end of file, expecting \"}\""},
        {"a {\n b {\n c;\n", "t.conf:2:4: unexpected end of file, expecting \"}\""},
        {"a {\n b {\n c;\n };\n", "t.conf:1:3: unexpected end of file, expecting \"}\""},
        {"a", "t.conf:1:2: unexpected end of file, expecting \";\""},
        {"a b\n\n", "t.conf:1:4: unexpected end of file, expecting \";\""},
        {"a \"b\nc\"\n", "t.conf:2:3: unexpected end of file, expecting \";\""},
        {"a {\n b;\n}\n", "t.conf:3:2: unexpected end of file, expecting \";\""},
        {"}", "t.conf:1:1: unexpected \"}\""},
        {"a;\n};", "t.conf:2:1: unexpected \"}\""},
        {";", "t.conf:1:1: unexpected \";\""},
        {"{", "t.conf:1:1: unexpected \"{\""},
        {"a { ; };", "t.conf:1:5: unexpected \";\""},
        {"a b c;", "t.conf:1:5: unexpected word, expecting \";\" or \"{\""},
        {"a b }", "t.conf:1:5: unexpected \"}\", expecting \";\" or \"{\""},
        {"a {\n b\n};", "t.conf:3:1: unexpected \"}\", expecting \";\" or \"{\""},
        {"a { b; } c;", "t.conf:1:10: unexpected word, expecting \";\""},
        {"a {}\n{", "t.conf:2:1: unexpected \"{\", expecting \";\""},
        {"a b \"c\\\"d\x01\";", "t.conf:1:5: unexpected quoted text, expecting \";\" or \"{\""},
        {"a b " + std::string(41, 'x'), "t.conf:1:5: unexpected word, expecting \";\" or \"{\""},
        {std::string("a;\nb\0;", 6), "t.conf:2:2: NUL byte in file"},
        {std::string("# \0", 3), "t.conf:1:3: NUL byte in file"},
        {std::string("}\n\0", 3), "t.conf:2:1: NUL byte in file"},
        {nested(32, "a{") + "\nb{", "t.conf:2:2: blocks nested too deep"},
        {nested(10000, "a{"), "t.conf:1:66: blocks nested too deep"},
        {nested(10000, "{"), "t.conf:1:1: unexpected \"{\""},
        /* columns count bytes after a byte-order mark, which is skipped */
        {"\xef\xbb\xbf"
         "a b c;",
         "t.conf:1:5: unexpected word, expecting \";\" or \"{\""},
        /* a mark anywhere else is an ordinary word */
        {"a;\xef\xbb\xbf", "t.conf:1:6: unexpected end of file, expecting \";\""},
    };
    for (const BadCase &c : cases) {
        std::string error;
        EXPECT_EQ(config_parse("t.conf", c.text, &error), nullptr) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

/* Every shape of a keys block gone wrong: the error names tokens by kind, so no part of a
 * key shows, whether the key is quoted or a bare word. */
TEST(ConfigParser, NeverShowsATokenText) {
    const std::string key = "Sq4Vb8Nm2Lk6Jh0Gf3Dd";
    // The key appears quoted, bare, extended by more letters and cut off by the end of the text,
    // each time in a place the parser must refuse.
    const std::string texts[] = {
        "set { cloak-keys { \"K1x\"; \"" + key + "\" \"" + key + "x\" \"K4\"; }; };",
        "set { cloak-keys { \"K1x\"; " + key + " " + key + "y z; }; };",
        "set { cloak-keys { \"" + key + "\" } ; };",
        "set { cloak-keys { \"" + key + "\"; } \"" + key + "\"; };",
        "set { cloak-keys { \"" + key + "\";\n",
        "set { cloak-keys { \"" + key + "\n",
        "set { cloak-keys { " + key,
        "set { cloak-keys \"" + key + "\" \"" + key + "\"; };",
        "set { cloak-keys { \"a\"; }; } \"" + key + "\";",
    };
    /* A failure message shows the error with the key, and what is left of a cut one, hidden. */
    const auto hidden = [&key](std::string error) {
        // The whole key goes first. Replacing its first four characters first would break the
        // match and leave the other sixteen in the message.
        for (const std::string &part : {key, key.substr(0, 4)}) {
            // The search resumes at the replacement, which ends because <key> contains neither
            // searched text.
            for (size_t at = error.find(part); at != std::string::npos; at = error.find(part, at))
                error.replace(at, part.size(), "<key>");
        }
        return error;
    };
    // Failures name the case by its index, since printing the text would show the key.
    for (size_t n = 0; n < std::size(texts); ++n) {
        std::string error;
        EXPECT_EQ(config_parse("t.conf", texts[n], &error), nullptr) << "case " << n;
        // Searching for the first four characters also catches a key that was shortened in the
        // message.
        EXPECT_EQ(error.find(key.substr(0, 4)), std::string::npos)
            << "case " << n << ": " << hidden(error);
        // rfind with position 0 tests for a prefix. It also rules out an empty error, which would
        // pass the search above.
        EXPECT_EQ(error.rfind("t.conf:", 0), 0u) << "case " << n << ": " << hidden(error);
    }
}

TEST(ConfigParser, RecordsQuotedNames) {
    // The null third argument shows that a caller may decline the error text.
    ConfigFile *file = config_parse("t.conf", "a; \"b\"; \"\" x;", nullptr);
    ASSERT_NE(file, nullptr);
    const ConfigEntry *a = file->entries;
    ASSERT_TRUE(a && a->next && a->next->next);
    // The rendering cannot show this flag, because show() quotes by content: a quoted "b" prints
    // as plain b.
    EXPECT_EQ(a->name_quoted, 0);
    EXPECT_EQ(a->next->name_quoted, 1);
    EXPECT_EQ(a->next->next->name_quoted, 1);
    config_free(file);
}

TEST(ConfigParser, SurvivesArbitraryBytes) {
    /* Skewed towards the bytes the grammar cares about so that deep paths are reached. */
    const std::string alphabet = std::string("{};\"\\#/* \n\0ab", 14) + "\xff";
    // A fixed seed makes the run repeatable, as the standard fixes the output sequence of mt19937.
    std::mt19937 random(12345);
    for (int round = 0; round < 4000; ++round) {
        // Lengths run from 0 to 199, so the empty text can occur too.
        std::string text(random() % 200, ' ');
        for (char &c : text) {
            c = alphabet[random() % alphabet.size()];
        }
        std::string error;
        ConfigFile *file = config_parse("r", text, &error);
        if (file != nullptr) {
            EXPECT_EQ(error, "");
            // The returned text is dropped; the call is made for the back link checks and to walk
            // the whole tree.
            render(file, file->entries, nullptr);
        } else {
            EXPECT_EQ(error.rfind("r:", 0), 0U) << error;
        }
        // Reached after a failed parse as well, so config_free must accept null.
        config_free(file);
    }

    // The 200000 siblings catch code that recurses along the sibling list, where stack use would
    // grow with the file's length. The tail then goes to the full 32 levels, and each "d;};" adds
    // an entry before closing a block, so the outer blocks hold both a c and a d.
    std::string many = nested(200000, "a b;\n") + nested(32, "c{") + nested(32, "d;};");
    ConfigFile *file = config_parse("big", many, nullptr);
    ASSERT_NE(file, nullptr);
    config_free(file);
}

} // namespace

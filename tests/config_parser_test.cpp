// config_parser_test.cpp - unit tests of the stand-in host's configuration file parser.
#include "config_parser.h"
#include "quobbleton.h"

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

using minihost::config_free;
using minihost::config_load;
using minihost::config_parse;

// Texts that would be ambiguous in the rendering are quoted, so every tree has one spelling.
std::string show(const char *text) {
    std::string plain(text);
    bool quote = plain.empty() || plain.find_first_of("\"\\{};=@ ") != std::string::npos;
    std::string out;
    for (unsigned char c : plain) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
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

// Renders entries as name[=value]@line[{children}]; and checks the back links on the way.
// Iterative over siblings; recursion depth is bounded by the parser's nesting cap.
std::string render(const ConfigFile *file, const ConfigEntry *entry, const ConfigEntry *parent) {
    std::string out;
    for (; entry != nullptr; entry = entry->next) {
        EXPECT_EQ(entry->file, file);
        EXPECT_EQ(entry->parent, parent);
        out += show(entry->name);
        if (entry->value != nullptr) {
            out += '=';
            out += show(entry->value);
        }
        out += '@';
        out += std::to_string(entry->line);
        if (entry->children != nullptr) {
            out += '{';
            out += render(file, entry->children, entry);
            out += '}';
        }
        out += ";";
    }
    return out;
}

std::string nested(int levels, const std::string &open) {
    std::string text;
    for (int i = 0; i < levels; ++i) {
        text += open;
    }
    return text;
}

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
    };
    for (const GoodCase &c : cases) {
        std::string error = "stale";
        ConfigFile *file = config_parse("t.conf", c.text, &error);
        ASSERT_NE(file, nullptr) << c.text << "\n" << error;
        EXPECT_EQ(error, "");
        EXPECT_STREQ(file->filename, "t.conf");
        EXPECT_EQ(file->next, nullptr);
        EXPECT_EQ(render(file, file->entries, nullptr), c.tree) << c.text;
        config_free(file);
    }
}

struct BadCase {
    std::string text;
    std::string error;
};

TEST(ConfigParser, ReportsErrors) {
    const BadCase cases[] = {
        {"a \"b", "t.conf:1: unterminated string"},
        {"a;\n\"b\nc", "t.conf:2: unterminated string"},
        {R"("a\")", "t.conf:1: unterminated string"},
        {"\"a\\", "t.conf:1: unterminated string"},
        {"a; /* x\n*", "t.conf:1: unterminated comment"},
        {"a {\n b;\n", "t.conf:1: unexpected end of file, expecting \"}\""},
        {"a {\n b {\n c;\n", "t.conf:2: unexpected end of file, expecting \"}\""},
        {"a {\n b {\n c;\n };\n", "t.conf:1: unexpected end of file, expecting \"}\""},
        {"a", "t.conf:1: unexpected end of file, expecting \";\""},
        {"a b\n\n", "t.conf:1: unexpected end of file, expecting \";\""},
        {"a \"b\nc\"\n", "t.conf:2: unexpected end of file, expecting \";\""},
        {"a {\n b;\n}\n", "t.conf:3: unexpected end of file, expecting \";\""},
        {"}", "t.conf:1: unexpected \"}\""},
        {"a;\n};", "t.conf:2: unexpected \"}\""},
        {";", "t.conf:1: unexpected \";\""},
        {"{", "t.conf:1: unexpected \"{\""},
        {"a { ; };", "t.conf:1: unexpected \";\""},
        {"a b c;", "t.conf:1: unexpected \"c\", expecting \";\" or \"{\""},
        {"a b }", "t.conf:1: unexpected \"}\", expecting \";\" or \"{\""},
        {"a {\n b\n};", "t.conf:3: unexpected \"}\", expecting \";\" or \"{\""},
        {"a { b; } c;", "t.conf:1: unexpected \"c\", expecting \";\""},
        {"a {}\n{", "t.conf:2: unexpected \"{\", expecting \";\""},
        {"a b \"c\\\"d\x01\";", "t.conf:1: unexpected \"c\\\"d\\x01\", expecting \";\" or \"{\""},
        {"a b " + std::string(41, 'x'),
         "t.conf:1: unexpected \"" + std::string(40, 'x') + "...\", expecting \";\" or \"{\""},
        {std::string("a;\nb\0;", 6), "t.conf:2: NUL byte in file"},
        {std::string("# \0", 3), "t.conf:1: NUL byte in file"},
        {std::string("}\n\0", 3), "t.conf:2: NUL byte in file"},
        {nested(32, "a{") + "\nb{", "t.conf:2: blocks nested too deep"},
        {nested(10000, "a{"), "t.conf:1: blocks nested too deep"},
        {nested(10000, "{"), "t.conf:1: unexpected \"{\""},
    };
    for (const BadCase &c : cases) {
        std::string error;
        EXPECT_EQ(config_parse("t.conf", c.text, &error), nullptr) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(ConfigParser, LoadsFiles) {
    std::string error;
    EXPECT_EQ(config_load("/nonexistent/x.conf", &error), nullptr);
    EXPECT_EQ(error, "/nonexistent/x.conf: cannot read: No such file or directory");
    EXPECT_EQ(config_load("/", &error), nullptr);
    EXPECT_EQ(error, "/: cannot read: Is a directory");

    std::string path = ::testing::TempDir() + "config_parser_test.conf";
    std::FILE *out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("a {\n b c;\n};\n", out);
    std::fclose(out);
    ConfigFile *file = config_load(path, &error);
    std::remove(path.c_str());
    ASSERT_NE(file, nullptr) << error;
    EXPECT_STREQ(file->filename, path.c_str());
    EXPECT_EQ(render(file, file->entries, nullptr), "a@1{b=c@2;};");
    config_free(file);
    config_free(nullptr);
}

TEST(ConfigParser, SurvivesArbitraryBytes) {
    // Skewed towards the bytes the grammar cares about so that deep paths are reached.
    const std::string alphabet = std::string("{};\"\\#/* \n\0ab", 14) + "\xff";
    std::mt19937 random(12345);
    for (int round = 0; round < 4000; ++round) {
        std::string text(random() % 200, ' ');
        for (char &c : text) {
            c = alphabet[random() % alphabet.size()];
        }
        std::string error;
        ConfigFile *file = config_parse("r", text, &error);
        if (file != nullptr) {
            EXPECT_EQ(error, "");
            render(file, file->entries, nullptr);
        } else {
            EXPECT_EQ(error.rfind("r:", 0), 0U) << error;
        }
        config_free(file);
    }

    std::string many = nested(200000, "a b;\n") + nested(32, "c{") + nested(32, "d;};");
    ConfigFile *file = config_parse("big", many, nullptr);
    ASSERT_NE(file, nullptr);
    config_free(file);
}

} // namespace

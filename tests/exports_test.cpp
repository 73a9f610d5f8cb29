/*
 * exports_test.cpp - the built module as a file: its dynamic symbols and
 * dependencies read straight from the ELF image, and its descriptor records
 * read from the loaded module.
 */
#include <elf.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "module_fixture.h"

namespace {

/* Only what the checks need: the dynamic symbol table and the dynamic
 * section, each with the string table its sh_link names. Every offset is
 * bounds-checked, so a malformed image fails the test instead of crashing. */
class ElfImage {
  public:
    explicit ElfImage(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        Elf64_Ehdr eh;
        if (!read(0, &eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
            eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(Elf64_Shdr)) {
            error_ = "not an ELF64 image: " + path;
            return;
        }
        for (unsigned i = 0; i < eh.e_shnum; i++) {
            Elf64_Shdr sh;
            if (!read(eh.e_shoff + i * sizeof sh, &sh)) {
                error_ = "section header out of the file";
                return;
            }
            sections_.push_back(sh);
        }
        ok_ = true;
    }

    bool ok() const { return ok_; }
    const std::string &error() const { return error_; }

    struct Symbol {
        std::string name;
        unsigned char bind;
        unsigned char type;
        Elf64_Section shndx;
        Elf64_Xword size;
    };

    std::vector<Symbol> dynamic_symbols() const {
        std::vector<Symbol> out;
        const Elf64_Shdr *sh = section(SHT_DYNSYM);
        if (!sh)
            return out;
        for (Elf64_Xword off = 0; off + sizeof(Elf64_Sym) <= sh->sh_size;
             off += sizeof(Elf64_Sym)) {
            Elf64_Sym s;
            if (!read(sh->sh_offset + off, &s))
                break;
            out.push_back(
                {text(sh->sh_link, s.st_name), static_cast<unsigned char>(ELF64_ST_BIND(s.st_info)),
                 static_cast<unsigned char>(ELF64_ST_TYPE(s.st_info)), s.st_shndx, s.st_size});
        }
        return out;
    }

    std::vector<Elf64_Dyn> dynamic_entries() const {
        std::vector<Elf64_Dyn> out;
        const Elf64_Shdr *sh = section(SHT_DYNAMIC);
        if (!sh)
            return out;
        for (Elf64_Xword off = 0; off + sizeof(Elf64_Dyn) <= sh->sh_size;
             off += sizeof(Elf64_Dyn)) {
            Elf64_Dyn d;
            if (!read(sh->sh_offset + off, &d) || d.d_tag == DT_NULL)
                break;
            out.push_back(d);
        }
        return out;
    }

    /* A text from the string table of the dynamic section. */
    std::string dynamic_text(Elf64_Xword offset) const {
        const Elf64_Shdr *sh = section(SHT_DYNAMIC);
        return sh ? text(sh->sh_link, offset) : std::string();
    }

  private:
    template <typename T> bool read(Elf64_Off offset, T *out) const {
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T))
            return false;
        std::memcpy(out, bytes_.data() + offset, sizeof(T));
        return true;
    }

    const Elf64_Shdr *section(Elf64_Word type) const {
        for (const auto &sh : sections_)
            if (sh.sh_type == type)
                return &sh;
        return nullptr;
    }

    std::string text(Elf64_Word strtab, Elf64_Xword offset) const {
        if (strtab >= sections_.size())
            return {};
        const Elf64_Shdr &sh = sections_[strtab];
        if (sh.sh_offset > bytes_.size() || sh.sh_size > bytes_.size() - sh.sh_offset ||
            offset >= sh.sh_size)
            return {};
        const char *start = bytes_.data() + sh.sh_offset + offset;
        return std::string(start, strnlen(start, sh.sh_size - offset));
    }

    std::vector<char> bytes_;
    std::vector<Elf64_Shdr> sections_;
    bool ok_ = false;
    std::string error_;
};

/* The names between "global:" and "local:" of the version script, with
 * comments taken out. */
std::set<std::string> version_script_globals(const std::string &path) {
    std::ifstream in(path);
    std::string map((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto open = map.find("/*"); open != std::string::npos; open = map.find("/*")) {
        const auto close = map.find("*/", open + 2);
        map.erase(open, close == std::string::npos ? std::string::npos : close + 2 - open);
    }
    std::set<std::string> names;
    const auto begin = map.find("global:");
    const auto end = map.find("local:");
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return names;
    std::string name;
    for (char c : map.substr(begin + 7, end - begin - 7)) {
        if (c == ';' || std::isspace(static_cast<unsigned char>(c))) {
            if (!name.empty())
                names.insert(name);
            name.clear();
        } else {
            name += c;
        }
    }
    if (!name.empty())
        names.insert(name);
    return names;
}

class ModuleImage : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(image_.ok()) << image_.error(); }

    ElfImage image_{CLOAK_MODULE_PATH};
};

TEST_F(ModuleImage, DefinesExactlyTheVersionScriptNames) {
    const std::set<std::string> expected = version_script_globals(CLOAK_EXPORT_MAP);
    ASSERT_FALSE(expected.empty()) << "no names read from " << CLOAK_EXPORT_MAP;
    ASSERT_TRUE(expected.count("Mod_Test")) << "version script misread";

    std::set<std::string> exported;
    for (const auto &s : image_.dynamic_symbols())
        if (s.bind != STB_LOCAL && s.shndx != SHN_UNDEF)
            exported.insert(s.name);
    EXPECT_EQ(exported, expected);
}

TEST_F(ModuleImage, NeedsOnlyTheCLibrary) {
#ifdef CLOAK_SANITIZED_BUILD
    GTEST_SKIP() << "sanitizer run-time libraries are needed in this build";
#endif
    std::set<std::string> needed;
    for (const auto &d : image_.dynamic_entries())
        if (d.d_tag == DT_NEEDED)
            needed.insert(image_.dynamic_text(d.d_un.d_val));
    EXPECT_EQ(needed, std::set<std::string>{"libc.so.6"});
}

/* Either would pin the object in memory past dlclose, so a reload would
 * keep the old static state. */
TEST_F(ModuleImage, NothingKeepsTheModuleLoadedAfterClose) {
    const auto dynamic = image_.dynamic_entries();
    ASSERT_FALSE(dynamic.empty());
    for (const auto &d : dynamic) {
        if (d.d_tag == DT_FLAGS_1) {
            EXPECT_EQ(d.d_un.d_val & DF_1_NODELETE, 0u) << "DF_1_NODELETE is set";
        }
    }
    for (const auto &s : image_.dynamic_symbols())
        EXPECT_NE(s.bind, STB_GNU_UNIQUE) << s.name << " has a unique binding";
}

TEST_F(ModuleImage, VersionTextHasItsDeclaredSize) {
#if defined(CLOAK_SANITIZED_BUILD) && defined(__clang__)
    GTEST_SKIP() << "clang's AddressSanitizer pads global objects with red zones";
#endif
    bool found = false;
    for (const auto &s : image_.dynamic_symbols()) {
        if (s.name != "Mod_Version" || s.shndx == SHN_UNDEF)
            continue;
        found = true;
        EXPECT_EQ(s.type, STT_OBJECT);
        EXPECT_EQ(s.size, 29u);
    }
    EXPECT_TRUE(found) << "Mod_Version is not defined";
}

using LoadedDescriptors = cloak_test::ModuleTest;

TEST_F(LoadedDescriptors, VersionTextNamesTheHostVersion) {
    const char *version = sym<const char *>("Mod_Version");
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, "Quobbleton-6.0.4.1/SSL/NOCHF");
}

TEST_F(LoadedDescriptors, HeaderTexts) {
    const auto *h = sym<const ModuleHeader *>("Mod_Header");
    ASSERT_NE(h, nullptr);
    const char *texts[] = {h->name, h->version, h->description, h->author, h->modversion};
    const char *expected[] = {"cloak_md5", "1.0", "Old cloaking module (MD5)", "Quobbleton Team",
                              "quobbleton-6"};
    for (std::size_t i = 0; i < std::size(expected); i++) {
        ASSERT_NE(texts[i], nullptr) << "field " << i;
        EXPECT_STREQ(texts[i], expected[i]) << "field " << i;
    }
}

/* The module is built by the compiler that builds this test. */
TEST_F(LoadedDescriptors, CompilerVersionOfTheBuildingCompiler) {
    const auto *v = sym<const int32_t *>("compiler_version");
    ASSERT_NE(v, nullptr);
#if defined(__clang__)
    EXPECT_EQ(*v, __clang_major__ * 65536 + __clang_minor__ * 256 + __clang_patchlevel__);
#elif defined(__GNUC__)
    EXPECT_EQ(*v, __GNUC__ * 65536 + __GNUC_MINOR__ * 256 + __GNUC_PATCHLEVEL__);
#if __GNUC__ == 12 && __GNUC_MINOR__ == 2 && __GNUC_PATCHLEVEL__ == 0
    EXPECT_EQ(*v, 786944);
#endif
#endif
}

} // namespace

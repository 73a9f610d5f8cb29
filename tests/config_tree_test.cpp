/*
 * config_tree_test.cpp - the daemon's real configuration through the real
 * loading path: small fixture trees of files with includes read by
 * config_read, tested by the host with cloak_md5 loaded; and what the host
 * then does with the daemon's own set directives, typos and its own
 * cloak-prefix. Each case checks the reports the host recorded: kind, file,
 * line and text.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "config_tree.h"
#include "module_fixture.h"
#include "nearest_name.h"
#include "unclaimed_directives.h"

namespace {

namespace fs = std::filesystem;
using minihost::ConfigReadStatus;
using minihost::Report;

constexpr const char *kKeys = "set { cloak-keys { \"Tq8Lw3Zb5Nc1Xy4Pv\"; \"aB3dE6gH9jK2mN\"; "
                              "\"Zz9Yy8Xx7Ww6\"; }; };\n";

/* One report as the test compares it. */
std::string shown(const Report &r) {
    const std::string where = r.file + (r.line ? ":" + std::to_string(r.line) : "") +
                              (r.column ? ":" + std::to_string(r.column) : "");
    switch (r.kind) {
    case Report::Kind::ConfigError:
        return r.text;
    case Report::Kind::Log:
        return "log " + r.text;
    case Report::Kind::ParseError:
        return "parse " + where + " " + r.text;
    case Report::Kind::Warning:
        return "warning " + where + " " + r.text;
    case Report::Kind::ReadError:
        return "read " + r.file + " " + r.text;
    }
    return r.text;
}

std::vector<std::string> all_reports() {
    std::vector<std::string> out;
    for (const Report &r : minihost::reports())
        out.push_back(shown(r));
    return out;
}

/* A scratch directory that is the working directory while the test runs,
 * so that the fixture trees use the short relative names an operator
 * would. */
class TreeTest : public cloak_test::ModuleTest {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        std::string dir = (fs::temp_directory_path() / "cloak_tree_XXXXXX").string();
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        dir_ = dir;
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
    }

    void TearDown() override {
        minihost::config_free_all(files_);
        fs::current_path(old_cwd_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        ModuleTest::TearDown();
    }

    void write(const std::string &name, const std::string &text) {
        const fs::path path = dir_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    ConfigReadStatus read(const std::string &main) {
        ConfigReadStatus status;
        files_ = minihost::config_read(main, &status);
        EXPECT_EQ(files_ != nullptr, status == ConfigReadStatus::Ok);
        return status;
    }

    /* "FILE:LINE name=value" of every set entry, in the order the host
     * walks them. */
    std::vector<std::string> set_entries() const {
        std::vector<std::string> out;
        for (const ConfigEntry *top = files_ ? files_->entries : nullptr; top; top = top->next)
            if (std::string(top->name) == "set")
                for (const ConfigEntry *ce = top->children; ce; ce = ce->next)
                    out.push_back(std::string(ce->file->filename) + ":" + std::to_string(ce->line) +
                                  " " + ce->name + (ce->value ? "=" + std::string(ce->value) : ""));
        return out;
    }

    fs::path dir_;
    fs::path old_cwd_;
    ConfigFile *files_ = nullptr;
};

TEST_F(TreeTest, IncludesAreReadWhereTheyStandRelativeToTheirFile) {
    write("ircd.conf", "me { name \"irc.example.net\"; };\n"
                       "include \"conf.d/*.conf\";\n"
                       "set { cloak-prefix \"main\"; };\n"
                       "include \"conf.d/none-*.conf\";\n");
    /* byte order: 10 before 2 before a; a directory that matches is passed over */
    write("conf.d/2-two.conf", "set { cloak-prefix \"two\"; };\n");
    write("conf.d/10-ten.conf",
          "\n\nset { cloak-prefix \"ten\"; };\ninclude \"../keys/k.conf\";\n");
    write("conf.d/a.conf", "\xef\xbb\xbfset { cloak-method host; };\n");
    fs::create_directories(dir_ / "conf.d/dir.conf");
    write("keys/k.conf", kKeys);

    ASSERT_EQ(read("ircd.conf"), ConfigReadStatus::Ok);
    EXPECT_EQ(set_entries(), (std::vector<std::string>{
                                 "conf.d/10-ten.conf:3 cloak-prefix=ten",
                                 "conf.d/../keys/k.conf:1 cloak-keys",
                                 "conf.d/2-two.conf:1 cloak-prefix=two",
                                 "conf.d/a.conf:1 cloak-method=host",
                                 "ircd.conf:3 cloak-prefix=main",
                             }));
    ASSERT_TRUE(host_->start(files_));
    EXPECT_EQ(all_reports(),
              (std::vector<std::string>{
                  "warning ircd.conf:4 include \"conf.d/none-*.conf\": no file matches "
                  "conf.d/none-*.conf: the settings it was meant to bring are not read",
                  "warning ircd.conf:3 set::cloak-prefix given 3 times with different values "
                  "(conf.d/10-ten.conf:3, conf.d/2-two.conf:1, ircd.conf:3): the daemon uses the "
                  "last one, ircd.conf:3"}));
    EXPECT_STREQ(iConf.cloak_prefix, "main") << "the last cloak-prefix read wins";
}

TEST_F(TreeTest, AnAbsolutePathStandsAsItIs) {
    write("sub/main.conf", "include \"" + (dir_ / "keys.conf").string() + "\";\n");
    write("keys.conf", kKeys);
    ASSERT_EQ(read("sub/main.conf"), ConfigReadStatus::Ok);
    ASSERT_EQ(set_entries().size(), 1u);
    EXPECT_EQ(set_entries()[0], (dir_ / "keys.conf").string() + ":1 cloak-keys");
}

struct RefusedTree {
    const char *name;
    std::vector<std::pair<std::string, std::string>> files;
    ConfigReadStatus status;
    std::vector<std::string> reports;
};

/* gtest would otherwise print the case's bytes, padding included */
void PrintTo(const RefusedTree &c, std::ostream *os) {
    *os << c.name;
}

std::vector<std::pair<std::string, std::string>> include_chain(int files) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < files; i++)
        out.emplace_back("d" + std::to_string(i) + ".conf",
                         "include \"d" + std::to_string(i + 1) + ".conf\";\n");
    return out;
}

std::string chain_text(int last) {
    std::string out;
    for (int i = 0; i <= last; i++)
        out += (i ? " -> d" : "d") + std::to_string(i) + ".conf";
    return out;
}

const RefusedTree kRefusedTrees[] = {
    {"Cycle",
     {{"d0.conf", "include \"b.conf\";\n"}, {"b.conf", "\ninclude \"d0.conf\";\n"}},
     ConfigReadStatus::Refused,
     {"b.conf:2: include \"d0.conf\": d0.conf is already being read: d0.conf -> b.conf -> "
      "d0.conf"}},
    {"SelfThroughAnotherName",
     {{"d0.conf", "include \"./d0.conf\";\n"}},
     ConfigReadStatus::Refused,
     {"d0.conf:1: include \"./d0.conf\": ./d0.conf is already being read: d0.conf -> "
      "./d0.conf"}},
    {"Missing",
     {{"d0.conf", std::string(kKeys) + "include \"sub/none.conf\";\n"}},
     ConfigReadStatus::Refused,
     {"d0.conf:2: include \"sub/none.conf\": cannot read sub/none.conf: No such file or "
      "directory"}},
    {"Directory",
     {{"d0.conf", "include \"sub\";\n"}, {"sub/x.conf", ""}},
     ConfigReadStatus::Refused,
     {"d0.conf:1: include \"sub\": cannot read sub: Is a directory"}},
    {"NoPath",
     {{"d0.conf", "include;\n"}},
     ConfigReadStatus::Refused,
     {"d0.conf:1: include: needs one path, as in include \"FILE\";"}},
    {"ParseErrorNamesTheIncludedFile",
     {{"d0.conf", "include \"sub/x.conf\";\n"}, {"sub/x.conf", "set {\n  a \"b\" \"c\";\n};\n"}},
     ConfigReadStatus::Refused,
     {"parse sub/x.conf:2:9 unexpected quoted text, expecting \";\" or \"{\""}},
    {"EveryBadIncludeIsReported",
     {{"d0.conf", "include \"a.conf\";\ninclude \"b.conf\";\n"}},
     ConfigReadStatus::Refused,
     {"d0.conf:1: include \"a.conf\": cannot read a.conf: No such file or directory",
      "d0.conf:2: include \"b.conf\": cannot read b.conf: No such file or directory"}},
    {"DeeperThanTheLimit",
     include_chain(minihost::kMaxIncludeDepth + 1),
     ConfigReadStatus::Refused,
     {"d16.conf:1: include \"d17.conf\": includes nest more than 16 deep: " + chain_text(17)}},
    {"MainFileMissing",
     {},
     ConfigReadStatus::Unreadable,
     {"read d0.conf No such file or directory"}},
    {"EmptyPath",
     {{"d0.conf", std::string(kKeys) + "include \"\";\n"}},
     ConfigReadStatus::Refused,
     {"d0.conf:2: include of an empty path"}},
    /* a user name and password never shown, whatever stands in them */
    {"PasswordInAnAddressWrittenAlmostRight",
     {{"d0.conf", "include \"user:Pa5/5wOrdX@host/x.conf\";\n"}},
     ConfigReadStatus::Refused,
     {"d0.conf:1: include \"...@host/x.conf\": cannot read ...@host/x.conf: No such file or "
      "directory"}},
    {"PasswordAfterOneSlash",
     {{"d0.conf", "include \"https:/user:Pa5/5wOrdX@host/x.conf\";\n"}},
     ConfigReadStatus::Refused,
     {"d0.conf:1: include \"https:/...@host/x.conf\": cannot read https:/...@host/x.conf: No "
      "such file or directory"}},
    /* the whole tree is capped, not only each file: 15 files of 1 MiB and a bit fit */
    {"MoreThanTheCapInAll",
     {{"d0.conf",
       [] {
           std::string text;
           for (int i = 0; i < 17; i++)
               text += "include \"big.conf\";\n";
           return text;
       }()},
      {"big.conf", "#" + std::string(1 << 20, 'x') + "\n"}},
     ConfigReadStatus::Refused,
     {"d0.conf:16: include \"big.conf\": the configuration comes to more than 16 MiB in all, "
      "after 16 files read: is a file included over and over? Nothing more is read"}},
};

class RefusedTreeTest : public TreeTest, public ::testing::WithParamInterface<RefusedTree> {};

TEST_P(RefusedTreeTest, IsReportedAtTheInclude) {
    const RefusedTree &c = GetParam();
    for (const auto &[name, text] : c.files)
        write(name, text);
    EXPECT_EQ(read("d0.conf"), c.status);
    EXPECT_EQ(all_reports(), c.reports);
}

INSTANTIATE_TEST_SUITE_P(Tree, RefusedTreeTest, ::testing::ValuesIn(kRefusedTrees),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TreeTest, TheDeepestIncludeAllowedIsRead) {
    auto files = include_chain(minihost::kMaxIncludeDepth);
    files.emplace_back("d16.conf", kKeys);
    for (const auto &[name, text] : files)
        write(name, text);
    ASSERT_EQ(read("d0.conf"), ConfigReadStatus::Ok);
    EXPECT_EQ(set_entries(), std::vector<std::string>{"d16.conf:1 cloak-keys"});
}

/* Each file includes the next four times: 4^10 files, were it not for the
 * bound on the files read in all. */
TEST_F(TreeTest, IncludesThatFanOutStopAtTheBoundOnFilesRead) {
    for (int i = 0; i < 10; i++) {
        std::string text;
        for (int n = 0; n < 4; n++)
            text += "include \"m" + std::to_string(i + 1) + ".conf\";\n";
        write("m" + std::to_string(i) + ".conf", text);
    }
    write("m10.conf", kKeys);
    EXPECT_EQ(read("m0.conf"), ConfigReadStatus::Refused);
    const std::vector<std::string> reports = all_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(": the configuration reads more than 4096 files: is a file "
                              "included over and over? Nothing more is read"),
              std::string::npos)
        << reports[0];
}

/* Refused after the reader's longest wait for data. */
TEST_F(TreeTest, AFifoWithoutAWriterIsRefusedNotWaitedForEver) {
    write("d0.conf", std::string(kKeys) + "include \"fifo.conf\";\n");
    ASSERT_EQ(mkfifo((dir_ / "fifo.conf").c_str(), 0600), 0);
    EXPECT_EQ(read("d0.conf"), ConfigReadStatus::Refused);
    EXPECT_EQ(all_reports(), std::vector<std::string>{
                                 "d0.conf:2: include \"fifo.conf\": cannot read fifo.conf: no data "
                                 "in 5 seconds: is anything writing to it?"});
}

TEST_F(TreeTest, AGlobOverAFolderThatCannotBeSearchedIsRefused) {
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root (the CLI tests run this as another user)";
    write("d0.conf", std::string(kKeys) + "include \"private/*.conf\";\n");
    write("private/keys.conf", kKeys);
    fs::permissions(dir_ / "private", fs::perms::none);
    EXPECT_EQ(read("d0.conf"), ConfigReadStatus::Refused);
    fs::permissions(dir_ / "private", fs::perms::owner_all);
    EXPECT_EQ(all_reports(), std::vector<std::string>{"d0.conf:2: include \"private/*.conf\": "
                                                      "cannot search private: Permission denied"});
}

TEST_F(TreeTest, ListsEachFileWithTheIncludeOfIt) {
    write("ircd.conf", "include \"conf.d/*.conf\";\ninclude \"keys.conf\";\n");
    write("conf.d/1.conf", "\ninclude \"../extra.conf\";\n");
    write("conf.d/2.conf", "");
    write("extra.conf", "");
    write("keys.conf", kKeys);
    std::vector<minihost::FileRead> files;
    ConfigReadStatus status;
    files_ = minihost::config_read("ircd.conf", &status, &files);
    ASSERT_EQ(status, ConfigReadStatus::Ok);
    std::vector<std::string> shown_files;
    for (const auto &f : files)
        shown_files.push_back(f.path + " " + f.include_file + ":" + std::to_string(f.include_line));
    /* depth first: each file, then what its includes brought in */
    EXPECT_EQ(shown_files,
              (std::vector<std::string>{"ircd.conf :0", "conf.d/1.conf ircd.conf:1",
                                        "conf.d/../extra.conf conf.d/1.conf:2",
                                        "conf.d/2.conf ircd.conf:1", "keys.conf ircd.conf:2"}));
}

TEST_F(TreeTest, RemoteIncludeIsNotFetchedNorItsPasswordShown) {
    write("d0.conf", std::string(kKeys) + "include \"https://ops:pw0rd@conf.example.net/x.conf\";\n"
                                          "set { include \"inside-a-block.conf\"; };\n"
                                          "include \"https://user:Pa5/5wOrdX@host/x\";\n");
    ASSERT_EQ(read("d0.conf"), ConfigReadStatus::Ok);
    EXPECT_TRUE(host_->test_config(files_)) << "an include inside a block is passed over";
    EXPECT_EQ(all_reports(),
              (std::vector<std::string>{
                  "warning d0.conf:2 include \"https://conf.example.net/x.conf\": a remote "
                  "configuration is not fetched; its settings are not checked",
                  /* a '/' in the password does not end it */
                  "warning d0.conf:4 include \"https://host/x\": a remote configuration is not "
                  "fetched; its settings are not checked",
                  "warning d0.conf:3 include inside a set block: it is passed over and its file "
                  "is not read; an include is read only outside every block"}));
}

TEST_F(TreeTest, AFileThatCannotBeReadIsRefusedWithTheReason) {
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root";
    write("d0.conf", "include \"keys.conf\";\n");
    write("keys.conf", kKeys);
    fs::permissions(dir_ / "keys.conf", fs::perms::none);
    EXPECT_EQ(read("d0.conf"), ConfigReadStatus::Refused);
    EXPECT_EQ(all_reports(),
              std::vector<std::string>{"d0.conf:1: include \"keys.conf\": cannot read keys.conf: "
                                       "Permission denied"});
}

/* set directives nobody claims, and the host's own */

struct DirectiveCase {
    const char *name;
    std::string entry;                 /* a line of the set block, after the keys (line 2) */
    std::vector<std::string> warnings; /* the same in both modes */
};

/* gtest would otherwise print the case's bytes, padding included */
void PrintTo(const DirectiveCase &c, std::ostream *os) {
    *os << c.name;
}

const DirectiveCase kDirectiveCases[] = {
    /* the daemon's own: never a fault, not even when strict */
    {"DaemonDirective", "network-name \"ExampleNet\";", {}},
    {"DaemonBlock", "options { hide-ulines; show-connect-info; };", {}},
    {"MistypedMethod",
     "cloak-metod host;",
     {"warning t.conf:2 unknown directive set::cloak-metod; did you mean set::cloak-method?"}},
    {"SwappedLetters",
     "cloak-perfix \"x\";",
     {"warning t.conf:2 unknown directive set::cloak-perfix; did you mean set::cloak-prefix?"}},
    {"MistypedKeys",
     "cloak-key { \"a\"; };",
     {"warning t.conf:2 unknown directive set::cloak-key; did you mean set::cloak-keys?"}},
    {"BeginsWithCloak",
     "cloaking yes;",
     {"warning t.conf:2 unknown directive set::cloaking; neither the host nor a module claims "
      "it"}},
    {"NotTheShapeOfADirective",
     "Cloak-Method ip;",
     {"warning t.conf:2 unknown directive in set: a word, not a directive name; did you mean "
      "set::cloak-method?"}},
    /* keys written without their braces: never shown */
    {"KeyWithoutBraces", "\"Sq4Vb8Nm2Lk6Jh0Gf3Dd\";", {}},
    {"BareKeyWithoutBraces", "Sq4Vb8Nm2Lk6Jh0Gf3Dd;", {}},
};

class DirectiveTest : public cloak_test::ModuleTest,
                      public ::testing::WithParamInterface<DirectiveCase> {};

/* Strict mode reports the same; a warning is then a fault. */
TEST_P(DirectiveTest, IsPassedOverOrWarned) {
    const DirectiveCase &c = GetParam();
    const std::string text = "set { cloak-keys { \"Tq8Lw3Zb5Nc1Xy4Pv\"; \"aB3dE6gH9jK2mN\"; "
                             "\"Zz9Yy8Xx7Ww6\"; };\n" +
                             c.entry + "\n};\n";
    cloak_test::ConfigText config(text, "t.conf");
    EXPECT_TRUE(host_->test_config(config.file()));
    EXPECT_EQ(all_reports(), c.warnings);
    minihost::reports_clear();
    host_->set_strict(true);
    EXPECT_EQ(host_->test_config(config.file()), c.warnings.empty());
    EXPECT_EQ(all_reports(), c.warnings);
}

INSTANTIATE_TEST_SUITE_P(Directives, DirectiveTest, ::testing::ValuesIn(kDirectiveCases),
                         [](const auto &info) { return std::string(info.param.name); });

/* settings the daemon takes without complaint that change every cloak */

struct ConflictCase {
    const char *name;
    std::string text; /* after the keys block, from line 2 */
    std::vector<std::string> warnings;
};

/* gtest would otherwise print the case's bytes, padding included */
void PrintTo(const ConflictCase &c, std::ostream *os) {
    *os << c.name;
}

constexpr const char *kOtherKeys = "set { cloak-keys { \"mR7tY2uI5oP8aS1d\"; \"Lk4Jh6Gf8Ds0Qw3E\"; "
                                   "\"Vb1Nm3Cx5Zq7Wp9\"; }; };\n";

const ConflictCase kConflictCases[] = {
    {"KeysTwice",
     kOtherKeys,
     {"warning t.conf:2 set::cloak-keys given 2 times (t.conf:1, t.conf:2): the daemon uses the "
      "last one, t.conf:2, and cloaks with its keys only"}},
    {"MethodsThatDiffer",
     "set { cloak-method host; };\nset { cloak-method ip; };\nset { cloak-method host; };\n",
     {"warning t.conf:3 set::cloak-method given 3 times with different values (t.conf:2, "
      "t.conf:3, t.conf:4): the daemon uses t.conf:3, whose ip holds once read"}},
    {"MethodsThatDifferLastIp",
     "set { cloak-method host; };\nset { cloak-method ip; };\n",
     {"warning t.conf:3 set::cloak-method given 2 times with different values (t.conf:2, "
      "t.conf:3): the daemon uses the last one, t.conf:3"}},
    {"PrefixesThatDiffer",
     "set { cloak-prefix \"a\"; };\nset { cloak-prefix \"b\"; };\n",
     {"warning t.conf:3 set::cloak-prefix given 2 times with different values (t.conf:2, "
      "t.conf:3): the daemon uses the last one, t.conf:3"}},
    {"SameValuesAgain",
     "set { cloak-prefix \"a\"; cloak-method ip; };\nset { cloak-prefix \"a\"; cloak-method ip; "
     "};\n",
     {}},
    {"LoadmoduleMissesTheModule",
     "loadmodule \"cloak_sha256\";\nloadmodule \"modules/cloak_md5x.so\";\n",
     {"warning t.conf:2 loadmodule: none of the 2 loadmodule entries (t.conf:2, t.conf:3) name "
      "cloak_md5 (as \"cloak_md5\" or \"cloak_md5.so\"): the daemon does not load it, and its "
      "clients keep their real hosts"}},
    {"OneLoadmoduleMisses",
     "loadmodule \"usermodes/noctcp\";\n",
     {"warning t.conf:2 loadmodule: the loadmodule entry (t.conf:2) does not name cloak_md5 (as "
      "\"cloak_md5\" or \"cloak_md5.so\"): the daemon does not load it, and its clients keep "
      "their real hosts"}},
    {"LoadmoduleByName", "loadmodule \"noctcp\";\nloadmodule \"cloak_md5\";\n", {}},
    {"LoadmoduleByPath", "loadmodule \"/usr/lib/ircd/modules/cloak_md5.so\";\n", {}},
    {"NoLoadmoduleAtAll", "me { name \"irc.example.net\"; };\n", {}},
};

class ConflictTest : public cloak_test::ModuleTest,
                     public ::testing::WithParamInterface<ConflictCase> {};

TEST_P(ConflictTest, WarnsEveryPlaceAndTheOneUsed) {
    const ConflictCase &c = GetParam();
    cloak_test::ConfigText config(std::string(kKeys) + c.text, "t.conf");
    EXPECT_TRUE(host_->test_config(config.file()));
    EXPECT_EQ(all_reports(), c.warnings);
    minihost::reports_clear();
    host_->set_strict(true);
    EXPECT_EQ(host_->test_config(config.file()), c.warnings.empty());
}

INSTANTIATE_TEST_SUITE_P(Conflicts, ConflictTest, ::testing::ValuesIn(kConflictCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EditDistance, CountsEditsLetterCaseAside) {
    using nearest_name::edit_distance;
    EXPECT_EQ(edit_distance("cloak-method", "cloak-method", 2), 0u);
    EXPECT_EQ(edit_distance("Cloak-Method", "cloak-method", 2), 0u);
    EXPECT_EQ(edit_distance("cloak-metod", "cloak-method", 2), 1u);
    EXPECT_EQ(edit_distance("cloak-mehtod", "cloak-method", 2), 1u);
    EXPECT_EQ(edit_distance("cloak-meth", "cloak-method", 2), 2u);
    EXPECT_EQ(edit_distance("cloak-me", "cloak-method", 2), 3u);
    EXPECT_EQ(edit_distance("network-name", "cloak-method", 2), 3u);
    EXPECT_EQ(edit_distance("", "ab", 2), 2u);
}

struct PrefixCase {
    const char *name;
    std::string prefix;
    bool valid;
    std::vector<std::string> reports;
};

/* gtest would otherwise print the case's bytes, padding included */
void PrintTo(const PrefixCase &c, std::ostream *os) {
    *os << c.name;
}

std::string room_warning(std::size_t length, const char *what) {
    return "warning t.conf:2 set::cloak-prefix: " + std::to_string(length) + " characters " + what;
}

const PrefixCase kPrefixCases[] = {
    {"Plain", "hidden", true, {}},
    {"LongestWithAllDigits", std::string(54, 'p'), true, {}},
    {"LineFeed",
     "two\nlines",
     false,
     {"t.conf:2: set::cloak-prefix: a control byte or white space (byte 4) would break every "
      "line a cloak is shown in"}},
    {"Space",
     "a b",
     false,
     {"t.conf:2: set::cloak-prefix: a control byte or white space (byte 2) would break every "
      "line a cloak is shown in"}},
    {"Escape",
     "\x1b[31m",
     false,
     {"t.conf:2: set::cloak-prefix: a control byte or white space (byte 1) would break every "
      "line a cloak is shown in"}},
    {"SevenDigits",
     std::string(55, 'p'),
     true,
     {room_warning(55, "leave room for only 7 of the 8 hexadecimal digits of a host-name cloak "
                       "(63 characters at most): clients with different host names can get "
                       "the same cloak")}},
    {"NoDigits",
     std::string(62, 'p'),
     true,
     {room_warning(62, "leave no room for the hexadecimal digits of a host-name cloak (63 "
                       "characters at most): every client with a host name gets the same "
                       "cloak")}},
};

class PrefixTest : public cloak_test::ModuleTest,
                   public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(PrefixTest, IsCheckedByTheHost) {
    const PrefixCase &c = GetParam();
    cloak_test::ConfigText config("set { cloak-keys { \"Tq8Lw3Zb5Nc1Xy4Pv\"; \"aB3dE6gH9jK2mN\"; "
                                  "\"Zz9Yy8Xx7Ww6\"; };\ncloak-prefix \"" +
                                      c.prefix + "\";\n};\n",
                                  "t.conf");
    EXPECT_EQ(host_->test_config(config.file()), c.valid);
    EXPECT_EQ(all_reports(), c.reports);
    if (!c.valid)
        return;
    ASSERT_TRUE(host_->run_config(config.file()));
    /* long prefixes keep working exactly as the module cuts them */
    const std::string cloak = host_->cloak("irc.example.net", nullptr);
    EXPECT_LE(cloak.size(), 63u);
    EXPECT_EQ(cloak.substr(0, std::min<std::size_t>(c.prefix.size(), 63)), c.prefix.substr(0, 63));
}

INSTANTIATE_TEST_SUITE_P(Prefix, PrefixTest, ::testing::ValuesIn(kPrefixCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

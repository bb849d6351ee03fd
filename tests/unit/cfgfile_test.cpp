#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TempConfig.h"
#include "utilityfunctions.h"

namespace fs = std::filesystem;

namespace {

struct ReadResult {
    int result;
    std::string text;
};

// Reads into a buffer of exactly CFG_BUFFER_SIZE bytes, so the sanitizer
// build catches any write past it.
ReadResult read_settings()
{
    std::vector<char> buffer(CFG_BUFFER_SIZE, '\x55');
    int result = rdCfgFile(buffer.data(), CFG_BUFFER_SIZE);
    const void* zero = std::memchr(buffer.data(), '\0', buffer.size());
    EXPECT_NE(nullptr, zero) << "text not terminated inside the buffer";
    if (!zero)
        return {result, std::string()};
    return {result, std::string(buffer.data())};
}

std::vector<std::string> folder_entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// Lines of 99 'x' and a line end, then `tail` of 'y' and, when asked, a
// final line end: every line stays below the cut, so the file's size is the
// text the reader keeps.
std::string short_lines_file(size_t size, bool finalLineEnd)
{
    const size_t body = finalLineEnd ? size - 1 : size;
    std::string text;
    while (body - text.size() >= 100)
        text += std::string(99, 'x') + "\n";
    text += std::string(body - text.size(), 'y');
    if (finalLineEnd)
        text += "\n";
    return text;
}

// Lines of 1023 zero bytes and a line end up to `size` bytes, the last one
// shorter: the reader keeps their line feeds alone.
std::string zero_lines_file(size_t size)
{
    std::string file;
    while (file.size() + 1024 <= size)
        file += std::string(1023, '\0') + "\n";
    return file + std::string(size - file.size(), '\0');
}

// The largest file the line rules take: lines measured uncut but kept as 255
// characters and a line feed, each as long as the room left, until a cut line
// no longer fits; then the room left in one last line. `kept` gets the text.
std::string largest_file_of_cut_lines(std::string* kept)
{
    std::string file;
    kept->clear();
    while (CFG_BUFFER_SIZE - 2 - kept->size() > CFG_LINE_MAX) {
        file += std::string(CFG_BUFFER_SIZE - 2 - kept->size(), 'w') + "\n";
        *kept += std::string(CFG_LINE_MAX, 'w') + "\n";
    }
    const std::string last(CFG_BUFFER_SIZE - 2 - kept->size(), 'v');
    *kept += last;
    return file + last;
}

// The same with CR LF line ends: a line end then costs the text one
// character but the file two, so once the room left is no more than two
// cut lines' worth, empty lines fill it with the most bytes.
std::string largest_file_of_cut_lines_with_crlf(std::string* kept)
{
    std::string file;
    kept->clear();
    while (CFG_BUFFER_SIZE - 2 - kept->size() > 2 * (CFG_LINE_MAX + 1)) {
        file += std::string(CFG_BUFFER_SIZE - 2 - kept->size(), 'w') + "\r\n";
        *kept += std::string(CFG_LINE_MAX, 'w') + "\n";
    }
    while (kept->size() < CFG_BUFFER_SIZE - 2) {
        file += "\r\n";
        *kept += "\n";
    }
    return file;
}

// 40 lines of 99 'x' (4040 bytes with CR LF ends) and 'y' up to 4095 bytes:
// what follows starts at the last byte of the reader's first 4096-byte block.
std::string up_to_block_end(const char* lineEnd)
{
    std::string text;
    for (int i = 0; i < 40; i++)
        text += std::string(99, 'x') + lineEnd;
    return text + std::string(4095 - 40 * 101, 'y');
}

// ---------------------------------------------------------------- reading

struct ReadCase {
    const char* name;
    std::string file;
    int result;
    std::string text;
};

class CfgFileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CfgFileRead, GivesTheFileTextWithLongLinesCut)
{
    TempConfig config;
    config.writeIni(GetParam().file);
    ReadResult got = read_settings();
    EXPECT_EQ(GetParam().result, got.result);
    EXPECT_EQ(GetParam().text, got.text);
}

const std::string kLong300 = std::string(200, 'a') + std::string(100, 'b');
const std::string kCut255 = std::string(200, 'a') + std::string(55, 'b');

// Reading a line fails when the text so far, the line's uncut length and 2
// (its line feed and the terminating zero) exceed the buffer; the empty
// piece after a final line end counts as a line. With lines below the cut
// the text so far is the file so far, so a file of CFG_BUFFER_SIZE - 2
// bytes fits and one byte more does not.
const size_t kFits = CFG_BUFFER_SIZE - 2;

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, CfgFileRead,
    ::testing::Values(
        ReadCase{"PortLineWithoutLineEnd", "COM  3;", 1, "COM  3;"},
        ReadCase{"PortLineWithLineEnd", "COM  3;\n", 1, "COM  3;\n"},
        ReadCase{"EmptyFile", "", 1, ""},
        ReadCase{"OnlyALineEnd", "\n", 1, "\n"},
        ReadCase{"SeveralLinesAndEmptyLines", "COM 100;\n\n@marker;\nUsers:\n", 1,
                 "COM 100;\n\n@marker;\nUsers:\n"},
        ReadCase{"LineOf255IsKept", std::string(255, 'z') + "\nok", 1, std::string(255, 'z') + "\nok"},
        ReadCase{"LineOf256IsCut", std::string(256, 'z') + "\nok", 1, std::string(255, 'z') + "\nok"},
        ReadCase{"LongLineFollowedByText", kLong300 + "\nnext\n", 1, kCut255 + "\nnext\n"},
        ReadCase{"LongLineAtTheEnd", "COM  3;\n" + kLong300, 1, "COM  3;\n" + kCut255},
        ReadCase{"LongLineWithFinalLineEnd", kLong300 + "\n", 1, kCut255 + "\n"},
        ReadCase{"ExactlyFitsWithoutFinalLineEnd", short_lines_file(kFits, false), 1,
                 short_lines_file(kFits, false)},
        ReadCase{"OneTooManyWithoutFinalLineEnd", short_lines_file(kFits + 1, false), 0, "File too big\n"},
        ReadCase{"ExactlyFitsWithFinalLineEnd", short_lines_file(kFits, true), 1, short_lines_file(kFits, true)},
        // Refused at the empty piece after the final line end.
        ReadCase{"OneTooManyWithFinalLineEnd", short_lines_file(kFits + 1, true), 0, "File too big\n"},
        // The last line is measured before it is cut: 290 characters just
        // fit behind 7900 (7900 + 290 + 2 = 8192), 291 do not, although
        // their cut 255 would.
        ReadCase{"LongLastLineMeasuredUncutFits", short_lines_file(7900, true) + std::string(290, 'c'), 1,
                 short_lines_file(7900, true) + std::string(255, 'c')},
        ReadCase{"LongLastLineMeasuredUncutTooBig", short_lines_file(7900, true) + std::string(291, 'c'), 0,
                 "File too big\n"},
        // What was read so far counts as kept: a 1000-character first line
        // takes 256 bytes, so the file may be larger than the buffer.
        ReadCase{"CutLineCountsAsKept", std::string(1000, 'd') + "\n" + short_lines_file(kFits - 256, false), 1,
                 std::string(255, 'd') + "\n" + short_lines_file(kFits - 256, false)},
        ReadCase{"CutLineCountsAsKeptOneTooMany",
                 std::string(1000, 'd') + "\n" + short_lines_file(kFits - 256 + 1, false), 0, "File too big\n"},
        // A zero byte would end the text for every writer after it: it is
        // left out, and nothing behind it is lost.
        ReadCase{"ZeroByteBeforeTheMarkerLine", std::string("COM  3;\n\0@kzr_30492617;\nUsers:\nbob\n", 35), 1,
                 "COM  3;\n@kzr_30492617;\nUsers:\nbob\n"},
        ReadCase{"ZeroBytesInsideALine", std::string("COM  3;\0\0\nab\0cd\nef", 18), 1, "COM  3;\nabcd\nef"},
        ReadCase{"ZeroByteAtTheEnd", std::string("COM  3;\n\0", 9), 1, "COM  3;\n"},
        // The cut keeps 255 characters, the size test counts the line's bytes.
        ReadCase{"ZeroBytesCountForTheCutNot", std::string(250, 'a') + std::string(10, '\0') + std::string(10, 'b'),
                 1, std::string(250, 'a') + std::string(5, 'b')},
        ReadCase{"ZeroBytesCountForTheSize", short_lines_file(7900, true) + std::string(291, '\0'), 0,
                 "File too big\n"},
        // Lines of zero bytes keep their line feeds alone, so the text never
        // fills: the bytes read end them.
        ReadCase{"ZeroLinesUpToTheReadLimit", zero_lines_file(CFG_READ_MAX), 1,
                 std::string(CFG_READ_MAX / 1024, '\n')},
        ReadCase{"ZeroLinesPastTheReadLimit", zero_lines_file(CFG_READ_MAX + 1), 0, "File too big\n"},
        // A CR right before a LF is part of the line end, wherever the blocks
        // of the read end; every other CR is a character of its line.
        ReadCase{"CrLfLineEnds", "COM  3;\r\n@kzr_30492617;\r\nUsers:\r\n", 1, "COM  3;\n@kzr_30492617;\nUsers:\n"},
        ReadCase{"CrLfWithoutFinalLineEnd", "COM  3;\r\nUsers:", 1, "COM  3;\nUsers:"},
        ReadCase{"LoneCrInALine", "COM  3;\r\nbo\rb;x\r\n", 1, "COM  3;\nbo\rb;x\n"},
        ReadCase{"CrBeforeCrLf", "a\r\r\nb", 1, "a\r\nb"},
        ReadCase{"CrAtTheEndOfTheFile", "COM  3;\r\nab\r", 1, "COM  3;\nab\r"},
        ReadCase{"OnlyACr", "\r", 1, "\r"},
        ReadCase{"CrLfAcrossTheBlockBoundary", up_to_block_end("\r\n") + "\r\nnext", 1,
                 up_to_block_end("\n") + "\nnext"},
        ReadCase{"LoneCrAtTheBlockBoundary", up_to_block_end("\r\n") + "\rnext", 1, up_to_block_end("\n") + "\rnext"},
        ReadCase{"CrAtTheBlockBoundaryEndsTheFile", up_to_block_end("\r\n") + "\r", 1, up_to_block_end("\n") + "\r"},
        // The CR of a line end is no character of the line: not kept, not cut.
        ReadCase{"LineOf254WithCrLf", std::string(254, 'z') + "\r\nok", 1, std::string(254, 'z') + "\nok"},
        ReadCase{"LineOf255WithCrLf", std::string(255, 'z') + "\r\nok", 1, std::string(255, 'z') + "\nok"},
        ReadCase{"LongLineWithCrLf", kLong300 + "\r\nnext\r\n", 1, kCut255 + "\nnext\n"},
        // Nor is it measured: the line just fits as 290 characters.
        ReadCase{"CrLfLineMeasuredWithoutItsCr",
                 crlf_line_ends(short_lines_file(7900, true)) + std::string(290, 'c') + "\r\n", 1,
                 short_lines_file(7900, true) + std::string(255, 'c') + "\n"},
        ReadCase{"CrLfLineMeasuredWithoutItsCrTooBig",
                 crlf_line_ends(short_lines_file(7900, true)) + std::string(291, 'c') + "\r\n", 0, "File too big\n"},
        ReadCase{"ExactlyFitsWithCrLf", crlf_line_ends(short_lines_file(kFits, true)), 1,
                 short_lines_file(kFits, true)},
        ReadCase{"OneTooManyWithCrLf", crlf_line_ends(short_lines_file(kFits + 1, true)), 0, "File too big\n"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(CfgFile, MissingFileCannotBeOpened)
{
    TempConfig config;  // folder there, no file
    ReadResult got = read_settings();
    EXPECT_EQ(0, got.result);
    EXPECT_EQ("Unable to open file\n", got.text);
}

TEST(CfgFile, DirectoryInPlaceOfTheFileCannotBeRead)
{
    TempConfig config;
    fs::create_directory(config.iniPath());
    ReadResult got = read_settings();
    EXPECT_EQ(0, got.result);
    EXPECT_EQ("Unable to open file\n", got.text);
}

TEST(CfgFile, MissingSettingsFolderIsNeitherReadNorCreated)
{
    TempConfig config(false);
    ReadResult got = read_settings();
    EXPECT_EQ(0, got.result);
    EXPECT_EQ("Unable to open file\n", got.text);

    std::string reason;
    EXPECT_EQ(0, wrCfgFile("COM  3;\n", &reason)) << "nothing was written";
    EXPECT_EQ("No such file or directory", reason);
    EXPECT_TRUE(folder_entries(config.root()).empty()) << "the program never makes its folders";
}

// A failed read is no end of the file: the text before it is not the
// file's, and a caller that wrote it back would lose the rest. The file
// linked to /proc/self/mem opens, but its first read, at address 0, fails.
TEST(CfgFile, AFailedReadGivesNoTextAndTheSystemsReason)
{
    TempConfig config;
    config.linkIni("/proc/self/mem");
    std::vector<char> buffer(CFG_BUFFER_SIZE, 'x');
    std::string reason = "from before";
    EXPECT_EQ(0, rdCfgFile(buffer.data(), CFG_BUFFER_SIZE, &reason));
    EXPECT_EQ("Input/output error", reason);
    EXPECT_STREQ("", buffer.data());
}

// The system's read for the first block, then a failure: a file whose
// second block cannot be read.
int reads_before_failing = 0;
long second_block_fails(int fd, void* buffer, size_t size)
{
    if (reads_before_failing-- > 0)
        return static_cast<long>(read(fd, buffer, size));
    errno = EIO;
    return -1;
}

// Text read before a failure is no part of the answer either.
TEST(CfgFile, AReadThatFailsPartWayGivesNoText)
{
    TempConfig config;
    std::string text = "COM  3;\n";
    while (text.size() < 6000)
        text += std::string(99, 'x') + "\n";
    config.writeIni(text);
    reads_before_failing = 1;
    cfg_set_read(second_block_fails);
    std::vector<char> buffer(CFG_BUFFER_SIZE, 'x');
    std::string reason;
    const int result = rdCfgFile(buffer.data(), CFG_BUFFER_SIZE, &reason);
    cfg_set_read(nullptr);
    EXPECT_EQ(0, result);
    EXPECT_EQ("Input/output error", reason);
    EXPECT_STREQ("", buffer.data());
    EXPECT_LT(reads_before_failing, 0) << "the second block was never read";
}

// Callers tell a failed read from the other failures by the reason alone.
TEST(CfgFile, TheReasonStaysEmptyUnlessAReadFails)
{
    struct Case {
        const char* name;
        bool writeFile;
        std::string file;
        int result;
    };
    const Case cases[] = {
        {"read whole", true, "COM  3;\n", 1},
        {"no file", false, "", 0},
        {"too big", true, std::string(CFG_BUFFER_SIZE, 'x'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempConfig config;
        if (c.writeFile)
            config.writeIni(c.file);
        std::vector<char> buffer(CFG_BUFFER_SIZE);
        std::string reason = "from before";
        EXPECT_EQ(c.result, rdCfgFile(buffer.data(), CFG_BUFFER_SIZE, &reason));
        EXPECT_EQ("", reason);
    }
}

// A file without end, or one of gigabytes, costs the reader no more than a
// file at its limits. A child process, so that a reader that went on would
// be stopped.
TEST(CfgFile, AFileWithoutEndIsTooBigAtTheLimit)
{
    TempConfig config;
    for (const char* device : {"/dev/zero", "/dev/urandom"}) {
        SCOPED_TRACE(device);
        fs::remove(config.iniPath());
        fs::create_symlink(device, config.iniPath());
        pid_t child = fork();
        ASSERT_NE(-1, child);
        if (child == 0) {
            alarm(20);
            ReadResult got = read_settings();
            _exit(got.result == 0 && got.text == "File too big\n" ? 0 : 2);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status)) << "the reader did not stop, signal " << WTERMSIG(status);
        EXPECT_EQ(0, WEXITSTATUS(status));
    }
}

// The bound on the bytes read refuses no file the line rules take whole,
// however much of its lines they cut, with either line end.
TEST(CfgFile, TheLargestFileTheLineRulesTakeIsReadWhole)
{
    struct Case {
        const char* name;
        std::string (*build)(std::string* kept);
        const char* oneMore; // and the text no longer fits
    };
    const Case cases[] = {
        {"LF", largest_file_of_cut_lines, "v"},
        {"CR LF", largest_file_of_cut_lines_with_crlf, "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempConfig config;
        std::string kept;
        const std::string file = c.build(&kept);
        ASSERT_GT(file.size(), size_t(16 * CFG_BUFFER_SIZE));
        config.writeIni(file);
        ReadResult got = read_settings();
        EXPECT_EQ(1, got.result);
        EXPECT_TRUE(kept == got.text) << "read " << got.text.size() << " of " << kept.size() << " characters";

        // It is the largest of its kind.
        config.writeIni(file + c.oneMore);
        got = read_settings();
        EXPECT_EQ(0, got.result);
        EXPECT_EQ("File too big\n", got.text);
    }
}

TEST(CfgFile, AHugeFileBehindAPortLineIsTooBig)
{
    TempConfig config;
    config.writeIni("COM  3;\n@kzr_30492617;\n");
    ASSERT_EQ(0, truncate(config.iniPath().c_str(), 2LL << 30)); // sparse: no disk space taken
    ReadResult got = read_settings();
    EXPECT_EQ(0, got.result);
    EXPECT_EQ("File too big\n", got.text);
}

// ---------------------------------------------------------------- writing

TEST(CfgFile, WriteCreatesTheFileAndReadsBackTheSameText)
{
    TempConfig config;
    const std::string text = "COM 10;\n@abc;\nUsers:\nbob\n";
    EXPECT_EQ(1, wrCfgFile(text.c_str()));
    EXPECT_EQ(text, config.readIni());
    ReadResult got = read_settings();
    EXPECT_EQ(1, got.result);
    EXPECT_EQ(text, got.text);
}

// The file holds the profiles' keys: one the program creates is private to
// the user whatever the umask would allow.
class CfgFileNewFileMode : public ::testing::TestWithParam<mode_t> {};

TEST_P(CfgFileNewFileMode, IsPrivateToTheUser)
{
    TempConfig config;
    const mode_t old = umask(GetParam());
    const int result = wrCfgFile("COM  3;\nUsers:\n");
    umask(old);
    EXPECT_EQ(1, result);
    struct stat st{};
    ASSERT_EQ(0, stat(config.iniPath().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
}

INSTANTIATE_TEST_SUITE_P(Umask, CfgFileNewFileMode, ::testing::Values(mode_t(0), mode_t(022), mode_t(077)),
                         [](const ::testing::TestParamInfo<mode_t>& info) {
                             char name[16];
                             std::snprintf(name, sizeof(name), "Umask%03o", static_cast<unsigned>(info.param));
                             return std::string(name);
                         });

TEST(CfgFile, WriteReplacesTheWholeTextAndKeepsTheFileMode)
{
    TempConfig config;
    config.writeIni("COM 100;\n" + std::string(500, 'o') + "\nUsers:\n");
    ASSERT_EQ(0, chmod(config.iniPath().c_str(), 0640));

    EXPECT_EQ(1, wrCfgFile("COM  3;\n"));

    EXPECT_EQ("COM  3;\n", config.readIni());
    struct stat st{};
    ASSERT_EQ(0, stat(config.iniPath().c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(std::vector<std::string>{"Quarnel.ini"}, folder_entries(config.settingsDir()));
}

// Every writer goes through wrCfgFile, so the limit holds for all of them:
// a text the reader could not take back whole is never written.
// Lines of 200 characters (kept whole by the reader) up to `total` characters.
std::string settings_text(size_t total)
{
    std::string text = "COM  4;\n";
    while (text.size() < total) {
        const size_t line = std::min<size_t>(200, total - text.size());
        text += std::string(line - 1, 'x') + "\n";
    }
    return text;
}

TEST(CfgFile, WriteRefusesATextTheReaderCouldNotTakeBack)
{
    TempConfig config;
    const std::string before = "COM  3;\nUsers:\n";
    config.writeIni(before);
    for (size_t length : {size_t(CFG_BUFFER_SIZE - 1), size_t(CFG_BUFFER_SIZE), size_t(20000)}) {
        SCOPED_TRACE(length);
        const std::string text = settings_text(length);
        EXPECT_FALSE(cfg_text_fits(text.c_str()));
        EXPECT_EQ(0, wrCfgFile(text.c_str()));
        EXPECT_EQ(before, config.readIni());
    }

    const std::string largest = settings_text(CFG_BUFFER_SIZE - 2);
    EXPECT_TRUE(cfg_text_fits(largest.c_str()));
    EXPECT_EQ(1, wrCfgFile(largest.c_str()));
    ReadResult got = read_settings();
    EXPECT_EQ(1, got.result);
    EXPECT_TRUE(largest == got.text) << "read back " << got.text.size() << " of " << largest.size() << " characters";
}

// A write that fails half-way must not cost the user the file. Running as
// root in a container, permissions cannot make a write fail, so a child
// process writes under a file size limit (RLIMIT_FSIZE binds root too):
// with SIGXFSZ ignored write() fails with EFBIG after the first bytes, with
// SIGXFSZ left at its default the process is killed mid-file, as a crash
// would. The settings file itself stays below the limit.
struct InterruptCase {
    const char* name;
    bool killed;
};

class CfgFileInterruptedWrite : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(CfgFileInterruptedWrite, LeavesTheOldFileIntact)
{
    TempConfig config;
    const std::string old = "COM  3;\n@kzr_30492617;\nUsers:\nalice\n";
    config.writeIni(old);
    const std::string text = "COM 10;\n" + std::string(6000, 'n') + "\n";
    const rlim_t limit = 1024;

    pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        struct rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        struct rlimit fsize{limit, limit};
        setrlimit(RLIMIT_FSIZE, &fsize);
        signal(SIGXFSZ, GetParam().killed ? SIG_DFL : SIG_IGN);
        std::string reason;
        _exit(wrCfgFile(text.c_str(), &reason) == 0 && reason == "File too large" ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    if (GetParam().killed) {
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(SIGXFSZ, WTERMSIG(status));
    } else {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status)) << "a failed write says so, and why";
    }

    EXPECT_EQ(old, config.readIni());
    if (!GetParam().killed) {
        EXPECT_EQ(std::vector<std::string>{"Quarnel.ini"}, folder_entries(config.settingsDir()))
            << "no temporary file may be left behind";
    }
}

INSTANTIATE_TEST_SUITE_P(Write, CfgFileInterruptedWrite,
                         ::testing::Values(InterruptCase{"WriteFails", false}, InterruptCase{"ProcessKilled", true}),
                         [](const ::testing::TestParamInfo<InterruptCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

// The dongle-sim program's help against its own option parser: whoever reads
// the help to set up a simulator must find every option explained and every
// explained option taken.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef DONGLE_SIM_PATH
#error "the command-line test needs the dongle-sim program (DONGLE_SIM_PATH)"
#endif

// The process environment, handed unchanged to every spawned simulator.
extern char** environ;

namespace {

// A finished simulator run: the wait status as waitpid fills it (left at -1 when the spawn fails),
// and all it wrote to standard output and standard error.
struct SimRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads the whole file at path into one string.
std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the simulator with args after its own path as argv[0], waits for it to exit, then reads
// back what it wrote to its standard output and error and removes both files.
SimRun run_sim(const std::vector<std::string>& args)
{
    // mkstemp overwrites the six X's with a unique suffix and opens the file, so the templates
    // must be writable arrays, not string literals.
    char outPath[] = "/tmp/dongle-sim-out.XXXXXX";
    char errPath[] = "/tmp/dongle-sim-err.XXXXXX";
    const int outFd = mkstemp(outPath);
    const int errFd = mkstemp(errPath);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the two temporary files become descriptors 1 and 2.
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    std::vector<const char*> argv = {DONGLE_SIM_PATH};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    // posix_spawn needs argv to end in a null pointer.
    argv.push_back(nullptr);
    SimRun run;
    pid_t pid = -1;
    // When the spawn fails no wait happens: status stays -1 and the files are read back as they
    // were created.
    if (posix_spawn(&pid, DONGLE_SIM_PATH, &actions, nullptr, const_cast<char**>(argv.data()), environ) == 0)
        waitpid(pid, &run.status, 0);
    posix_spawn_file_actions_destroy(&actions);
    // The child has already exited here, so the files hold all it wrote.
    close(outFd);
    close(errFd);
    run.out = slurp(outPath);
    run.err = slurp(errPath);
    std::remove(outPath);
    std::remove(errPath);
    return run;
}

// Splits on newlines; a final newline adds no empty line, so "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The lines from the one starting with `first` up to the next blank line.
std::vector<std::string> section(const std::vector<std::string>& lines, const std::string& first)
{
    std::vector<std::string> out;
    bool inside = false;
    for (const std::string& line : lines) {
        // rfind(first, 0) == 0 is a prefix test; the starting line is kept, the closing blank line
        // is not, and the result is empty when no line starts with first.
        if (!inside && line.rfind(first, 0) == 0)
            inside = true;
        else if (inside && line.empty())
            break;
        if (inside)
            out.push_back(line);
    }
    return out;
}

// Collects every "--" with the lowercase letters and dashes right after it, so "usage: dongle-sim
// [--com N] [--settings DIR]" gives "--com" and "--settings"; a bare "--" is collected as itself.
std::set<std::string> long_options_in(const std::vector<std::string>& lines)
{
    std::set<std::string> names;
    for (const std::string& line : lines) {
        for (size_t at = line.find("--"); at != std::string::npos; at = line.find("--", at + 2)) {
            size_t end = at + 2;
            while (end < line.size() && (std::islower(static_cast<unsigned char>(line[end])) || line[end] == '-'))
                end++;
            names.insert(line.substr(at, end - at));
        }
    }
    return names;
}

// An explained option: its names, and whether an argument follows them.
struct Entry {
    // Every dash-led word before the first other word, with a trailing comma dropped.
    std::vector<std::string> names;
    // Set when the word after the names starts with an uppercase letter.
    bool takesValue = false;
};

// Entries start two blanks in with a dash: "  --name ARG  what it does", or
// "  --name, -n  what it does".
std::vector<Entry> entries_in(const std::vector<std::string>& optionLines)
{
    std::vector<Entry> entries;
    for (const std::string& line : optionLines) {
        // Only lines two blanks in with a dash start an entry; continuation lines of a description
        // are skipped.
        if (line.rfind("  -", 0) != 0)
            continue;
        std::istringstream words(line);
        Entry e;
        std::string word;
        // "  --com N  port" gives names {"--com"} with takesValue true; "  --help, -h  show this"
        // gives {"--help", "-h"} with takesValue false, since "show" starts lowercase.
        while (words >> word && word[0] == '-') {
            if (word.back() == ',')
                word.pop_back();
            e.names.push_back(word);
        }
        e.takesValue = !word.empty() && std::isupper(static_cast<unsigned char>(word[0]));
        entries.push_back(e);
    }
    return entries;
}

class SimCommandLine : public ::testing::Test {
protected:
    // Each test works on a fresh run of the help.
    void SetUp() override
    {
        help = run_sim({"--help"});
        lines = lines_of(help.out);
    }

    SimRun help;
    std::vector<std::string> lines;
};

TEST_F(SimCommandLine, HelpGoesToStandardOutputAndSucceeds)
{
    // The help run must end by exit, with code 0 and nothing on standard error.
    ASSERT_TRUE(WIFEXITED(help.status));
    EXPECT_EQ(0, WEXITSTATUS(help.status));
    EXPECT_EQ("", help.err);
    EXPECT_FALSE(section(lines, "usage:").empty()) << help.out;
}

TEST_F(SimCommandLine, HelpFitsAnEightyColumnTerminal)
{
    // Each help line must be at most 79 characters.
    for (const std::string& line : lines)
        EXPECT_LT(line.size(), 80u) << line;
}

TEST_F(SimCommandLine, EveryOptionOfTheSynopsisIsExplained)
{
    // Short and long names alike count as explained.
    std::set<std::string> explained;
    for (const Entry& e : entries_in(section(lines, "Options:")))
        explained.insert(e.names.begin(), e.names.end());
    const std::set<std::string> synopsis = long_options_in(section(lines, "usage:"));
    ASSERT_FALSE(synopsis.empty()) << help.out;
    // Every long option the synopsis shows must be among the explained names.
    for (const std::string& name : synopsis)
        EXPECT_EQ(1u, explained.count(name)) << name << " is not explained";
}

// The settings folder does not exist, so a run whose options all parse ends
// before it serves anything.
TEST_F(SimCommandLine, EveryExplainedOptionIsTakenWithItsArgumentForm)
{
    // What the simulator's standard error holds when it refuses an option.
    const std::string refusal = "unknown or incomplete option";
    // A settings folder that does not exist, so a run whose options all parse stops there.
    const std::vector<std::string> rest = {"--settings", "/nonexistent/dongle-sim-settings", "--com", "1"};
    std::vector<std::string> unknown = {"--no-such-option"};
    unknown.insert(unknown.end(), rest.begin(), rest.end());
    // Checks that an unknown option really draws the refusal, so its absence below means the
    // option was taken.
    ASSERT_NE(std::string::npos, run_sim(unknown).err.find(refusal));

    const std::vector<Entry> entries = entries_in(section(lines, "Options:"));
    ASSERT_FALSE(entries.empty()) << help.out;
    for (const Entry& e : entries) {
        for (const std::string& name : e.names) {
            // The help option is left out; the fixture's own run covers it.
            if (name == "--help" || name == "-h")
                continue;
            std::vector<std::string> args = {name};
            // Any option that takes an argument gets "1" as its value.
            if (e.takesValue)
                args.push_back("1");
            args.insert(args.end(), rest.begin(), rest.end());
            const SimRun r = run_sim(args);
            EXPECT_EQ(std::string::npos, r.err.find(refusal)) << name << ": " << r.err;
        }
    }
}

} // namespace

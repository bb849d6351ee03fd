// Start-up time (process start to the first idle moment of the event loop,
// median of 10 runs) and the cost of appending 10 000 trace lines.
// Needs a display (scripts/bench runs it under Xvfb). Reports; never fails.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Quarnel.h"
#include "SettingsFolder.h"

namespace {

long long monotonic_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Quits at the first idle moment and reports when that was.
class IdleProbe : public FXObject {
    FXDECLARE(IdleProbe)
public:
    enum { ID_IDLE = 1 };
    explicit IdleProbe(FXApp* app = nullptr) : app_(app) {}
    long onIdle(FXObject*, FXSelector, void*)
    {
        std::printf("%lld\n", monotonic_ns());
        std::fflush(stdout);
        app_->exit(0);
        return 1;
    }

private:
    FXApp* app_;
};

FXDEFMAP(IdleProbe) IdleProbeMap[] = {FXMAPFUNC(SEL_CHORE, IdleProbe::ID_IDLE, IdleProbe::onIdle)};
FXIMPLEMENT(IdleProbe, FXObject, IdleProbeMap, ARRAYNUMBER(IdleProbeMap))

// The same start-up as the tool's main, with the probe queued for idle time.
int run_child(int argc, char** argv)
{
    FXApp application("Kestrane Dongle install tool", QUARNEL_VENDOR);
    application.init(argc, argv, true);
    new Quarnel(&application);
    application.create();
    IdleProbe probe(&application);
    application.addChore(&probe, IdleProbe::ID_IDLE);
    return application.run();
}

// Start-up of one child process; its peak memory (KiB) in *maxRssKb.
double startup_ms(const char* self, long* maxRssKb = nullptr)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const long long start = monotonic_ns();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        execl(self, self, "--child", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buffer[64] = {};
    ssize_t n = read(fds[0], buffer, sizeof(buffer) - 1);
    close(fds[0]);
    int status = 0;
    struct rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (maxRssKb)
        *maxRssKb = usage.ru_maxrss;
    if (n <= 0)
        return -1;
    return (std::atoll(buffer) - start) / 1e6;
}

double trace_ms(int argc, char** argv)
{
    FXApp application("Kestrane Dongle install tool", QUARNEL_VENDOR);
    application.init(argc, argv, true);
    Quarnel* w = new Quarnel(&application);
    application.create();
    w->tabBook->setCurrent(w->tabBook->indexOfChild(w->traceTab) / 2);
    application.runWhileEvents();
    const char* line = "Rx: 68 41 41 68 08 00 72 D0 62 D0 94 2A 62 07 03 01 52 00 00 0D 78 11 20 20 20 20 20 20 "
                       "20 20 20 20 \n";
    const long long start = monotonic_ns();
    for (int i = 0; i < 10000; i++)
        w->writeToRS232IN(line);
    w->traceText->flush();
    application.runWhileEvents();
    const double ms = (monotonic_ns() - start) / 1e6;
    delete w;
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return run_child(1, argv);

    std::vector<double> runs;
    for (int i = 0; i < 10; i++)
        runs.push_back(startup_ms("/proc/self/exe"));
    std::sort(runs.begin(), runs.end());
    const double median = (runs[4] + runs[5]) / 2;
    std::printf("start-up to first idle: median %.1f ms of 10 runs (min %.1f, max %.1f; aim < 300 ms)\n", median,
                runs.front(), runs.back());
    std::printf("10000 trace lines: %.1f ms (aim < 1000 ms)\n", trace_ms(argc, argv));

    // A settings file of 2 GB behind its port line (sparse: no disk taken).
    // The reader stops at its 8192-character limit, so start-up costs what
    // it costs with a small file.
    const std::string path = settings_file_path();
    if (FILE* file = std::fopen(path.c_str(), "w")) {
        std::fputs("COM  3;\n", file);
        std::fclose(file);
    }
    if (truncate(path.c_str(), 2LL << 30) != 0) {
        std::printf("2 GB settings file: could not be made at %s\n", path.c_str());
        return 0;
    }
    std::vector<double> big;
    long maxRssKb = 0;
    for (int i = 0; i < 5; i++) {
        long rss = 0;
        big.push_back(startup_ms("/proc/self/exe", &rss));
        maxRssKb = std::max(maxRssKb, rss);
    }
    std::remove(path.c_str());
    std::sort(big.begin(), big.end());
    std::printf("start-up with a 2 GB settings file: median %.1f ms of 5 runs, peak memory %.1f MB "
                "(aim: as without it)\n",
                big[2], maxRssKb / 1024.0);
    return 0;
}

// dongle-sim: a simulated Dongle on a pseudo-terminal, linked into the tool's
// settings folder as a COM port. Test equipment for the tests and the demo
// run; it prints every frame it receives ("<-") and sends ("->").
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <pthread.h>
#include <sys/stat.h>

#include "DongleModel.h"
#include "SimPtyServer.h"
#include "dongle_codes.h"

namespace {

const char usage[] =
    "usage: dongle-sim --settings DIR --com N [--seed S] [--fault KIND[:P|:next]]...\n"
    "                  [--encrypted] [--key HEX32] [--short-meter-answer] [--hide-keys]\n"
    "                  [--flash-ms MS] [--line-baud BAUD] [--withhold-ack K]\n"
    "                  [--corrupt-block K] [--never-restart]\n"
    "  DIR    the tool's settings folder ($XDG_CONFIG_HOME/Kestrane/Quarnel);\n"
    "         DIR/ports/COMN is linked to the simulator's pseudo-terminal\n"
    "  KIND   no-answer, bad-checksum, noise, split, delay; P is a probability\n"
    "         (0 to 1), 'next' strikes the next answer only, none: every answer\n"
    "  --encrypted  the Dongle's M-Bus encryption is on (mode 4 both ways)\n"
    "  --key        the Dongle's AES-128 key, 32 hex digits\n"
    "  --flash-ms   how long a firmware update flashes before the Dongle runs\n"
    "               again (default 8000)\n"
    "  --line-baud  answers wait as long as request and answer take on a line\n"
    "               at BAUD (11 bits a byte); a pseudo-terminal has no speed\n"
    "  --withhold-ack K   firmware block K (from 0) is not acknowledged\n"
    "  --corrupt-block K  firmware block K is stored corrupted (CRC check fails)\n"
    "  --never-restart    after flashing the Dongle never answers again\n";

struct Options {
    std::string settings;
    int com = 0;
    uint32_t seed = 1;
    std::vector<std::pair<sim::FaultKind, sim::FaultRule>> faults;
    bool encrypted = false;
    sim::Bytes key;
    bool shortMeterAnswer = false;
    bool hideKeys = false;
    int flashMs = SIM_FW_DEFAULT_FLASH_MS;
    int lineBaud = 0;
    sim::FirmwareFaults firmwareFaults;
};

bool parse_number(const char* text, long min, long max, long* out)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v < min || v > max)
        return false;
    *out = v;
    return true;
}

bool parse_fault(const std::string& arg, std::pair<sim::FaultKind, sim::FaultRule>* out)
{
    const size_t colon = arg.find(':');
    if (!sim::fault_from_name(arg.substr(0, colon), &out->first))
        return false;
    if (colon == std::string::npos) {
        out->second = sim::FaultRule::always();
        return true;
    }
    const std::string how = arg.substr(colon + 1);
    if (how == "next") {
        out->second = sim::FaultRule::nextOnly();
        return true;
    }
    char* end = nullptr;
    const double p = std::strtod(how.c_str(), &end);
    if (how.empty() || *end != '\0' || !(p >= 0.0 && p <= 1.0))
        return false;
    out->second = sim::FaultRule::withProbability(p);
    return true;
}

// Returns 0 when the options are usable, else the exit code.
int parse_options(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        long number = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return -1;
        } else if (arg == "--settings" && hasValue) {
            o->settings = argv[++i];
        } else if (arg == "--com" && hasValue) {
            if (!parse_number(argv[++i], 1, 255, &number)) {
                std::fprintf(stderr, "dongle-sim: --com wants a number from 1 to 255\n");
                return 2;
            }
            o->com = static_cast<int>(number);
        } else if (arg == "--seed" && hasValue) {
            if (!parse_number(argv[++i], 0, 0xFFFFFFFFL, &number)) {
                std::fprintf(stderr, "dongle-sim: --seed wants a number\n");
                return 2;
            }
            o->seed = static_cast<uint32_t>(number);
        } else if (arg == "--fault" && hasValue) {
            std::pair<sim::FaultKind, sim::FaultRule> fault;
            if (!parse_fault(argv[++i], &fault)) {
                std::fprintf(stderr, "dongle-sim: bad --fault %s\n", argv[i]);
                return 2;
            }
            o->faults.push_back(fault);
        } else if (arg == "--key" && hasValue) {
            if (!sim::wire_parse_hex(argv[++i], &o->key) || o->key.size() != SIM_KEY_SIZE) {
                std::fprintf(stderr, "dongle-sim: --key wants 32 hex digits\n");
                return 2;
            }
        } else if (arg == "--encrypted") {
            o->encrypted = true;
        } else if (arg == "--short-meter-answer") {
            o->shortMeterAnswer = true;
        } else if (arg == "--hide-keys") {
            o->hideKeys = true;
        } else if (arg == "--flash-ms" && hasValue) {
            if (!parse_number(argv[++i], 0, 3600000, &number)) {
                std::fprintf(stderr, "dongle-sim: --flash-ms wants milliseconds (0 to 3600000)\n");
                return 2;
            }
            o->flashMs = static_cast<int>(number);
        } else if (arg == "--line-baud" && hasValue) {
            if (!parse_number(argv[++i], 0, 10000000, &number)) {
                std::fprintf(stderr, "dongle-sim: --line-baud wants a baud rate\n");
                return 2;
            }
            o->lineBaud = static_cast<int>(number);
        } else if ((arg == "--withhold-ack" || arg == "--corrupt-block") && hasValue) {
            if (!parse_number(argv[++i], 0, 65535, &number)) {
                std::fprintf(stderr, "dongle-sim: %s wants a block number\n", arg.c_str());
                return 2;
            }
            (arg == "--withhold-ack" ? o->firmwareFaults.withholdAckOfBlock : o->firmwareFaults.corruptBlock) =
                static_cast<int>(number);
        } else if (arg == "--never-restart") {
            o->firmwareFaults.neverRestart = true;
        } else {
            std::fprintf(stderr, "dongle-sim: unknown or incomplete option %s\n%s", arg.c_str(), usage);
            return 2;
        }
    }
    if (o->settings.empty() || o->com == 0) {
        std::fprintf(stderr, "dongle-sim: --settings and --com are needed\n%s", usage);
        return 2;
    }
    return 0;
}

std::mutex print_mutex;

void print_line(const char* prefix, const std::string& text)
{
    std::lock_guard<std::mutex> lock(print_mutex);
    std::printf("%s %s\n", prefix, text.c_str());
    std::fflush(stdout);
}

void print_entry(const sim::DongleModel::LogEntry& e)
{
    switch (e.direction) {
    case sim::DongleModel::Direction::IN:
        print_line("<-", sim::wire_hex(e.bytes));
        break;
    case sim::DongleModel::Direction::OUT:
        print_line("->", sim::wire_hex(e.bytes));
        break;
    case sim::DongleModel::Direction::NOTE:
        print_line("--", e.text);
        break;
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    const int bad = parse_options(argc, argv, &o);
    if (bad != 0)
        return bad < 0 ? 0 : bad;

    struct stat st;
    if (stat(o.settings.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "dongle-sim: settings folder %s does not exist\n", o.settings.c_str());
        return 1;
    }

    // The signals are taken by sigwait below, so the serving thread (which
    // inherits this mask) never gets them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    sim::DongleModel model(o.seed);
    sim::DongleRecord record = model.dongleRecord();
    if (!o.key.empty())
        std::copy(o.key.begin(), o.key.end(), record.begin() + SIM_DR_KEY);
    if (o.encrypted)
        record[SIM_DR_OPTIONS] |= DONGLE_OPT_ENCRYPTION_MBUS;
    model.setDongleRecord(record);
    model.setShortMeterAnswer(o.shortMeterAnswer);
    model.setHideKeys(o.hideKeys);
    model.setFlashMs(o.flashMs);
    model.setLineBaud(o.lineBaud);
    model.setFirmwareFaults(o.firmwareFaults);
    for (const auto& f : o.faults)
        model.setFault(f.first, f.second);
    model.setObserver(print_entry);

    sim::SimPtyServer server(model);
    std::string error;
    if (!server.start(&error) || !server.linkComPort(o.settings, o.com, &error)) {
        std::fprintf(stderr, "dongle-sim: %s\n", error.c_str());
        server.stop();
        return 1;
    }
    print_line("ready", "COM" + std::to_string(o.com) + " -> " + server.slavePath());
    const sim::DongleRecord shown = model.dongleRecord();
    print_line("--", std::string("Dongle options ") + sim::wire_hex({shown[SIM_DR_OPTIONS]}) + ", key " +
                         sim::wire_hex(sim::Bytes(shown.begin() + SIM_DR_KEY, shown.end())));

    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
    print_line("--", std::string("stopped by ") + strsignal(signal));
    return 0;
}

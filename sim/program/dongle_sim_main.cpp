// dongle-sim: a simulated Dongle on a pseudo-terminal, linked into the tool's
// settings folder as a COM port, and (with --stick) a simulated radio stick
// with Dongle boards in range, linked as sticks/<serial>. Test equipment for
// the tests and the demo run; it prints every frame it receives ("<-") and
// sends ("->"), the stick's behind "stick".
#include <algorithm>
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
#include "SimCodes.h"
#include "SimPtyServer.h"
#include "StickModel.h"

namespace {

// The synopsis goes with every command-line error; --help adds what each
// option does. Lines stay under 80 columns so a terminal never wraps them.
const char synopsis[] =
    "usage: dongle-sim --settings DIR [--com N] [--seed S]\n"
    "                  [--fault KIND[:P|:next]]... [--encrypted] [--key HEX32]\n"
    "                  [--short-meter-answer] [--hide-keys] [--flash-ms MS]\n"
    "                  [--line-baud BAUD] [--withhold-ack K] [--corrupt-block K]\n"
    "                  [--never-restart] [--meter ADDR[,NAME=VALUE]...]...\n"
    "                  [--stick SERIAL [--boards N] [--stick-version TEXT]\n"
    "                   [--log-rate R] [--board-encrypted K]...]\n"
    "       dongle-sim --help\n";

// Printed only by --help, after the synopsis; both go to stdout.
const char details[] =
    "\n"
    "A simulated Dongle on a pseudo-terminal linked into the tool's settings\n"
    "folder as a COM port, and (with --stick) a simulated radio stick with\n"
    "Dongle boards in range. It prints every frame it receives (<-) and sends\n"
    "(->), the stick's behind \"stick\". At least one of --com and --stick is\n"
    "needed. SIGINT, SIGTERM or SIGHUP stop it and remove its links; SIGUSR1\n"
    "presses the key of every meter whose valve waits for it.\n"
    "\n"
    "Options:\n"
    "  --settings DIR    the tool's settings folder, which must exist\n"
    "                    ($XDG_CONFIG_HOME/Kestrane/Quarnel)\n"
    "  --com N           a Dongle on COM port N (1 to 255): DIR/ports/COMN is\n"
    "                    linked to its pseudo-terminal (default: no Dongle)\n"
    "  --seed S          seed of the random choice behind faults with a\n"
    "                    probability (0 to 4294967295, default 1)\n"
    "  --fault KIND[:P|:next]\n"
    "                    the Dongle's and the stick's answers suffer KIND:\n"
    "                    no-answer, bad-checksum, noise, split (the answer in\n"
    "                    several writes with pauses), delay or meter-no-ack\n"
    "                    (the meters' 0xE5 is lost, the command still taken);\n"
    "                    on every answer, with probability P (0 to 1), or on\n"
    "                    the next answer only; repeatable (default: none)\n"
    "  --encrypted       the Dongle's M-Bus encryption is on (option bit 2):\n"
    "                    it answers in mode 4 under its key\n"
    "  --key HEX32       the Dongle's AES-128 key, 32 hex digits\n"
    "                    (default 00112233445566778899aabbccddeeff)\n"
    "  --short-meter-answer\n"
    "                    the Dongle and the boards answer a meter slot request\n"
    "                    in the short form (version text at byte 57, date at\n"
    "                    81) instead of the long one (75, 100)\n"
    "  --hide-keys       the Dongle and the boards show each key in their\n"
    "                    answers as fourteen \"*\" and the key's CRC-16\n"
    "  --flash-ms MS     how long a firmware update flashes before the Dongle\n"
    "                    answers again (0 to 3600000, default 8000)\n"
    "  --line-baud BAUD  each answer waits as long as request and answer take\n"
    "                    on a line at BAUD (11 bits a byte); a pseudo-terminal\n"
    "                    has no speed (default 0: no wait)\n"
    "  --withhold-ack K  firmware block K (from 0) is not acknowledged, so the\n"
    "                    update stalls (default: every block is)\n"
    "  --corrupt-block K firmware block K is stored corrupted, so the CRC\n"
    "                    check fails (default: none)\n"
    "  --never-restart   after flashing, the Dongle never answers again\n"
    "  --meter ADDR[,NAME=VALUE]...\n"
    "                    a meter on the Dongle's bus at primary address ADDR\n"
    "                    (0 to 250) with the settings below; repeat the option\n"
    "                    for more meters (default: no meter)\n"
    "  --stick SERIAL    also a radio stick with this serial number (1 to 15\n"
    "                    characters): DIR/sticks/SERIAL is linked to it\n"
    "  --boards N        Dongle boards in the stick's range (1 to 8, default 2)\n"
    "  --stick-version TEXT\n"
    "                    the stick's version text (default 1.3.0)\n"
    "  --log-rate R      telegrams a second the stick forwards while logging\n"
    "                    (0 to 10000, default 2)\n"
    "  --board-encrypted K\n"
    "                    board K's radio (K from 1) needs the board's key in\n"
    "                    the stick; repeatable (default: none)\n"
    "  --help, -h        print this help and exit\n"
    "\n"
    "Meter settings (NAME=VALUE, default in brackets):\n"
    "  id        identification number, 8 digits (12345678)\n"
    "  man       manufacturer, 3 capital letters (KAM)\n"
    "  version   version, 2 hex digits (01)\n"
    "  medium    medium, 2 hex digits (07, water)\n"
    "  key       AES-128 key, 32 hex digits; without it the meter takes no\n"
    "            encrypted command (none)\n"
    "  valve     0 closed, 1 open, 2 waiting for its key (1)\n"
    "  keydelay  seconds after which a key wait opens by itself, 0 to 86400;\n"
    "            0 waits for a key press (0)\n"
    "  weekday   1: the hour byte of its date and time carries the day of\n"
    "            the week; 0: it does not (1)\n"
    "  period    seconds between its data updates, 0 to 65536: the\n"
    "            telegram's date and time are those of the last update;\n"
    "            0: the clock at the request (0)\n"
    "  miss      every miss-th data update is lost, the telegram keeps the\n"
    "            one before; 0: none (0)\n"
    "  batt      days left before the battery change (3650)\n"
    "  vol       volume in litres (12345)\n"
    "  alarms    alarm bits, 2 hex digits (00)\n"
    "  time      its clock, YYYY-MM-DDTHH:MM[:SS] (the PC's local time)\n";

// Collects the command line before any model exists; main and set_up_stick copy it into the Dongle
// and stick models.
struct Options {
    std::string settings;
    // 0 means no Dongle port is linked; parse_options only accepts 1 to 255.
    int com = 0;
    uint32_t seed = 1;
    std::vector<std::pair<sim::FaultKind, sim::FaultRule>> faults;
    bool encrypted = false;
    // Empty unless --key was given, in which case it holds exactly SIM_KEY_SIZE bytes that replace
    // the record's key.
    sim::Bytes key;
    bool shortMeterAnswer = false;
    bool hideKeys = false;
    int flashMs = SIM_FW_DEFAULT_FLASH_MS;
    int lineBaud = 0;
    sim::FirmwareFaults firmwareFaults;
    std::vector<sim::BusMeterSetup> meters;
    std::string stick;
    int boards = 2;
    std::string stickVersion = "1.3.0";
    double logRate = 2.0;
    // Board numbers from 1, as typed; set_up_stick subtracts one to get the stick's index.
    std::vector<int> encryptedBoards;
};

bool parse_number(const char* text, long min, long max, long* out)
{
    char* end = nullptr;
    errno = 0;
    // Base 0 accepts "0x1F" as hex and reads a leading 0 as octal, so --com 010 means COM8.
    // Leading whitespace is allowed, but trailing characters, an empty text and overflow are
    // rejected.
    const long v = std::strtol(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v < min || v > max)
        return false;
    *out = v;
    return true;
}

bool parse_fault(const std::string& arg, std::pair<sim::FaultKind, sim::FaultRule>* out)
{
    // Without a colon, substr(0, npos) takes the whole argument as the fault name, and the fault
    // applies to every answer.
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
    // An empty probability such as "noise:" is refused. The negated range test also refuses NaN,
    // which fails both comparisons.
    if (how.empty() || *end != '\0' || !(p >= 0.0 && p <= 1.0))
        return false;
    out->second = sim::FaultRule::withProbability(p);
    return true;
}

bool parse_hex_byte(const std::string& text, uint8_t* out)
{
    sim::Bytes b;
    // The text must parse as exactly one byte, so "07" passes while "7" or "0700" fail, as far as
    // wire_parse_hex takes digits in pairs.
    if (!sim::wire_parse_hex(text, &b) || b.size() != 1)
        return false;
    *out = b[0];
    return true;
}

// "2024-05-17T08:30" or "2024-05-17T08:30:15"
bool parse_time(const std::string& text, sim::CivilSeconds* out)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    char tail = 0;
    // n counts converted fields. Five means no seconds were given (sec stays 0), and seven means
    // text followed the seconds, which is refused.
    const int n = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &sec, &tail);
    if (n != 5 && n != 6)
        return false;
    const sim::CivilTime t{y, mo, d, h, mi, sec};
    // civil_valid checks the fields themselves, while the year range is limited here.
    if (y < 2000 || y > 2127 || !sim::civil_valid(t))
        return false;
    *out = sim::civil_seconds(t);
    return true;
}

// "5,key=00112233445566778899aabbccddeeff,valve=2"
bool parse_meter(const std::string& spec, sim::BusMeterSetup* m, std::string* why)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = spec.find(',', start);
        // When no comma is left, comma - start is huge and substr takes the rest, so parts always
        // holds at least the address field.
        parts.push_back(spec.substr(start, comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    long number = 0;
    // An empty spec leaves parts[0] empty, which fails here with the address message.
    if (!parse_number(parts[0].c_str(), 0, SIM_MBUS_LAST_PRIMARY, &number)) {
        *why = "the primary address must be 0 to 250";
        return false;
    }
    m->primaryAddress = static_cast<uint8_t>(number);
    // Settings apply in order, so a repeated name overrides the earlier value.
    for (size_t i = 1; i < parts.size(); i++) {
        const size_t eq = parts[i].find('=');
        const std::string name = parts[i].substr(0, eq);
        // A setting without '=' gets an empty value, which every check below refuses.
        const std::string value = eq == std::string::npos ? std::string() : parts[i].substr(eq + 1);
        bool ok = true;
        sim::Bytes bytes;
        if (name == "id") {
            // The eight digits must be valid hex and are then read as a hex number, so id=12345678
            // stores 0x12345678 and the digits keep their order.
            ok = value.size() == 8 && sim::wire_parse_hex(value, &bytes);
            if (ok)
                m->address.id = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 16));
        } else if (name == "man") {
            // Exactly three capital letters A to Z; any other character is refused before
            // manufacturer_from_letters sees it.
            ok = value.size() == 3 && std::all_of(value.begin(), value.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
            if (ok)
                m->address.manufacturer = sim::manufacturer_from_letters(value.c_str());
        } else if (name == "version") {
            ok = parse_hex_byte(value, &m->address.version);
        } else if (name == "medium") {
            ok = parse_hex_byte(value, &m->address.medium);
        } else if (name == "key") {
            ok = sim::wire_parse_hex(value, &bytes) && bytes.size() == SIM_KEY_SIZE;
            if (ok) {
                std::copy(bytes.begin(), bytes.end(), m->key.begin());
                m->hasKey = true;
            }
        } else if (name == "valve") {
            // number is stored even when parsing fails, but a failure returns false before the
            // meter is used.
            ok = parse_number(value.c_str(), 0, 2, &number);
            m->valve = static_cast<uint8_t>(number);
        } else if (name == "batt") {
            ok = parse_number(value.c_str(), 0, 99999999, &number);
            m->batteryDays = static_cast<uint32_t>(number);
        } else if (name == "vol") {
            ok = parse_number(value.c_str(), 0, 99999999, &number);
            m->volume = static_cast<uint32_t>(number);
        } else if (name == "alarms") {
            ok = parse_hex_byte(value, &m->alarms);
        } else if (name == "time") {
            ok = parse_time(value, &m->clock);
            // clockGiven records whether a time was parsed; a bad time fails the whole meter
            // anyway.
            m->clockGiven = ok;
        } else if (name == "keydelay") {
            ok = parse_number(value.c_str(), 0, 86400, &number);
            m->keyDelaySeconds = static_cast<int>(number);
        } else if (name == "weekday") {
            ok = parse_number(value.c_str(), 0, 1, &number);
            m->weekday = number != 0;
        } else if (name == "period") {
            ok = parse_number(value.c_str(), 0, 65536, &number);
            m->updatePeriod = static_cast<int>(number);
        } else if (name == "miss") {
            ok = parse_number(value.c_str(), 0, 1000000, &number);
            m->missEvery = static_cast<int>(number);
        } else {
            *why = "unknown meter setting " + name;
            return false;
        }
        if (!ok) {
            *why = "bad value for " + name;
            return false;
        }
    }
    return true;
}

// Returns 0 when the options are usable, else the exit code.
int parse_options(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last falls through to the "unknown or incomplete"
        // branch.
        const bool hasValue = i + 1 < argc;
        long number = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(synopsis, stdout);
            std::fputs(details, stdout);
            // -1 tells main to exit with 0 after the help, without starting anything.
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
        } else if (arg == "--stick" && hasValue) {
            o->stick = argv[++i];
            // Refusing '/' and a leading '.' keeps DIR/sticks/SERIAL a single entry inside the
            // sticks folder, and rules out "." and "..".
            if (o->stick.empty() || o->stick.size() > 15 || o->stick.find('/') != std::string::npos ||
                o->stick[0] == '.') {
                std::fprintf(stderr, "dongle-sim: --stick wants a serial number of 1 to 15 characters\n");
                return 2;
            }
        } else if (arg == "--boards" && hasValue) {
            if (!parse_number(argv[++i], 1, 8, &number)) {
                std::fprintf(stderr, "dongle-sim: --boards wants a number from 1 to 8\n");
                return 2;
            }
            o->boards = static_cast<int>(number);
        } else if (arg == "--stick-version" && hasValue) {
            o->stickVersion = argv[++i];
        } else if (arg == "--log-rate" && hasValue) {
            char* end = nullptr;
            o->logRate = std::strtod(argv[++i], &end);
            // The negated range test also refuses NaN.
            if (*end != '\0' || !(o->logRate >= 0.0 && o->logRate <= 10000.0)) {
                std::fprintf(stderr, "dongle-sim: --log-rate wants telegrams per second, 0 to 10000\n");
                return 2;
            }
        } else if (arg == "--board-encrypted" && hasValue) {
            if (!parse_number(argv[++i], 1, 8, &number)) {
                std::fprintf(stderr, "dongle-sim: --board-encrypted wants a board from 1 to 8\n");
                return 2;
            }
            o->encryptedBoards.push_back(static_cast<int>(number));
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
        } else if (arg == "--meter" && hasValue) {
            sim::BusMeterSetup meter;
            std::string why;
            if (!parse_meter(argv[++i], &meter, &why)) {
                std::fprintf(stderr, "dongle-sim: bad --meter %s: %s\n", argv[i], why.c_str());
                return 2;
            }
            o->meters.push_back(meter);
        } else {
            std::fprintf(stderr, "dongle-sim: unknown or incomplete option %s\n%s", arg.c_str(), synopsis);
            return 2;
        }
    }
    // The settings folder is always needed, plus at least one device to serve.
    if (o->settings.empty() || (o->com == 0 && o->stick.empty())) {
        std::fprintf(stderr, "dongle-sim: --settings and --com or --stick are needed\n%s", synopsis);
        return 2;
    }
    // Checked after the loop because --boards may come after --board-encrypted on the command
    // line.
    for (int k : o->encryptedBoards) {
        if (k > o->boards) {
            std::fprintf(stderr, "dongle-sim: --board-encrypted %d: there are %d boards\n", k, o->boards);
            return 2;
        }
    }
    return 0;
}

// Keeps whole lines from the Dongle's and stick's observers and from main from interleaving on
// stdout.
std::mutex print_mutex;

void print_line(const char* prefix, const std::string& text)
{
    std::lock_guard<std::mutex> lock(print_mutex);
    std::printf("%s %s\n", prefix, text.c_str());
    // Flushing after each line means a reader on a pipe sees every frame as it happens rather than
    // in buffered blocks.
    std::fflush(stdout);
}

void print_entry(const char* who, const sim::DongleModel::LogEntry& e)
{
    // The prefix is joined to the arrow, so the Dongle's lines start "<-" and the stick's "stick
    // <-".
    const std::string tag = who;
    switch (e.direction) {
    case sim::DongleModel::Direction::IN:
        print_line((tag + "<-").c_str(), sim::wire_hex(e.bytes));
        break;
    case sim::DongleModel::Direction::OUT:
        print_line((tag + "->").c_str(), sim::wire_hex(e.bytes));
        break;
    case sim::DongleModel::Direction::NOTE:
        print_line((tag + "--").c_str(), e.text);
        break;
    }
}

void print_dongle_entry(const sim::DongleModel::LogEntry& e)
{
    print_entry("", e);
}

void print_stick_entry(const sim::DongleModel::LogEntry& e)
{
    print_entry("stick ", e);
}

// Two boards differ in their ID and key; each board's key is shown so the
// demo user can type it.
void set_up_stick(const Options& o, sim::StickModel& stick)
{
    // The stick takes the same faults and seed as the Dongle, so a --fault option affects both
    // devices' answers.
    stick.setVersionText(o.stickVersion);
    stick.setLogRate(o.logRate);
    for (const auto& f : o.faults)
        stick.setFault(f.first, f.second);
    stick.reseed(o.seed);
    for (int k = 0; k < o.boards; k++) {
        // demoBoard(k) gives each board its own ID and key; addBoard returns k here because the
        // stick starts with no boards.
        const size_t index = stick.addBoard(sim::StickModel::demoBoard(static_cast<size_t>(k)));
        sim::DongleModel& board = stick.board(index);
        // Each board copies the Dongle's answer-form and key-hiding settings.
        board.setShortMeterAnswer(o.shortMeterAnswer);
        board.setHideKeys(o.hideKeys);
    }
    for (int k : o.encryptedBoards)
        stick.setBoardRadioEncrypted(static_cast<size_t>(k - 1), true);
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    const int bad = parse_options(argc, argv, &o);
    // A negative result is the help exit, reported as success.
    if (bad != 0)
        return bad < 0 ? 0 : bad;

    struct stat st;
    // Only the settings folder's existence is checked here; the links inside it are made by the
    // servers later.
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
    sigaddset(&stopSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, a write whose reader has gone fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    // The Dongle model is built and set up even without --com; it just has no pseudo-terminal
    // then.
    sim::DongleModel model(o.seed);
    sim::DongleRecord record = model.dongleRecord();
    if (!o.key.empty())
        std::copy(o.key.begin(), o.key.end(), record.begin() + SIM_DR_KEY);
    if (o.encrypted)
        record[SIM_DR_OPTIONS] |= SIM_DONGLE_OPT_ENCRYPTION;
    model.setDongleRecord(record);
    model.setShortMeterAnswer(o.shortMeterAnswer);
    model.setHideKeys(o.hideKeys);
    model.setFlashMs(o.flashMs);
    model.setLineBaud(o.lineBaud);
    model.setFirmwareFaults(o.firmwareFaults);
    for (const auto& f : o.faults)
        model.setFault(f.first, f.second);
    for (const sim::BusMeterSetup& meter : o.meters) {
        // A meter whose primary address is already taken is refused, and the program exits before
        // any link exists.
        if (!model.addMeter(meter)) {
            std::fprintf(stderr, "dongle-sim: two meters at primary address %u\n", meter.primaryAddress);
            return 2;
        }
    }
    model.setObserver(print_dongle_entry);

    // Built and set up even without --stick, but only served when a serial was given.
    sim::StickModel stick(o.seed);
    set_up_stick(o, stick);
    stick.setObserver(print_stick_entry);

    sim::SimPtyServer server(model);
    sim::SimPtyServer stickServer(stick);
    std::string error;
    // linkComPort runs only when start succeeded, so error holds the message of whichever step
    // failed.
    if (o.com != 0 && (!server.start(&error) || !server.linkComPort(o.settings, o.com, &error))) {
        std::fprintf(stderr, "dongle-sim: %s\n", error.c_str());
        server.stop();
        return 1;
    }
    if (!o.stick.empty() && (!stickServer.start(&error) || !stickServer.linkStick(o.settings, o.stick, &error))) {
        std::fprintf(stderr, "dongle-sim: %s\n", error.c_str());
        // The Dongle may already be serving and linked, so both servers are stopped before
        // exiting.
        server.stop();
        stickServer.stop();
        return 1;
    }
    if (o.com != 0) {
        for (size_t i = 0; i < model.meterCount(); i++) {
            const sim::BusMeterState m = model.busMeter(i);
            char line[96];
            std::snprintf(line, sizeof line, "meter at %u, valve %u, battery days %u%s", m.primaryAddress, m.valve,
                          m.batteryDays, o.meters[i].hasKey ? ", with a key" : "");
            print_line("--", line);
        }
        print_line("ready", "COM" + std::to_string(o.com) + " -> " + server.slavePath());
        const sim::DongleRecord shown = model.dongleRecord();
        // The options byte and the key from SIM_DR_KEY to the record's end are printed so the demo
        // user can read the Dongle's key.
        print_line("--", std::string("Dongle options ") + sim::wire_hex({shown[SIM_DR_OPTIONS]}) + ", key " +
                             sim::wire_hex(sim::Bytes(shown.begin() + SIM_DR_KEY, shown.end())));
    }
    if (!o.stick.empty()) {
        print_line("ready", "stick " + o.stick + " -> " + stickServer.slavePath());
        for (size_t k = 0; k < stick.boardCount(); k++) {
            const sim::DongleRecord shown = stick.board(k).dongleRecord();
            print_line("stick --", "board " + sim::board_text(stick.boardAddress(k)) + ", key " +
                                       sim::wire_hex(sim::Bytes(shown.begin() + SIM_DR_KEY, shown.end())));
        }
    }

    int signal = 0;
    for (;;) {
        // Blocks until one of the four masked signals arrives; SIGUSR1 only presses meter keys and
        // waits again.
        sigwait(&stopSignals, &signal);
        if (signal != SIGUSR1)
            break;
        print_line("--", "key pressed on " + std::to_string(model.pressMeterKeys()) + " waiting meter(s)");
    }
    server.stop();
    stickServer.stop();
    // Reached only by SIGINT, SIGTERM or SIGHUP, after both servers have been stopped.
    print_line("--", std::string("stopped by ") + strsignal(signal));
    return 0;
}

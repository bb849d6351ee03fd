/*
 * Drives the Quarnel window in GUI tests. open_quarnel builds and creates it, optionally taking
 * its poll timeout off so that only poll_tick runs the poll; connect_port picks a port and baud
 * item and sends the connect command. Readers turn the trace and page widgets into plain values,
 * with PrintTo for gtest messages. QuarnelTest owns the window and deletes it in TearDown;
 * PtyWindowTest connects it to COM3 on a pseudo-terminal, and ClockedPtyWindowTest also hands it a
 * link clock that moves only with test_clock_ms.
 */
#include "QuarnelTest.h"

#include <algorithm>

#include "mbus.h"

Quarnel* open_quarnel(PollTimer timer)
{
    Quarnel* w = new Quarnel(test_app());
    // The timeout is taken off before create() and the first pump_events() run.
    if (timer == PollTimer::Stopped)
        test_app()->removeTimeout(w, Quarnel::ID_TIMER);
    w->create();
    pump_events();
    return w;
}

void poll_tick(Quarnel* w)
{
    // Calls the timer handler directly; the timer it arms again is then removed, so each call runs
    // the poll exactly once.
    w->onTimer(nullptr, 0, nullptr);
    test_app()->removeTimeout(w, Quarnel::ID_TIMER);
}

::testing::AssertionResult connect_port(Quarnel* w, const char* item, int baudItem)
{
    // findItem returns a negative index for a missing item, which becomes a failure naming it.
    const FXint port = w->comPortList->findItem(item);
    if (port < 0)
        return ::testing::AssertionFailure() << '"' << item << "\" is not in the port list";
    w->comPortList->setCurrentItem(port);
    if (baudItem >= 0)
        w->baudRateList->setCurrentItem(baudItem);
    // The connect command as its button sends it; success is read from serialConnected being 1.
    w->handle(w, FXSEL(SEL_COMMAND, Quarnel::ID_CONNECT), nullptr);
    if (w->serialConnected != 1)
        return ::testing::AssertionFailure() << "not connected to \"" << item << '"';
    return ::testing::AssertionSuccess();
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    // A final "\n" adds no empty last line, but "a\n\nb" keeps an empty middle one; an empty text
    // gives no lines.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::vector<std::string> trace_messages(const Quarnel* w)
{
    std::vector<std::string> out;
    for (const std::string& line : split_lines(w->traceText->getText().text())) {
        // A line "stamp:  hello" gives "hello".
        const size_t stamp = line.find(":  ");
        out.push_back(stamp == std::string::npos ? line : line.substr(stamp + 3));
    }
    return out;
}

void PrintTo(const MeterPageState& p, std::ostream* os)
{
    *os << "{";
    for (const std::string& t : p.texts)
        *os << '"' << t << "\" ";
    *os << "checks ";
    for (bool c : p.checks)
        *os << c;
    *os << " item " << p.item << "}";
}

std::vector<FXTextField*> meter_page_fields(const Quarnel* w, int s)
{
    // The order is the page order that MeterPageState compares position by position.
    return {w->meterManufacturer[s], w->meterIdNo[s],         w->meterVersion[s],     w->meterMedia[s],
            w->meterOptionsHex[s],   w->meterInstallState[s], w->meterMbusAddress[s], w->meterT1Period[s],
            w->meterT2Fraction[s],   w->meterIek[s],          w->meterKey[s],         w->optionBoardInfo[s],
            w->optionBoardDateTime[s]};
}

MeterPageState meter_page_state(const Quarnel* w, int slot)
{
    MeterPageState p;
    for (FXTextField* f : meter_page_fields(w, slot))
        p.texts.push_back(f->getText().text());
    for (int b = 0; b < 8; b++)
        p.checks[b] = w->meterOptionCheck[b][slot]->getCheck() == TRUE;
    p.item = w->meterOptionList[slot]->getCurrentItem();
    return p;
}

void PrintTo(const DonglePageState& p, std::ostream* os)
{
    *os << "{\"" << p.manufacturer << "\" \"" << p.id << "\" \"" << p.version << "\" \"" << p.media << "\" \""
        << p.options << "\" \"" << p.key << "\" checks ";
    for (bool c : p.checks)
        *os << c;
    *os << "}";
}

DonglePageState dongle_page_state(const Quarnel* w)
{
    DonglePageState p{w->dongleManufacturer->getText().text(), w->dongleIdNo->getText().text(),
                      w->dongleVersion->getText().text(),      w->dongleMedia->getText().text(),
                      w->dongleOptionsHex->getText().text(),   w->dongleAesKey->getText().text(),
                      {}};
    // checks starts empty, so its length follows the number of option buttons.
    for (FXCheckButton* c : w->dongleOptionCheck)
        p.checks.push_back(c->getCheck() == TRUE);
    return p;
}

std::vector<HostileText> hostile_texts()
{
    return {
        {"Long", std::string(4096, '7')},
        {"LongLetters", std::string(3000, 'z')},
        {"HugeNumber", "18446744073709551617184467440737095516171844674407370955161718446744073709551617"},
        {"Utf8", "\xC3\x84\xC3\x96\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"BrokenUtf8", "\xFF\xFE\xC3"},
        {"Format", "%s%n%x%s%n"},
        {"Blanks", "   "},
        {"Sign", "-"},
        {"OneChar", "7"},
    };
}

const std::string kHex40 = "00112233445566778899aabbccddeeff00112233";

Bytes hex40_key(int n)
{
    Bytes out;
    // Byte i is 0x11 times (i mod 16): n = 3 gives 00 11 22 and thirteen zeros; an n above 16 is
    // cut back to 16 by resize.
    for (int i = 0; i < n; i++)
        out.push_back(static_cast<uint8_t>(0x11 * (i % 16)));
    out.resize(16, 0x00);
    return out;
}

void QuarnelTest::TearDown()
{
    // Deleting a null window does nothing; resetting w keeps a second TearDown harmless.
    delete w;
    w = nullptr;
}

void PtyWindowTest::SetUp()
{
    // The M-Bus parser is reset before each connection, so every test starts from its reset state.
    MBUS_reset_parser();
    connect_com3();
}

long long test_clock_ms = 0;
long long test_clock()
{
    return test_clock_ms;
}

void ClockedPtyWindowTest::SetUp()
{
    // The clock is set before the base SetUp; ASSERT_NO_FATAL_FAILURE stops here if that failed,
    // before linkClock is set on the window.
    test_clock_ms = 100000;
    ASSERT_NO_FATAL_FAILURE(PtyWindowTest::SetUp());
    w->linkClock = test_clock;
}

::testing::AssertionResult QuarnelTest::open_on_com3(const PtyPair& pty, const std::string& ini)
{
    // The port mapping and the settings text must exist before the window opens.
    config.mapComPort(3, pty.slavePath());
    config.writeIni(ini);
    w = open_quarnel(PollTimer::Stopped);
    ::testing::AssertionResult connected = connect_port(w, "COM  3", 1);
    if (connected)
        w->onCmdrs232INClear(nullptr, 0, nullptr);
    return connected;
}

void PtyWindowTest::connect_com3(const std::string& ini)
{
    ASSERT_TRUE(open_on_com3(pty, ini));
    ASSERT_TRUE(boxes.boxes().empty());
}

Bytes PtyWindowTest::sent_frame()
{
    Bytes frame = pty.readFromTool(1000, 4);
    // frame[1] is L and a whole frame is L + 6 bytes: with L = 11 and 4 bytes in, a second read
    // waits up to a second more for 13.
    if (frame.size() >= 2 && frame.size() < frame[1] + 6u) {
        const Bytes rest = pty.readFromTool(1000, frame[1] + 6u - frame.size());
        frame.insert(frame.end(), rest.begin(), rest.end());
    }
    return frame;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

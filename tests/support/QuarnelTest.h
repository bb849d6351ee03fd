// The tool's window in the GUI tests: opening it, connecting it, running its
// poll by hand and reading its pages and trace, and the fixtures built on that.
#pragma once
#include <array>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bytes.h"
#include "FoxTest.h"
#include "PtyPair.h"
#include "Quarnel.h"
#include "TempConfig.h"

enum class PollTimer { Kept, Stopped };

// A new window, created and its first events run. With the timer stopped the
// poll runs only when the test calls poll_tick, and no request times out.
Quarnel* open_quarnel(PollTimer timer);
// One run of the poll loop by hand; the timer it arms again is taken off.
void poll_tick(Quarnel* w);
// Chooses `item` of the port list (e.g. "COM  3") and the baud list's item
// (-1 leaves it as built), then connects.
::testing::AssertionResult connect_port(Quarnel* w, const char* item, int baudItem);

// The text's lines without their line ends.
std::vector<std::string> split_lines(const std::string& text);
// Whether `line` is one of `lines`.
bool has_line(const std::vector<std::string>& lines, const std::string& line);
// The lines of `a`, then those of `b`: expected traces built from pieces.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b);
// The trace's messages: each line behind the first ":  ", which ends the
// time stamp; a line without one is kept whole.
std::vector<std::string> trace_messages(const Quarnel* w);

// Everything a meter page shows, to tell what an action touched: the
// thirteen texts in page order, the option checks (bit 0 first) and the
// preset list's item.
struct MeterPageState {
    using Checks = std::array<bool, 8>;
    std::vector<std::string> texts;
    Checks checks{};
    int item = 0;
    bool operator==(const MeterPageState& o) const { return texts == o.texts && checks == o.checks && item == o.item; }
};
void PrintTo(const MeterPageState& p, std::ostream* os);
// The page's text fields: the eleven a set reads, then the two option-board fields.
std::vector<FXTextField*> meter_page_fields(const Quarnel* w, int slot);
MeterPageState meter_page_state(const Quarnel* w, int slot);

// Everything the Dongle page shows: its six texts and the option checks.
struct DonglePageState {
    std::string manufacturer, id, version, media, options, key;
    std::vector<bool> checks;
    bool operator==(const DonglePageState& o) const
    {
        return manufacturer == o.manufacturer && id == o.id && version == o.version && media == o.media &&
               options == o.options && key == o.key && checks == o.checks;
    }
};
void PrintTo(const DonglePageState& p, std::ostream* os);
DonglePageState dongle_page_state(const Quarnel* w);

// Texts no installer would type, for every text field of a page.
struct HostileText {
    const char* name;
    std::string text;
};
std::vector<HostileText> hostile_texts();

// A key text of 40 digits, and the 16 bytes a key field takes from its first
// n bytes: 00 11 22 .. with zeros behind.
extern const std::string kHex40;
Bytes hex40_key(int n);

// A window on a settings folder of the test's own; the test opens it.
class QuarnelTest : public ::testing::Test {
protected:
    void TearDown() override;
    // What the window's buttons send.
    void press(FXSelector id) { w->handle(w, FXSEL(SEL_COMMAND, id), nullptr); }
    void tick() { poll_tick(w); }
    // Opens the window with the poll stopped on the settings text `ini`,
    // with COM3 mapped to `pty`, connects it at 115200 Baud and empties the
    // trace.
    ::testing::AssertionResult open_on_com3(const PtyPair& pty, const std::string& ini = "COM  3;\n");

    TempConfig config;
    Quarnel* w = nullptr;
};

// The window, opened before each test.
class QuarnelWindowTest : public QuarnelTest {
protected:
    explicit QuarnelWindowTest(PollTimer timer = PollTimer::Kept) : timer_(timer) {}
    void SetUp() override { w = open_quarnel(timer_); }

private:
    PollTimer timer_;
};

// A link clock (ms) that moves only when the test moves test_clock_ms.
extern long long test_clock_ms;
long long test_clock();

// The window connected at 115200 Baud to COM3, a pseudo-terminal whose
// master side the test plays. Nothing answers there, so the poll timer is
// stopped; the trace starts empty.
class PtyWindowTest : public QuarnelTest {
protected:
    void SetUp() override;
    // `ini` is the settings text the window starts with.
    void connect_com3(const std::string& ini = "COM  3;\n");

    // One long frame the tool wrote, however long its L says it is.
    Bytes sent_frame();
    Bytes nothing_sent() { return pty.readFromTool(50); }
    std::string trace_text() const { return w->traceText->getText().text(); }
    // The peer sends; returns once the bytes wait for the tool.
    void send(const Bytes& bytes) { ASSERT_TRUE(pty.sendToTool(bytes)) << "bytes did not reach the slave"; }

    PtyPair pty;
    ModalRecorder boxes;
};

// The same, with the link telling time by test_clock, from 100 000 ms on.
class ClockedPtyWindowTest : public PtyWindowTest {
protected:
    void SetUp() override;
};

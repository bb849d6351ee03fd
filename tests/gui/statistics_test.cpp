// The controls of the "Realtime Dongle data" table, pressed as the user
// presses them, with a pseudo-terminal playing the Dongle's end of the wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuarnelTest.h"
#include "SimWindowTest.h"

namespace {

// The exact note ticking Cnv HYD shows, line breaks included, compared whole with the message box
// text.
const char* const kCnvHydNote = "Convert special HYDROMETER format (HYD EWT GWF):\n"
                                "CI:0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA7, 0xB2\n"
                                "to MBUS format!";

// Depth-first search below root for the first button whose selector equals id; a match under an
// earlier child wins, and nullptr means none was found.
FXButton* button_with_id(FXWindow* root, FXSelector id)
{
    for (FXWindow* c = root->getFirst(); c; c = c->getNext()) {
        if (c->isMemberOf(FXMETACLASS(FXButton)) && c->getSelector() == id)
            return static_cast<FXButton*>(c);
        if (FXButton* found = button_with_id(c, id))
            return found;
    }
    return nullptr;
}

// Drives the main page's table through the window's own handler; the helpers snapshot the seven
// text columns, the row targets and the meter pages so each test can show what changed and what
// did not.
class Statistics : public PtyWindowTest {
protected:
    // As a click does.
    long press(FXSelector id)
    {
        // Searches only the main page, so a button with the same ID on another page is never
        // picked.
        FXButton* button = button_with_id(w->mainPage, id);
        EXPECT_NE(nullptr, button) << "no button with ID " << id;
        // Returns 0 after recording the failure, so a caller's EXPECT_EQ(1, ...) fails as well.
        if (!button)
            return 0;
        // Sends SEL_COMMAND from the button straight to the window and passes back the handler's
        // return, which is 1 when handled.
        return w->handle(button, FXSEL(SEL_COMMAND, button->getSelector()), nullptr);
    }

    // click_check must report the click as handled by returning 1.
    void tick_cnv_hyd(bool state) { EXPECT_EQ(1, click_check(w->cnvHydCheck, state)); }

    // Maps column 0 to 6 onto the window's per-row text arrays in table order, time stamp through
    // RSSI; c must lie in that range.
    FXTextField* const* columns(int c) const
    {
        FXTextField* const* all[7] = {w->rtTimeStamp, w->rtCField, w->rtManufacturer, w->rtIdNo,
                                      w->rtVersion,   w->rtMedia,  w->rtRssi};
        // Returns the stored array pointer, not the local array, so the result stays valid after
        // return.
        return all[c];
    }

    // A heard meter in every row but `skip`.
    void fill_table(int skip = -1)
    {
        // Row skip keeps whatever texts it already had.
        for (int r = 0; r < REALTIME_ROWS; r++) {
            if (r == skip)
                continue;
            // Each text embeds the row digit, so row 5's manufacturer reads 0x4025:PA5 and a copy
            // from the wrong row is visible.
            const std::string d = std::to_string(r);
            w->rtTimeStamp[r]->setText(("2024-05-0" + d + " 10:00:00").c_str());
            w->rtCField[r]->setText("0x44:T1  ");
            w->rtManufacturer[r]->setText(("0x402" + d + ":PA" + d).c_str());
            w->rtIdNo[r]->setText(("1234567" + d).c_str());
            w->rtVersion[r]->setText(("0" + d).c_str());
            w->rtMedia[r]->setText(("0x0" + d + ":Water").c_str());
            w->rtRssi[r]->setText(("-7" + d).c_str());
        }
    }

    // Row by row, seven texts per row, so row r column c sits at index 7r + c; row 2's RSSI is
    // index 20.
    std::vector<std::string> table() const
    {
        std::vector<std::string> out;
        for (int r = 0; r < REALTIME_ROWS; r++)
            for (int c = 0; c < 7; c++)
                out.push_back(columns(c)[r]->getText().text());
        return out;
    }

    // Current item of each row's target list, 0 meaning "Meter 1".
    std::vector<int> targets() const
    {
        std::vector<int> out;
        for (int r = 0; r < REALTIME_ROWS; r++)
            out.push_back(w->rtTargetMeter[r]->getCurrentItem());
        return out;
    }

    // Gives each page texts ending in its slot number n = s + 1, ticks option bits 0, 1, 2 and 7
    // and picks item 2 of its option list, so a transfer that touches more than the four address
    // texts, or the wrong slot, shows up.
    void fill_pages()
    {
        for (int s = 0; s < METER_SLOTS; s++) {
            const std::string n = std::to_string(s + 1);
            w->meterManufacturer[s]->setText(("0x2c2d:KA" + n).c_str());
            w->meterIdNo[s]->setText(("8765432" + n).c_str());
            w->meterVersion[s]->setText(("1" + n).c_str());
            w->meterMedia[s]->setText(("0x0" + n + ":Gas").c_str());
            w->meterOptionsHex[s]->setText("07");
            w->meterInstallState[s]->setText("1");
            w->meterMbusAddress[s]->setText(n.c_str());
            w->meterT1Period[s]->setText(("90" + n).c_str());
            w->meterT2Fraction[s]->setText(("4" + n).c_str());
            w->meterIek[s]->setText(("00112233445566778899aabbccddeef" + n).c_str());
            w->meterKey[s]->setText(("ffeeddccbbaa9988776655443322110" + n).c_str());
            // The false arguments set values without notifying, so no handler runs while the pages
            // are filled.
            for (int b = 0; b < 8; b++)
                w->meterOptionCheck[b][s]->setCheck(b < 3 || b == 7, false);
            w->meterOptionList[s]->setCurrentItem(2, false);
        }
    }

    MeterPageState page(int s) const { return meter_page_state(w, s); }
};

// ---- Get Statistics ----

class StatisticsRequest : public Statistics, public ::testing::WithParamInterface<const char*> {};

// Whatever the Dongle options text, pressing Get Statistics empties all seven text columns and
// sends the same five-byte frame.
TEST_P(StatisticsRequest, EmptiesTheTableAndSendsThePlainShortFrame)
{
    w->dongleOptionsHex->setText(GetParam());
    fill_table();
    // Targets cycle r % METER_SLOTS, giving 0, 1, 2, 3, 0, ... as checked after the press.
    for (int r = 0; r < REALTIME_ROWS; r++)
        w->rtTargetMeter[r]->setCurrentItem(r % METER_SLOTS);
    // Set without notifying, so no note box is raised before the press.
    w->cnvHydCheck->setCheck(true, false);

    EXPECT_EQ(1, press(Quarnel::ID_STATS));

    EXPECT_EQ(std::vector<std::string>(7 * REALTIME_ROWS, ""), table());
    // The exact frame is compared; the second, shorter read finding nothing shows no further byte
    // was sent.
    EXPECT_EQ(Bytes({0x10, 0x5B, 0xFB, 0x56, 0x16}), pty.readFromTool(500, 5));
    EXPECT_TRUE(pty.readFromTool(50).empty());
    EXPECT_EQ(1, w->pendingRequest); // PENDING_STATS
    // The row choices and "Cnv HYD" stay as the user left them.
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 0, 1, 2, 3, 0, 1}), targets());
    EXPECT_TRUE(w->cnvHydCheck->getCheck());
    // The trace shows the sent bytes in lower-case hex, each followed by a space, then a newline;
    // with no encryption there is no Encrypted line.
    EXPECT_NE(std::string::npos, trace_text().find("Tx: 10 5b fb 56 16 \n")) << trace_text();
    EXPECT_EQ(std::string::npos, trace_text().find("Encrypted:"));
    // The comm bar shows the wait text while the request is pending.
    EXPECT_EQ(FXString(COMM_BAR_WAIT_TEXT), w->commStatusBar->getStatusLine()->getNormalText());
    EXPECT_TRUE(boxes.boxes().empty());
}

// Bit 2 of the Dongle's options asks for encryption, but this request has
// nothing to encrypt.
INSTANTIATE_TEST_SUITE_P(DongleOptions, StatisticsRequest, ::testing::Values("80", "84", "ff", ""));

// In wireless mode with no board chosen the press is refused with one box and leaves the table,
// wire, pending request and trace as they were.
TEST_F(Statistics, WirelessWithoutBoardAsksForOneAndChangesNothing)
{
    // Set directly rather than by clicking, so only the mode and board flags differ from the wired
    // default.
    w->wiredMode = 0;
    w->boardSelected = 0;
    fill_table();
    const std::vector<std::string> before = table();

    EXPECT_EQ(1, press(Quarnel::ID_STATS));

    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ("Please Select board.", boxes.boxes()[0].text);
    EXPECT_EQ(app_title, boxes.boxes()[0].caption);
    EXPECT_EQ(before, table());
    EXPECT_TRUE(pty.readFromTool(100).empty());
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
    EXPECT_EQ(std::string::npos, trace_text().find("Tx:"));
}

// ---- Transfer to ----

struct TransferCase {
    // Used by PrintTo and as the instance name in the suite below.
    const char* name;
    int row;
    int meter; // item of the row's list: 0 is "Meter 1"
    // When false the row is left unfilled, so the transfer copies empty texts.
    bool rowFilled;
};

// Prints only the case name, so failures name the case instead of dumping the struct's bytes.
void PrintTo(const TransferCase& c, std::ostream* os)
{
    *os << c.name;
}

class StatisticsTransfer : public Statistics, public ::testing::WithParamInterface<TransferCase> {};

// Transfer to must copy the row's manufacturer, ID, version and medium into the chosen page and
// leave the rest of that page, the other pages, the table, the shown tab, the wire, the trace and
// the boxes alone.
TEST_P(StatisticsTransfer, CopiesOnlyTheFourAddressTextsIntoTheChosenPage)
{
    const TransferCase& c = GetParam();
    fill_table(c.rowFilled ? -1 : c.row);
    fill_pages();
    w->rtTargetMeter[c.row]->setCurrentItem(c.meter);
    // Guards the case data: item c.meter must read "Meter c.meter + 1", so item 2 is "Meter 3".
    ASSERT_EQ(FXString(("Meter " + std::to_string(c.meter + 1)).c_str()),
              w->rtTargetMeter[c.row]->getItemText(c.meter));
    const std::vector<std::string> tableBefore = table();
    MeterPageState pages[METER_SLOTS];
    for (int s = 0; s < METER_SLOTS; s++)
        pages[s] = page(s);
    const FXint shownTab = w->tabBook->getCurrent();

    EXPECT_EQ(1, press(Quarnel::ID_TRANSFER0 + c.row));

    // The expected page is the old one with its first four texts taken from the row; the branch
    // below pins those texts to fill_table's values or to empty strings, so the check cannot pass
    // on two wrong reads that agree.
    MeterPageState expected = pages[c.meter];
    expected.texts[0] = w->rtManufacturer[c.row]->getText().text();
    expected.texts[1] = w->rtIdNo[c.row]->getText().text();
    expected.texts[2] = w->rtVersion[c.row]->getText().text();
    expected.texts[3] = w->rtMedia[c.row]->getText().text();
    if (c.rowFilled) {
        const std::string d = std::to_string(c.row);
        EXPECT_EQ((std::vector<std::string>{"0x402" + d + ":PA" + d, "1234567" + d, "0" + d, "0x0" + d + ":Water"}),
                  std::vector<std::string>(expected.texts.begin(), expected.texts.begin() + 4));
    } else {
        EXPECT_EQ(std::vector<std::string>(4, ""),
                  std::vector<std::string>(expected.texts.begin(), expected.texts.begin() + 4));
    }
    // Every slot is compared whole, so any change to another page fails.
    for (int s = 0; s < METER_SLOTS; s++)
        EXPECT_EQ(s == c.meter ? expected : pages[s], page(s)) << "page Meter " << s + 1;
    EXPECT_EQ(tableBefore, table());
    EXPECT_EQ(shownTab, w->tabBook->getCurrent());
    EXPECT_TRUE(pty.readFromTool(50).empty());
    EXPECT_TRUE(trace_text().empty());
    EXPECT_TRUE(boxes.boxes().empty());
}

// The lambda names each instance after its case, e.g.
// Rows/StatisticsTransfer.CopiesOnlyTheFourAddressTextsIntoTheChosenPage/Row5ToMeter3.
INSTANTIATE_TEST_SUITE_P(Rows, StatisticsTransfer,
                         ::testing::Values(TransferCase{"Row5ToMeter3", 5, 2, true},
                                           TransferCase{"Row0ToMeter1", 0, 0, true},
                                           TransferCase{"Row9ToMeter4", 9, 3, true},
                                           TransferCase{"Row1ToMeter2", 1, 1, true},
                                           TransferCase{"UnfilledRow3EmptiesMeter2", 3, 1, false},
                                           TransferCase{"UnfilledRow8EmptiesMeter4", 8, 3, false}),
                         [](const ::testing::TestParamInfo<TransferCase>& info) { return std::string(info.param.name); });

// Each row goes to slot (r + 1) % METER_SLOTS, so row 0 lands in "Meter 2" and row 3 in "Meter 1";
// each check follows its own press because later rows overwrite the same slots.
TEST_F(Statistics, EachTransferButtonCopiesItsOwnRow)
{
    fill_table();
    for (int r = 0; r < REALTIME_ROWS; r++) {
        SCOPED_TRACE("row " + std::to_string(r));
        const int m = (r + 1) % METER_SLOTS;
        w->rtTargetMeter[r]->setCurrentItem(m);
        EXPECT_EQ(1, press(Quarnel::ID_TRANSFER0 + r));
        const std::string d = std::to_string(r);
        EXPECT_EQ(FXString(("0x402" + d + ":PA" + d).c_str()), w->meterManufacturer[m]->getText());
        EXPECT_EQ(FXString(("1234567" + d).c_str()), w->meterIdNo[m]->getText());
        EXPECT_EQ(FXString(("0" + d).c_str()), w->meterVersion[m]->getText());
        EXPECT_EQ(FXString(("0x0" + d + ":Water").c_str()), w->meterMedia[m]->getText());
    }
}

// ---- Cnv HYD ----

TEST_F(Statistics, TickingCnvHydShowsTheNoteOnceUntickingNothing)
{
    fill_table();
    const std::vector<std::string> before = table();

    // Ticking raises exactly one box holding the note, with the application title as caption.
    tick_cnv_hyd(true);
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ(kCnvHydNote, boxes.boxes()[0].text);
    EXPECT_EQ(app_title, boxes.boxes()[0].caption);
    EXPECT_TRUE(w->cnvHydCheck->getCheck());

    tick_cnv_hyd(false);
    // Still one box: unticking raises no note.
    EXPECT_EQ(1u, boxes.boxes().size());

    // Neither tick nor untick touches the table, the wire or the pending request.
    EXPECT_EQ(before, table());
    EXPECT_TRUE(pty.readFromTool(50).empty());
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
}

// ---- against the simulated Dongle ----

// The simulated Dongle's three heard meters, as the table shows them: the
// times in UTC, manufacturer letters packed as EN 13757-3 does, the RSSI of
// a stick whose version is not known yet (signed raw / 2 - 74).
struct HeardRow {
    const char* time;
    const char* cField;
    const char* manufacturer;
    const char* id;
    const char* version;
    const char* media;
    const char* rssi;
};

// Expected texts of table rows 0 to 2, in order.
const HeardRow kHeard[] = {
    {"2024-05-17 10:00:00", "0x44:T1  ", "0x622a:XQJ", "94d062d0", "07", "0x03:Gas", "-80"},
    // Reported in hydrometer order; "Cnv HYD" puts it right.
    {"2024-05-17 10:02:03", "0x46:T1_U", "0x2324:HYD", "12345678", "2b", "0x07:Water", "-86"},
    {"2024-05-17 10:07:36", "0x44:T1  ", "0x2c2d:KAM", "61902233", "1b", "0x04:Heat", "-92"},
};

// Runs against a simulated Dongle, whose model holds the meter records, so a request gets a real
// answer.
class StatisticsSim : public SimWindowTest {
protected:
    // The poll timer stays: answers arrive as in use. The baud list stays as built.
    StatisticsSim() : SimWindowTest(PollTimer::Kept, -1) {}

    long press(FXSelector id)
    {
        // Unlike Statistics::press this searches the whole window, so buttons on meter pages such
        // as ID_METER2_SET are found too.
        FXButton* button = button_with_id(w, id);
        EXPECT_NE(nullptr, button) << "no button with ID " << id;
        return button ? w->handle(button, FXSEL(SEL_COMMAND, button->getSelector()), nullptr) : 0;
    }
};

TEST_F(StatisticsSim, GetStatisticsFillsTheTableAndARowInstallsIntoAMeterSlot)
{
    w->cnvHydCheck->setCheck(true, false);
    // The check is set quietly, then its handler called directly with 1 as data, the state a tick
    // reports, so the note box is raised before the request.
    w->handle(w->cnvHydCheck, FXSEL(SEL_COMMAND, Quarnel::ID_CNV_HYDROMETER), reinterpret_cast<void*>(1));
    ASSERT_EQ(1u, boxes.boxes().size());

    press(Quarnel::ID_STATS);
    // run_until keeps the event loop going until the first time stamp fills and then until no
    // request is pending, so the whole answer is processed before rows are read.
    ASSERT_TRUE(run_until([&] { return !w->rtTimeStamp[0]->getText().empty(); })) << "no statistics answer";
    ASSERT_TRUE(run_until([&] { return w->pendingRequest == PENDING_NONE; }));

    for (int r = 0; r < 3; r++) {
        SCOPED_TRACE("row " + std::to_string(r));
        const HeardRow& h = kHeard[r];
        EXPECT_EQ(FXString(h.time), w->rtTimeStamp[r]->getText());
        EXPECT_EQ(FXString(h.cField), w->rtCField[r]->getText());
        EXPECT_EQ(FXString(h.manufacturer), w->rtManufacturer[r]->getText());
        EXPECT_EQ(FXString(h.id), w->rtIdNo[r]->getText());
        EXPECT_EQ(FXString(h.version), w->rtVersion[r]->getText());
        EXPECT_EQ(FXString(h.media), w->rtMedia[r]->getText());
        EXPECT_EQ(FXString(h.rssi), w->rtRssi[r]->getText());
    }
    EXPECT_EQ(FXString(COMM_BAR_DONE_TEXT), w->commStatusBar->getStatusLine()->getNormalText());
    // Still only the box from ticking Cnv HYD; the answer raised none.
    EXPECT_EQ(1u, boxes.boxes().size());

    // The heard XQJ meter into "Meter 2", then written into slot 1.
    w->rtTargetMeter[0]->setCurrentItem(1);
    press(Quarnel::ID_TRANSFER0);
    EXPECT_EQ(FXString("0x622a:XQJ"), w->meterManufacturer[1]->getText());
    EXPECT_EQ(FXString("94d062d0"), w->meterIdNo[1]->getText());
    EXPECT_EQ(FXString("07"), w->meterVersion[1]->getText());
    EXPECT_EQ(FXString("0x03:Gas"), w->meterMedia[1]->getText());
    EXPECT_TRUE(w->meterManufacturer[0]->getText().empty());

    // Snapshot of slot 1, so the wait below ends once the simulated record changes.
    const sim::MeterRecord before = model.meterRecord(1);
    press(Quarnel::ID_METER2_SET);
    ASSERT_TRUE(run_until([&] { return model.meterRecord(1) != before; })) << "the slot was not written";
    const sim::MeterRecord stored = model.meterRecord(1);
    // Wired order (ID, manufacturer, version, medium), then radio order.
    EXPECT_EQ(Bytes({0xD0, 0x62, 0xD0, 0x94, 0x2A, 0x62, 0x07, 0x03, 0x2A, 0x62, 0xD0, 0x62, 0xD0, 0x94, 0x07, 0x03}),
              Bytes(stored.begin() + 4, stored.begin() + 20));
}

} // namespace

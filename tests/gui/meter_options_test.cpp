// The option byte of a meter page: presets from the list, single bits from
// the check buttons, both driven as the user drives them.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "QuarnelTest.h"

namespace {

using Checks = MeterPageState::Checks;

// Expected text of the note box shown on ticking bit 5. NoteProbe joins the box's labels with
// newlines, and the trailing space on the last line is part of the expected text.
const char* const kFormatFNote = "This option is only supported in DSMR unencrypted mode (HEX:2f)\n"
                                 "From Dongle: Converts DateTime from format I->F\n"
                                 "To Dongle: Converts DateTime from format F->I ";

// Drives the option widgets of one page (slot) through the window's own handlers. It reads back
// the hex text, the eight checks, or a whole page state, so each test can compare before and
// after.
class MeterOptions : public QuarnelWindowTest {
protected:
    // The check array is indexed bit first, slot second. A return of 1 means the window handled
    // the click.
    void click(int slot, int bit, bool state) { EXPECT_EQ(1, click_check(w->meterOptionCheck[bit][slot], state)); }

    // As picking an item in the list does.
    void choose(int slot, int item)
    {
        FXListBox* list = w->meterOptionList[slot];
        // Passing false sets the item without the list box sending anything, so the command below
        // is the only one the window sees.
        list->setCurrentItem(item, false);
        // The item index travels in the data pointer, as the list box itself sends it. The window
        // must report the command handled.
        EXPECT_EQ(1, w->handle(list, FXSEL(SEL_COMMAND, list->getSelector()),
                               reinterpret_cast<void*>(static_cast<FXival>(item))));
    }

    std::string options(int slot) const { return w->meterOptionsHex[slot]->getText().text(); }

    Checks checks(int slot) const
    {
        // A check counts as ticked only when getCheck returns TRUE, so FOX's MAYBE state reads as
        // unticked.
        Checks c;
        for (int b = 0; b < 8; b++)
            c[b] = w->meterOptionCheck[b][slot]->getCheck() == TRUE;
        return c;
    }

    void set_checks(int slot, const Checks& c)
    {
        // Sets only what the buttons show, with no command sent. The hex text stays as it was, so
        // a test can start from checks that disagree with the text.
        for (int b = 0; b < 8; b++)
            w->meterOptionCheck[b][slot]->setCheck(c[b], false);
    }

    MeterPageState state(int slot) const { return meter_page_state(w, slot); }

    // Distinct texts in every field of every page, so a stray write shows.
    void fill_pages()
    {
        // Each page's number is appended to every field, e.g. T1 period "902" on page Meter 2. A
        // write to the wrong page therefore changes a visible text.
        for (int s = 0; s < METER_SLOTS; s++) {
            const std::string n = std::to_string(s + 1);
            w->meterManufacturer[s]->setText(("0x4024:PA" + n).c_str());
            w->meterIdNo[s]->setText(("1234567" + n).c_str());
            w->meterVersion[s]->setText(("0" + n).c_str());
            w->meterMedia[s]->setText(("0x0" + n + ":Water").c_str());
            w->meterInstallState[s]->setText(("25" + n).c_str());
            w->meterMbusAddress[s]->setText(n.c_str());
            w->meterT1Period[s]->setText(("90" + n).c_str());
            w->meterT2Fraction[s]->setText(("4" + n).c_str());
            w->meterIek[s]->setText(("00112233445566778899aabbccddeef" + n).c_str());
            w->meterKey[s]->setText(("ffeeddccbbaa9988776655443322110" + n).c_str());
            w->optionBoardInfo[s]->setText(("OB-" + n).c_str());
            w->optionBoardDateTime[s]->setText(("01/0" + n + " 2024 10:00:00").c_str());
        }
    }
};

// ---- presets ----

struct PresetCase {
    int item;
    const char* listText;
    const char* options;
    Checks checked; // bit 0 first; the last is "Meter data\nvalid"
};

// Bit 7 is shown inverted, so its check is ticked when the bit is clear. For example, "49" is bits
// 0, 3 and 6 set with bit 7 clear, giving {1,0,0,1,0,0,1,1}.
const PresetCase kPresets[] = {
    {1, "1 DSMR unencrypted MBUS ", "0f", {1, 1, 1, 1, 0, 0, 0, 1}},
    {2, "2 DSMR encrypted MBUS", "07", {1, 1, 1, 0, 0, 0, 0, 1}},
    {3, "3 DSMR unencrypted MBUS, TimeDate F", "2f", {1, 1, 1, 1, 0, 1, 0, 1}},
    {4, "4 OMS T1", "49", {1, 0, 0, 1, 0, 0, 1, 1}},
    {5, "5 OMS T2 unencryted MBUS", "4b", {1, 1, 0, 1, 0, 0, 1, 1}},
    {6, "6 OMS T2 encrypted MBUS", "43", {1, 1, 0, 0, 0, 0, 1, 1}},
    {7, "7 HYDROMETER", "11", {1, 0, 0, 0, 1, 0, 0, 1}},
    {8, "8 Dravholm C-mode (encrypted)", "21", {1, 0, 0, 0, 0, 1, 0, 1}},
    {9, "9 Dravholm C-mode (unencrypted)", "29", {1, 0, 0, 1, 0, 1, 0, 1}},
};

// Lets gtest name a failing preset by its list text rather than dumping the struct's bytes.
void PrintTo(const PresetCase& c, std::ostream* os)
{
    *os << '"' << c.listText << '"';
}

// Starting from the inverse of the preset's checks makes any check the preset forgets to set show
// up as a mismatch.
Checks opposite(const Checks& c)
{
    Checks o;
    for (int b = 0; b < 8; b++)
        o[b] = !c[b];
    return o;
}

class MeterOptionPreset : public MeterOptions, public ::testing::WithParamInterface<PresetCase> {};

TEST_P(MeterOptionPreset, WritesTextAndChecksOfItsPageOnly)
{
    const PresetCase& c = GetParam();
    // Records every modal box shown while it lives; each test ends by checking nothing came up.
    ModalRecorder boxes;
    for (int slot = 0; slot < METER_SLOTS; slot++) {
        SCOPED_TRACE("page Meter " + std::to_string(slot + 1));
        fill_pages();
        // "a5" matches no preset's option byte, so an unchanged text is caught.
        w->meterOptionsHex[slot]->setText("a5");
        set_checks(slot, opposite(c.checked));
        // Every page is snapshotted so the checks below can prove the preset touched only its own
        // page.
        MeterPageState before[METER_SLOTS];
        for (int s = 0; s < METER_SLOTS; s++)
            before[s] = state(s);

        choose(slot, c.item);

        EXPECT_EQ(FXString(c.listText), w->meterOptionList[slot]->getItemText(c.item));
        // Only the options text (texts[4]), the checks and the current item may differ from the
        // snapshot.
        MeterPageState expected = before[slot];
        expected.texts[4] = c.options;
        expected.checks = c.checked;
        expected.item = c.item; // the list keeps naming the preset
        EXPECT_EQ(expected, state(slot));
        for (int s = 0; s < METER_SLOTS; s++)
            if (s != slot) {
                EXPECT_EQ(before[s], state(s)) << "page Meter " << s + 1;
            }
    }
    // A preset never asks about format F, even the one that sets it.
    EXPECT_TRUE(boxes.boxes().empty());
}

// The list as the user works it, through its own arrow and pane: the list
// box names the item picked, and the page shows the preset's option byte in
// its text and its checks. "Set option" picked after it leaves them be.
TEST_P(MeterOptionPreset, PickedFromTheOpenedListShowsOnItsPage)
{
    const PresetCase& c = GetParam();
    ModalRecorder boxes;
    for (int slot = 0; slot < METER_SLOTS; slot++) {
        SCOPED_TRACE("page Meter " + std::to_string(slot + 1));
        FXListBox* list = w->meterOptionList[slot];
        w->meterOptionsHex[slot]->setText("a5");
        set_checks(slot, opposite(c.checked));

        // Opens the list through its arrow and clicks the item in its pane, rather than calling
        // the handler directly.
        ASSERT_NO_FATAL_FAILURE(pick_list_item(list, c.item));
        EXPECT_FALSE(list->isPaneShown());
        EXPECT_EQ(c.listText, list_box_text(list));
        EXPECT_EQ(c.item, list->getCurrentItem());
        EXPECT_EQ(c.options, options(slot));
        EXPECT_EQ(c.checked, checks(slot));

        // Item 0, "Set option", applies nothing, so the preset's text and checks must survive it.
        ASSERT_NO_FATAL_FAILURE(pick_list_item(list, 0));
        EXPECT_FALSE(list->isPaneShown());
        EXPECT_EQ("Set option", list_box_text(list));
        EXPECT_EQ(c.options, options(slot));
        EXPECT_EQ(c.checked, checks(slot));
    }
    EXPECT_TRUE(boxes.boxes().empty());
}

// Tests are named Item1 to Item9 after the preset's list index.
INSTANTIATE_TEST_SUITE_P(AllNine, MeterOptionPreset, ::testing::ValuesIn(kPresets),
                         [](const ::testing::TestParamInfo<PresetCase>& info) {
                             return "Item" + std::to_string(info.param.item);
                         });

TEST_F(MeterOptions, SetOptionItemChangesNothing)
{
    ModalRecorder boxes;
    fill_pages();
    // Straight after start, and after a preset on "Meter 2".
    MeterPageState initial = state(0);
    // On a fresh page, choosing item 0 leaves the whole page state as it was.
    choose(0, 0);
    EXPECT_EQ(initial, state(0));

    choose(1, 2);
    ASSERT_EQ("07", options(1));
    MeterPageState afterPreset = state(1);
    choose(1, 0);
    // After a preset, item 0 changes only the list's current item back to 0.
    afterPreset.item = 0;
    EXPECT_EQ(afterPreset, state(1));
    EXPECT_TRUE(boxes.boxes().empty());
}

// ---- single bits ----

struct Step {
    int bit;
    bool checked;
    const char* text;
};

struct BitCase {
    const char* name;
    int slot;
    // With nullptr the test keeps the built page: text "80" and no check ticked, which agree
    // because an unticked bit 7 means the bit is set.
    const char* start; // nullptr: the page as built
    Checks startChecks;
    std::vector<Step> steps;
};

void PrintTo(const BitCase& c, std::ostream* os)
{
    *os << c.name;
}

class MeterOptionBits : public MeterOptions, public ::testing::WithParamInterface<BitCase> {};

TEST_P(MeterOptionBits, EachClickChangesOneBitOfTheText)
{
    const BitCase& c = GetParam();
    ModalRecorder boxes;
    // The start text and the checks are set independently. An empty or malformed text then shows
    // how the click handler reads it.
    if (c.start) {
        w->meterOptionsHex[c.slot]->setText(c.start);
        set_checks(c.slot, c.startChecks);
    }
    MeterPageState others[METER_SLOTS];
    for (int s = 0; s < METER_SLOTS; s++)
        others[s] = state(s);

    for (const Step& step : c.steps) {
        // Each step's expected text is cumulative, e.g. "80" with bit 0 ticked gives "81", then
        // ticking bit 7 clears that bit, giving "01".
        click(c.slot, step.bit, step.checked);
        EXPECT_EQ(step.text, options(c.slot)) << "after bit " << step.bit;
    }
    for (int s = 0; s < METER_SLOTS; s++)
        if (s != c.slot) {
            EXPECT_EQ(others[s], state(s));
        }
    EXPECT_TRUE(boxes.boxes().empty());
}

const Checks kNone = {0, 0, 0, 0, 0, 0, 0, 0};
const Checks kDsmrEncrypted = {1, 1, 1, 0, 0, 0, 0, 1};
// The last check is unticked because bit 7 is set in "FF".
const Checks kAll = {1, 1, 1, 1, 1, 1, 1, 0};

// Worked values: "0f2f" is read as 0x0f, so ticking bit 4 gives "1f". "FF" minus bit 3 gives "f7",
// then minus bit 6 gives "b7". An empty text read as 0 becomes "80" when bit 7 is unticked.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeterOptionBits,
    ::testing::Values(BitCase{"InitialTextEnableThenValid", 0, nullptr, kNone, {{0, true, "81"}, {7, true, "01"}}},
                      BitCase{"ValidOffAndOnAgain", 1, "07", kDsmrEncrypted, {{7, false, "87"}, {7, true, "07"}}},
                      BitCase{"EmptyTextCountsAsZero", 2, "", kNone, {{1, true, "02"}}},
                      BitCase{"EmptyTextValidUnticked", 3, "", kNone, {{7, false, "80"}}},
                      BitCase{"OneDigitCountsAsZero", 0, "8", kNone, {{0, true, "01"}}},
                      BitCase{"UpperCaseReadWrittenLower", 1, "FF", kAll, {{3, false, "f7"}, {6, false, "b7"}}},
                      BitCase{"OnlyTheFirstByteCounts", 2, "0f2f", kNone, {{4, true, "1f"}}},
                      BitCase{"NonHexDigitsCountZero", 3, "zz", kNone, {{2, true, "04"}}}),
    [](const ::testing::TestParamInfo<BitCase>& info) { return std::string(info.param.name); });

TEST_F(MeterOptions, AfterAPresetAClickReturnsTheListToSetOptionAndChangesOnlyThatBit)
{
    ModalRecorder boxes;
    for (const PresetCase& p : kPresets) {
        // Spreads the presets over the pages so each page takes part.
        const int slot = p.item % METER_SLOTS;
        const unsigned preset = std::stoul(p.options, nullptr, 16);
        for (int b = 0; b < 8; b++) {
            SCOPED_TRACE(std::string(p.listText) + ", bit " + std::to_string(b));
            // The preset is chosen again for every bit so each click starts from the preset's own
            // byte.
            choose(slot, p.item);
            ASSERT_EQ(p.options, options(slot));
            // Only the box, if any, caused by this bit's click is counted.
            boxes.clear();

            // Clicking to the opposite of the preset's check flips exactly this bit, whichever way
            // bit 7's inversion runs.
            const bool now = !p.checked[b];
            click(slot, b, now);

            char expected[3];
            // For example, "2f" with bit 0 flipped gives "2e", and "0f" with bit 7 unticked gives
            // "8f".
            std::snprintf(expected, sizeof expected, "%02x", preset ^ (1u << b));
            EXPECT_EQ(expected, options(slot));
            EXPECT_EQ(0, w->meterOptionList[slot]->getCurrentItem());
            Checks want = p.checked;
            want[b] = now;
            EXPECT_EQ(want, checks(slot));
            // Only ticking bit 5 brings up the format-F note; unticking it or any other bit does
            // not.
            EXPECT_EQ(b == 5 && now ? 1u : 0u, boxes.boxes().size());
        }
    }
}

// Every one of the 32 check-button commands reaches its own page and bit.
TEST_F(MeterOptions, EachCheckButtonCommandReachesItsPageAndBit)
{
    const char* const masks[8] = {"01", "02", "04", "08", "10", "20", "40", "80"};
    ModalRecorder boxes;
    for (int b = 0; b < 8; b++) {
        for (int s = 0; s < METER_SLOTS; s++) {
            SCOPED_TRACE("bit " + std::to_string(b) + ", page Meter " + std::to_string(s + 1));
            for (int k = 0; k < METER_SLOTS; k++) {
                // Every page is reset to "00" with only bit 7's check ticked, so text and checks
                // agree before each command.
                w->meterOptionsHex[k]->setText("00");
                set_checks(k, {0, 0, 0, 0, 0, 0, 0, 1});
            }
            // Bit 7 is shown inverted: it is set by unticking.
            const bool tick = b != 7;
            w->meterOptionCheck[b][s]->setCheck(tick, false);
            // Bypasses the button's own handling. The selector is built from the formula, e.g. bit
            // 5 on page Meter 3 gives 149 + 20 + 2 = 171, and the data carries the new check
            // state.
            EXPECT_EQ(1, w->handle(w->meterOptionCheck[b][s], FXSEL(SEL_COMMAND, 149 + 4 * b + s),
                                   reinterpret_cast<void*>(static_cast<FXuval>(tick))));
            // Only the addressed page gains the bit's mask; every other page stays "00".
            for (int k = 0; k < METER_SLOTS; k++)
                EXPECT_EQ(k == s ? masks[b] : "00", options(k)) << "page Meter " << k + 1;
        }
    }
    EXPECT_EQ(4u, boxes.boxes().size()); // the format-F note, once per page
}

// ---- the format-F note ----

// Closes each modal box like OK does, noting the box and the options text
// of one page at the moment the box was up.
class NoteProbe : public FXObject {
    FXDECLARE(NoteProbe)
protected:
    NoteProbe() {}

public:
    enum { ID_POLL = 1 };
    // Polls every 2 ms so a modal box opened inside a handler is seen while its modal loop runs.
    explicit NoteProbe(FXTextField* watched) : watched_(watched) { test_app()->addTimeout(this, ID_POLL, 2); }
    // Removes the pending timeout so it cannot fire on a destroyed probe.
    ~NoteProbe() override { test_app()->removeTimeout(this, ID_POLL); }

    long onPoll(FXObject*, FXSelector, void*)
    {
        FXWindow* modal = test_app()->getModalWindow();
        if (modal && modal->shown()) {
            // The modal window is taken to be a top window so its title can be read.
            captions.push_back(static_cast<FXTopWindow*>(modal)->getTitle().text());
            std::string text;
            for (const std::string& part : label_texts(modal))
                text += (text.empty() ? "" : "\n") + part;
            texts.push_back(text);
            watchedWhileOpen.push_back(watched_->getText().text());
            // Ends the modal loop with the OK result, as the box's OK button would, letting the
            // handler that opened it return.
            test_app()->stopModal(modal, MBOX_CLICKED_OK);
        }
        // FOX timeouts fire once, so the poll re-arms itself on every call.
        test_app()->addTimeout(this, ID_POLL, 2);
        return 1;
    }

    // One entry per box seen, in the order the boxes came up.
    std::vector<std::string> captions, texts, watchedWhileOpen;

private:
    FXTextField* watched_ = nullptr;
};

// Routes the poll timeout to onPoll.
FXDEFMAP(NoteProbe) NoteProbeMap[] = {FXMAPFUNC(SEL_TIMEOUT, NoteProbe::ID_POLL, NoteProbe::onPoll)};
FXIMPLEMENT(NoteProbe, FXObject, NoteProbeMap, ARRAYNUMBER(NoteProbeMap))

TEST_F(MeterOptions, TickingFormatFShowsTheNoteOnceThenSetsTheBit)
{
    const int slot = 2;
    // Page Meter 3 starts as the DSMR unencrypted preset, with text and checks in agreement.
    w->meterOptionsHex[slot]->setText("0f");
    set_checks(slot, {1, 1, 1, 1, 0, 0, 0, 1});
    NoteProbe probe(w->meterOptionsHex[slot]);

    click(slot, 5, true);
    ASSERT_EQ(1u, probe.texts.size());
    EXPECT_EQ(kFormatFNote, probe.texts[0]);
    EXPECT_EQ(app_title, probe.captions[0]);
    // The text has not yet changed while the box is up, so the bit is written only after the box
    // closes.
    EXPECT_EQ("0f", probe.watchedWhileOpen[0]); // the bit follows the closed box
    EXPECT_EQ("2f", options(slot));

    // Unticking bit 5 brings up no box and clears the bit again.
    click(slot, 5, false);
    EXPECT_EQ(1u, probe.texts.size());
    EXPECT_EQ("0f", options(slot));
}

} // namespace

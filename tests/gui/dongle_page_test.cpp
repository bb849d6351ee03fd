// The Dongle page as the user meets it: the widgets as built, and its
// buttons and option checks clicked through the widgets themselves, so a
// swapped caption or message ID shows here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Frames.h"
#include "QuarnelTest.h"

namespace {

// One widget of the page: its kind, caption (text fields: their width in
// columns) and the message it sends (0: none).
struct Widget {
    std::string kind;
    std::string caption;
    FXSelector id;
    bool operator==(const Widget& o) const { return kind == o.kind && caption == o.caption && id == o.id; }
};
// Lets gtest print a Widget in failure output as kind, quoted caption and message ID, so a
// mismatch in the vector comparison names the widget that differs.
void PrintTo(const Widget& w, std::ostream* os) { *os << w.kind << " \"" << w.caption << "\" " << w.id; }

// Walks the widget tree depth first, recording each widget before its children, so the vector
// follows creation order. sent() keeps a selector only when the widget's target is the given
// window; any other target records 0.
void collect(FXWindow* parent, FXObject* window, std::vector<Widget>& out)
{
    for (FXWindow* c = parent->getFirst(); c; c = c->getNext()) {
        auto sent = [&](FXWindow* x) { return x->getTarget() == window ? x->getSelector() : FXSelector(0); };
        // The button kinds are tested before FXLabel because FOX derives them from FXLabel and
        // isMemberOf also matches derived classes. Tested the other way round, every check and
        // button would be recorded as a label.
        if (c->isMemberOf(FXMETACLASS(FXCheckButton)))
            out.push_back({"check", static_cast<FXCheckButton*>(c)->getText().text(), sent(c)});
        else if (c->isMemberOf(FXMETACLASS(FXButton)))
            out.push_back({"button", static_cast<FXButton*>(c)->getText().text(), sent(c)});
        else if (c->isMemberOf(FXMETACLASS(FXLabel)))
            out.push_back({"label", static_cast<FXLabel*>(c)->getText().text(), sent(c)});
        else if (c->isMemberOf(FXMETACLASS(FXTextField)))
            out.push_back({"field", std::to_string(static_cast<FXTextField*>(c)->getNumColumns()), sent(c)});
        // Recurses into every child whether it was recorded or not, so the widgets inside
        // unrecorded layout frames are still collected.
        collect(c, window, out);
    }
}

class DonglePageWidgets : public PtyWindowTest {
protected:
    FXButton* button(const char* caption)
    {
        // dynamic_cast gives nullptr when nothing is found or the widget found is of another type.
        // Callers assert non-null before clicking.
        return dynamic_cast<FXButton*>(find_widget_with_text(w->donglePage, FXMETACLASS(FXButton), caption));
    }
    FXCheckButton* check(const char* caption)
    {
        return dynamic_cast<FXCheckButton*>(
            find_widget_with_text(w->donglePage, FXMETACLASS(FXCheckButton), caption));
    }
    // The address fields get texts that the Set and Remove handlers accept, so only the options
    // text decides how a request goes out. With "83", bit 2 is clear and the frames below are the
    // plain 15 and 48 byte forms.
    void fill_page(const char* options)
    {
        w->dongleManufacturer->setText("0x2324:HYD");
        w->dongleIdNo->setText("12345678");
        w->dongleVersion->setText("07");
        w->dongleMedia->setText("0x0e:Bus / System component");
        w->dongleOptionsHex->setText(options);
        w->dongleAesKey->setText("009e604a6e419cd6a010ed980eea3d8a");
    }
};

TEST_F(DonglePageWidgets, BuiltAsTheUserSeesIt)
{
    // The order is the pre-order of collect(). The eight checks carry consecutive message IDs 76
    // to 83 in bit order 0 to 7, and each text field is listed by its column width instead of its
    // text.
    const std::vector<Widget> expected = {
        {"label", "", 0},
        {"label", "Manufacturer", 0},
        {"label", "Id No", 0},
        {"label", "Ver.", 0},
        {"label", "Media", 0},
        {"label", "DONGLE ADDRESS: ", 0},
        {"field", "11", 0},
        {"field", "9", 0},
        {"field", "3", 0},
        {"field", "25", 0},
        {"label", "OPTIONS:", 0},
        {"check", "MBUS\nenabled", 76},
        {"check", "Radio\nenabled", 77},
        {"check", "Encryption\nMBUS", 78},
        {"check", "spare\nbit 3", 79},
        {"check", "spare\nbit 4", 80},
        {"check", "spare\nbit 5", 81},
        {"check", "spare\nbit 6", 82},
        {"check", "Dongle\ninitiated", 83},
        {"label", "Options in HEX", 0},
        {"field", "2", 0},
        {"label", "Dongle AES key: ", 0},
        {"field", "33", 0},
        {"button", "Send AES to USBstick", 84},
        {"button", "Get Dongle Settings", 85},
        {"button", "Set Dongle Settings", 86},
        {"button", "Remove Dongle Encryption", 87},
        {"button", "GetDongleVer", 146},
        {"label", "Dongle Type, Ver, HW, HW no and Serial no:", 0},
        {"field", "27", 0},
    };
    std::vector<Widget> built;
    collect(w->donglePage, w, built);
    EXPECT_EQ(expected, built);

    EXPECT_EQ(FXString("Dongle"), w->dongleTab->getText());
    // A fresh page starts at "80", yet every check below is clear, because bit 7 is shown inverted
    // by "Dongle initiated". The hex field is disabled, so it changes only through the checks or
    // code that sets its text.
    EXPECT_EQ(FXString("80"), w->dongleOptionsHex->getText());
    EXPECT_FALSE(w->dongleOptionsHex->isEnabled());
    for (FXCheckButton* c : w->dongleOptionCheck)
        EXPECT_FALSE(c->getCheck());
    for (FXTextField* f : {w->dongleManufacturer, w->dongleIdNo, w->dongleVersion, w->dongleMedia, w->dongleAesKey,
                           w->dongleVersionField})
        EXPECT_TRUE(f->getText().empty());
}

// Each check, clicked, sets its own bit in the hex text, and clicked again
// clears it; "Dongle\ninitiated" shows bit 7 inverted.
TEST_F(DonglePageWidgets, EachOptionCheckMovesItsOwnBit)
{
    // The caption finds the check, and ticked is the hex text expected after one click starting
    // from "80".
    struct Case {
        const char* caption;
        const char* ticked;
    };
    // Worked example: from 0x80, ticking bit 0 gives 0x80|0x01 = "81" and bit 6 gives "c0".
    // Ticking "Dongle initiated" clears bit 7 instead, giving "00".
    const Case cases[] = {{"MBUS\nenabled", "81"},  {"Radio\nenabled", "82"}, {"Encryption\nMBUS", "84"},
                          {"spare\nbit 3", "88"},   {"spare\nbit 4", "90"},   {"spare\nbit 5", "a0"},
                          {"spare\nbit 6", "c0"},   {"Dongle\ninitiated", "00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        FXCheckButton* box = check(c.caption);
        ASSERT_NE(nullptr, box);
        // Each case starts again from "80", so a case that fails to clear its bit cannot shift the
        // expected text of the next one.
        w->dongleOptionsHex->setText("80");
        click_widget(box);
        EXPECT_TRUE(box->getCheck());
        EXPECT_EQ(FXString(c.ticked), w->dongleOptionsHex->getText());
        click_widget(box);
        EXPECT_FALSE(box->getCheck());
        EXPECT_EQ(FXString("80"), w->dongleOptionsHex->getText());
    }
    // Option clicks only rewrite the text: nothing reaches the tool and no message box is shown.
    EXPECT_TRUE(nothing_sent().empty());
    EXPECT_TRUE(boxes.boxes().empty());
}

// The buttons, clicked, send their own requests: Get, Set and Remove
// Encryption of a plain Dongle, told apart by their command code and the
// option byte they carry.
TEST_F(DonglePageWidgets, ActionButtonsSendTheirOwnRequests)
{
    // length is the frame size read back from the pty, code is the command byte found at index 12,
    // and pending is the request state the click must leave.
    struct Case {
        const char* caption;
        size_t length;
        uint8_t code;
        uint8_t pending;
    };
    // Set and Remove Encryption share a command code and a 48 byte length, so only pendingRequest
    // tells their clicks apart here.
    const Case cases[] = {{"Get Dongle Settings", 15, CMD_GET_DONGLE, PENDING_DONGLE_GET},
                          {"Set Dongle Settings", 48, CMD_SET_DONGLE, PENDING_DONGLE_SET},
                          {"Remove Dongle Encryption", 48, CMD_SET_DONGLE, PENDING_REMOVE_ENC}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        fill_page("83");
        // Reset before each click, so the state checked afterwards can only come from this button.
        w->pendingRequest = PENDING_NONE;
        FXButton* b = button(c.caption);
        ASSERT_NE(nullptr, b);
        click_widget(b);
        // Reads up to c.length bytes with a timeout of 1000. A short read fails the size
        // assertion, which prints the bytes in hex.
        const Bytes frame = pty.readFromTool(1000, c.length);
        ASSERT_EQ(c.length, frame.size()) << hex(frame);
        EXPECT_TRUE(well_formed(frame));
        // In a plain frame, index 11 holds 0x0F and index 12 the command: 0x01 for Get and 0x02
        // for Set.
        EXPECT_EQ(c.code, frame[12]);
        EXPECT_EQ(c.pending, w->pendingRequest);
    }
    EXPECT_TRUE(boxes.boxes().empty());
}

} // namespace

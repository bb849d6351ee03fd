// The buttons that follow the application and the telegram log are switched
// by update handlers, which FOX runs only when something asked it to: a
// user's event, or a timer run that reported a change. Idle poll runs report
// none, so these tests check that the buttons still follow promptly after a
// click that comes through the X server and after an answer from the stick.
// No message-box recorder here: its own timer would ask for every update.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "DongleWireless.h"
#include "FakeUsbBus.h"
#include "QuarnelTest.h"
#include "mbus.h"

namespace {

FXButton* button(Quarnel* w, const char* caption)
{
    return static_cast<FXButton*>(find_widget_with_text(w, FXMETACLASS(FXButton), caption));
}

// A left click as the X server delivers it to the window.
void click(FXWindow* target)
{
    Display* display = static_cast<Display*>(test_app()->getDisplay());
    XEvent ev{};
    ev.xbutton.type = ButtonPress;
    ev.xbutton.display = display;
    ev.xbutton.window = target->id();
    ev.xbutton.root = DefaultRootWindow(display);
    ev.xbutton.x = 3;
    ev.xbutton.y = 3;
    ev.xbutton.button = Button1;
    ev.xbutton.same_screen = True;
    XSendEvent(display, target->id(), True, ButtonPressMask, &ev);
    ev.xbutton.type = ButtonRelease;
    ev.xbutton.state = Button1Mask;
    XSendEvent(display, target->id(), True, ButtonReleaseMask, &ev);
    XFlush(display);
}

class PromptUpdates : public QuarnelTest {
protected:
    void SetUp() override
    {
        MBUS_reset_parser();
        config.mapStick("KT000001", stick.slavePath());
        config.writeIni(std::string("COM  3;\n") + QUARNEL_SERVICE_MARKER + "\n");
        w = open_quarnel(PollTimer::Kept);
        ASSERT_TRUE(w->serviceMode);
    }
    void TearDown() override
    {
        QuarnelTest::TearDown();
        close_Dongle();
    }

    FakeUsbBus usb;
    PtyPair stick;
};

TEST_F(PromptUpdates, AClickOnTheApplicationSwitchesTheButtons)
{
    FXButton* find = button(w, "Find boards in range");
    FXButton* connect = button(w, "Connect");
    ASSERT_TRUE(find && connect);
    ASSERT_FALSE(find->isEnabled());

    click(w->wirelessRadio);
    EXPECT_TRUE(run_loop_until([&] { return find->isEnabled() && !connect->isEnabled(); }, 2000))
        << "wiredMode " << w->wiredMode;
    EXPECT_TRUE(dongle_open());
}

TEST_F(PromptUpdates, AnAnswerFromTheStickBringsTheButtonsUpToDate)
{
    FXButton* start = button(w, "Start log");
    FXButton* stop = button(w, "Stop log");
    ASSERT_TRUE(start && stop);
    click(w->wirelessRadio);
    ASSERT_TRUE(run_loop_until([&] { return start->isEnabled() != 0; }, 2000));

    // Changed where no event asks for an update, as a handler inside a poll
    // run would change it.
    w->loggingActive = 1;
    ASSERT_TRUE(stick.sendToTool(Bytes{0xE5}));
    EXPECT_TRUE(run_loop_until([&] { return !start->isEnabled() && stop->isEnabled(); }, 2000));
    w->loggingActive = 0;
}

} // namespace

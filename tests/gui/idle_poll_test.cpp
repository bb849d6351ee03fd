// The poll timer and FOX's update pass: a run that reads nothing and changes
// nothing tells FOX so, and FOX then spares the update pass over every widget;
// a run that brings an answer updates the window at once.
#include <gtest/gtest.h>

#include "Frames.h"
#include "QuarnelTest.h"

namespace {

// Counts the update messages FOX sends a widget whenever it runs its GUI
// update pass.
class UpdateProbe : public FXObject {
    FXDECLARE(UpdateProbe)
public:
    enum { ID_PROBE = 1 };
    long onUpdate(FXObject*, FXSelector, void*)
    {
        updates++;
        return 0;
    }
    int updates = 0;
};

FXDEFMAP(UpdateProbe) UpdateProbeMap[] = {FXMAPFUNC(SEL_UPDATE, UpdateProbe::ID_PROBE, UpdateProbe::onUpdate)};
FXIMPLEMENT(UpdateProbe, FXObject, UpdateProbeMap, ARRAYNUMBER(UpdateProbeMap))

// No message-box recorder here: its own 5 ms timer would make FOX run the
// update pass all the time.
class IdlePoll : public QuarnelTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(open_on_com3(pty));
        probeButton = new FXButton(w->mainPage, "probe", nullptr, &probe, UpdateProbe::ID_PROBE);
        probeButton->create();
        // Tests running beside this one share the X server and put their
        // windows where this one is; each window that comes or goes over it
        // would send it expose events, and with them an update pass. Off the
        // screen nothing covers it.
        w->move(4000, 4000);
        settle();
        probe.updates = 0;
    }

    // Lets the real poll timer fire once through the event loop, then lets
    // the loop fall idle, where FOX runs its update pass if it was asked to.
    void run_one_poll()
    {
        test_app()->addTimeout(w, Quarnel::ID_TIMER, 0);
        for (int i = 0; i < 1000 && test_app()->remainingTimeout(w, Quarnel::ID_TIMER) < 50; i++)
            test_app()->runOneEvent(false);
        ASSERT_GT(test_app()->remainingTimeout(w, Quarnel::ID_TIMER), 50u) << "the poll did not run";
        test_app()->removeTimeout(w, Quarnel::ID_TIMER);
        fall_idle();
    }

    // Each idle step of the event loop updates one widget (the window has a
    // few hundred), so an update pass under way is finished by then.
    static void fall_idle()
    {
        for (int i = 0; i < 5000; i++)
            test_app()->runOneEvent(false);
    }

    // Every X event the window's creation brings (each one makes FOX run an
    // update pass) is in and handled: the X server has answered a round trip
    // after it processed every request, whatever the machine's load.
    static void settle()
    {
        for (int round = 0; round < 3; round++) {
            test_app()->flush(true);
            test_app()->runWhileEvents();
            fall_idle();
        }
    }

    std::string comm_status() const { return w->commStatusBar->getStatusLine()->getNormalText().text(); }

    PtyPair pty;
    UpdateProbe probe;
    FXButton* probeButton = nullptr;
};

TEST_F(IdlePoll, IdleRunReturnsNothingChangedAndRunsNoUpdatePass)
{
    EXPECT_EQ(0, w->onTimer(nullptr, 0, nullptr));
    test_app()->removeTimeout(w, Quarnel::ID_TIMER);

    for (int run = 0; run < 3; run++)
        ASSERT_NO_FATAL_FAILURE(run_one_poll());
    EXPECT_EQ(0, probe.updates);
}

TEST_F(IdlePoll, RunWithAnAnswerUpdatesTheWindowAtOnce)
{
    w->pendingRequest = PENDING_DONGLE_GET;
    w->showCommStatus("Waiting.");
    ASSERT_TRUE(pty.sendToTool(Bytes{0x10, 0x40, 0x05, 0x45, 0x16}));
    ASSERT_NO_FATAL_FAILURE(run_one_poll());
    EXPECT_GT(probe.updates, 0);
    EXPECT_EQ("  ...Done", comm_status());
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
}

// A wait still counts down without bytes: each such run changed the state
// and the window may change with it.
TEST_F(IdlePoll, EmptyRunWhileWaitingCountsAsAChange)
{
    w->pendingRequest = PENDING_DONGLE_GET;
    w->answerTicks = 16;
    EXPECT_EQ(1, w->onTimer(nullptr, 0, nullptr));
    test_app()->removeTimeout(w, Quarnel::ID_TIMER);
    EXPECT_EQ(15, w->answerTicks);
    EXPECT_EQ("Waiting.", comm_status());
}

} // namespace

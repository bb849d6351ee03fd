// The firmware update on the wired link: the window on one side, a
// pseudo-terminal playing the Dongle on the other. The update's timer is
// driven by calling its handler, the poll by running it by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <fxkeys.h>

#include "AutoTestRun.h"
#include "Frames.h"
#include "QuarnelTest.h"
#include "UpdateDriver.h"
#include "mbus.h"

namespace {

// The status text of a fresh dialog, before any upgrade has run.
const char kFirstStatus[] = "Do not stop the upgrade, when started!";
// The short frame the tool sends on each timer tick while it waits for the Dongle to restart.
const Bytes kRestartPoll = {0x10, 0x5B, 0xFB, 0x56, 0x16};
const Bytes kAck = {0xE5};
// A Dongle's answer after its restart (RSP_UD, CI 0x72, nothing behind).
const Bytes kDongleAnswer = {0x68, 0x03, 0x03, 0x68, 0x08, 0xFB, 0x72, 0x75, 0x16};

// A firmware message: SND_UD to 0xFB, CI 0x51, 0x0F 0x11, the sub-command,
// a 16-bit value high byte first, then the data.
Bytes fw_message(uint8_t sub, uint32_t value, const Bytes& data)
{
    // Only the low 16 bits of `value` go out. That holds any offset or size of an image of at most
    // 65535 bytes.
    return long_frame(0x53, 0xFB,
                      cat({{0x51, 0x0F, 0x11, sub, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)},
                           data}));
}
Bytes start_frame(uint32_t size)
{
    return fw_message(0x00, size, {0x00, 0xC0});
}
// An `n`-byte block at `offset`, the offset carried as the message's 16-bit value.
Bytes block_frame(uint32_t offset, const Bytes& image, size_t n)
{
    return fw_message(0x03, offset, slice(image, offset, offset + n));
}
// The CRC travels in the value field with no data after it, so the frame's length byte is 8.
Bytes finalize_frame(uint16_t crc)
{
    return fw_message(0x01, crc, {});
}

// Lower-case, four digits, as the trace writes the CRC ("Found CRC: 0x....").
std::string hex4(unsigned v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", v);
    return text;
}

class Update : public QuarnelTest {
protected:
    void SetUp() override
    {
        MBUS_reset_parser();
        // COM 3 is mapped to the pseudo-terminal's slave side. The test plays the Dongle on the
        // master side through `pty`.
        config.mapComPort(3, pty.slavePath());
        config.writeIni("COM  3;\n");
        // The poll timer is stopped; `tick()` runs the poll by hand instead.
        w = open_quarnel(PollTimer::Stopped);
        ASSERT_TRUE(connect_port(w, "COM  3", 1));
        w->onCmdrs232INClear(nullptr, 0, nullptr);
    }
    void TearDown() override
    {
        // Ends any update still running, dropping its timer and image, before the dialog and
        // window go away.
        if (w)
            w->endUpdate();
        delete dialog;
        dialog = nullptr;
        QuarnelTest::TearDown();
    }

    std::string image_file(const std::string& name, const Bytes& bytes) const
    {
        const std::string path = config.root() + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // The dialog's widgets, without its modal loop.
    void open_dialog()
    {
        // Built and created but never run modally, so a test drives the update's timer and the
        // Dongle's answers step by step.
        dialog = w->buildUpdateDialog();
        dialog->create();
    }
    void load(const std::string& path)
    {
        // The driver gives this path to the file dialog the press opens; an empty path stands for
        // a cancelled dialog.
        driver.setImagePath(path);
        press(Quarnel::ID_UPGRADE);
    }
    // The update timer runs out.
    void fire()
    {
        // A fatal assert inside a void helper only returns from the helper; callers that must stop
        // wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(test_app()->hasTimeout(w, Quarnel::ID_SW_UPDATE_TIMER));
        // Removing the pending timeout first keeps the timer from also running later on its own.
        test_app()->removeTimeout(w, Quarnel::ID_SW_UPDATE_TIMER);
        w->onSwUpdateTimer(nullptr, 0, nullptr);
    }
    void dongle_sends(const Bytes& bytes)
    {
        ASSERT_TRUE(pty.sendToTool(bytes));
        // The poll must run once for the window to read what was written.
        tick();
    }
    // The milliseconds the update timer is armed with; 0 when it is not.
    FXuint armed_ms() const
    {
        return test_app()->hasTimeout(w, Quarnel::ID_SW_UPDATE_TIMER)
                   ? test_app()->remainingTimeout(w, Quarnel::ID_SW_UPDATE_TIMER)
                   : 0;
    }
    // One frame the tool wrote, short or long; empty when none came.
    Bytes read_frame(int ms = 1000)
    {
        // Reads the first byte, then as many more as the frame's kind needs. A short frame (0x10)
        // is 5 bytes. A long frame (0x68) is its length byte plus 6: for L = 0xC8 that is 206. Any
        // other byte, such as E5, is taken as one byte.
        Bytes f = pty.readFromTool(ms, 1);
        if (f.empty())
            return f;
        size_t want = f[0] == 0x10 ? 5 : 0;
        if (f[0] == 0x68) {
            if (f.size() < 2)
                f = cat(f, pty.readFromTool(ms, 1));
            want = f.size() >= 2 ? f[1] + 6u : 0;
        }
        if (f.size() < want)
            f = cat(f, pty.readFromTool(ms, want - f.size()));
        return f;
    }
    // The trace's messages since the last call, dump lines left out.
    std::vector<std::string> new_messages()
    {
        const std::vector<std::string> all = trace_messages(w);
        std::vector<std::string> out;
        // Starts at the mark left by the last call. After the trace is cleared the range is empty,
        // and the mark resets to the new length.
        for (size_t i = seen_; i < all.size(); i++)
            if (all[i].rfind("Tx: ", 0) != 0 && all[i].rfind("Rx: ", 0) != 0)
                out.push_back(all[i]);
        seen_ = all.size();
        return out;
    }
    std::string comm_text() const { return w->commStatusBar->getStatusLine()->getNormalText().text(); }

    // Runs a whole update of `image` to its finalize and its acknowledge,
    // returning every frame sent; the progress after each block goes to
    // `progress`.
    std::vector<Bytes> send_whole(const Bytes& image, std::vector<FXuint>* progress)
    {
        std::vector<Bytes> frames;
        load(image_file("whole.bin", image));
        // Stops once the finalize has gone out and moved the state to restart, so the frames are
        // start, every block, then finalize.
        while (test_app()->hasTimeout(w, Quarnel::ID_SW_UPDATE_TIMER) && w->updateState != UPDATE_RESTART) {
            // Taken before fire(), which sends the next block and lowers the bytes left. The
            // finalize is sent when none are left, so its progress is not recorded.
            const bool block = w->updateState == UPDATE_BLOCKS && w->updateBytesLeft > 0;
            fire();
            frames.push_back(read_frame());
            if (block && progress)
                progress->push_back(w->updateProgressBar->getProgress());
            // Every frame is acknowledged at once, which arms the timer for the next fire().
            dongle_sends(kAck);
        }
        return frames;
    }

    PtyPair pty;
    UpdateDriver driver;
    FXDialogBox* dialog = nullptr;

private:
    size_t seen_ = 0;
};

// ---- frames ----

TEST_F(Update, FourHundredByteImageGoesOutAsStartThreeBlocksAndFinalize)
{
    const Bytes image = image_of(400);
    open_dialog();
    const std::vector<Bytes> frames = send_whole(image, nullptr);
    // 400 bytes go as 192 + 192 + 16, at offsets 0x0000, 0x00C0 (192) and 0x0180 (384), between
    // the start and the finalize.
    ASSERT_EQ(5u, frames.size());
    // The bytes after the sub-command 00 are the image size, high byte first: 01 90 is 400.
    EXPECT_EQ(hex(from_hex("68 0A 0A 68 53 FB 51 0F 11 00 01 90 00 C0 10 16")), hex(frames[0]));
    EXPECT_EQ(hex(block_frame(0x0000, image, 192)), hex(frames[1]));
    EXPECT_EQ(hex(block_frame(0x00C0, image, 192)), hex(frames[2]));
    EXPECT_EQ(hex(block_frame(0x0180, image, 16)), hex(frames[3]));
    // A full block frame: L = 0xC8 = 200 counts C, address, the six message bytes and 192 data
    // bytes; the frame adds 6 more for 206.
    EXPECT_EQ(206u, frames[1].size());
    EXPECT_EQ(0xC8, frames[1][1]);
    EXPECT_EQ(hex(finalize_frame(modbus_crc(image))), hex(frames[4]));
}

TEST_F(Update, FinalizeCarriesTheImagesCrcHighByteFirst)
{
    open_dialog();
    // Nine bytes fit in a single block, so there are three frames: start, one block, finalize.
    const std::vector<Bytes> frames = send_whole({'1', '2', '3', '4', '5', '6', '7', '8', '9'}, nullptr);
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(hex(from_hex("68 0A 0A 68 53 FB 51 0F 11 00 00 09 00 C0 88 16")), hex(frames[0]));
    // The 4B 37 after sub-command 01 is the image's CRC, high byte first, with no data after it.
    EXPECT_EQ(hex(from_hex("68 08 08 68 53 FB 51 0F 11 01 4B 37 42 16")), hex(frames[2]));
}

struct SizeCase {
    const char* name;
    size_t size;
    std::vector<std::pair<uint32_t, size_t>> blocks; // offset, length; empty: 192-byte blocks and the rest
    FXuint progressAtFinalize;
};

TEST_F(Update, ImagesAreCutIntoBlocksAtTheirOffsets)
{
    // 192 and 384 end exactly on a block edge, so no short block follows; 193 leaves a 1-byte
    // block at 0x00C0. 65535 is the largest size the tool accepts.
    const SizeCase cases[] = {
        {"one full block, no short one", 192, {{0x0000, 192}}, 5},
        {"a full block and one byte", 193, {{0x0000, 192}, {0x00C0, 1}}, 5},
        {"two full blocks", 384, {{0x0000, 192}, {0x00C0, 192}}, 6},
        {"the largest image", 65535, {}, 100},
    };
    // The cases share one fixture, so each ends its update and deletes its dialog at the end of
    // the loop before the next opens a new one.
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        open_dialog();
        const Bytes image = image_of(c.size);
        std::vector<FXuint> progress;
        const std::vector<Bytes> frames = send_whole(image, &progress);
        std::vector<std::pair<uint32_t, size_t>> blocks = c.blocks;
        if (blocks.empty())
            for (uint32_t at = 0; at < c.size; at += 192)
                blocks.push_back({at, std::min<size_t>(192, c.size - at)});
        // Two more frames than blocks: the start and the finalize.
        ASSERT_EQ(blocks.size() + 2, frames.size());
        EXPECT_EQ(hex(start_frame(static_cast<uint32_t>(c.size))), hex(frames.front()));
        for (size_t k = 0; k < blocks.size(); k++)
            ASSERT_EQ(hex(block_frame(blocks[k].first, image, blocks[k].second)), hex(frames[k + 1])) << "block " << k;
        EXPECT_EQ(hex(finalize_frame(modbus_crc(image))), hex(frames.back()));
        EXPECT_EQ(c.progressAtFinalize, w->updateProgressBar->getProgress());
        EXPECT_TRUE(std::all_of(progress.begin(), progress.end(), [](FXuint p) { return p <= 100; }));
        EXPECT_EQ(nullptr, w->updateImage) << "released with the finalize";
        w->endUpdate();
        delete dialog;
        dialog = nullptr;
    }
}

TEST_F(Update, ProgressStepsEverySecondBlockAndStopsAtOneHundred)
{
    open_dialog();
    std::vector<FXuint> progress;
    send_whole(image_of(65535), &progress);
    // 65535 bytes are 341 full blocks (65472 bytes) and one of 63, so 342 block frames.
    ASSERT_EQ(342u, progress.size());
    // One step with the second block, the fourth, ...: the 200th block makes 100.
    EXPECT_EQ(0u, progress[0]);
    EXPECT_EQ(1u, progress[1]);
    EXPECT_EQ(1u, progress[2]);
    EXPECT_EQ(99u, progress[198]);
    EXPECT_EQ(100u, progress[199]);
    EXPECT_EQ(100u, progress[341]);
    EXPECT_EQ(100u, w->updateProgressBar->getProgress());
}

// ---- the state table ----

enum class Act { Load, Fire, Ack, DongleAnswer };

// One step of the update: what the test does, then what the trace, the wire, the timer and the
// dialog must show after it.
struct Row {
    const char* what;
    Act act;
    std::vector<std::string> trace;
    Bytes frame;      // the frame sent, empty for none
    FXuint timerMs;   // what the update timer is armed with; 0 for none
    int state;
    FXuint progress;
    const char* status;
    bool upgradeEnabled;
    const char* comm; // the communication line; null: not looked at
};

TEST_F(Update, EveryTickTracesSendsAndArmsAsItsStateSays)
{
    const Bytes image = image_of(400);
    const std::string path = image_file("table.bin", image);
    // The trace prints the CRC in hex4's format.
    const std::string crc = hex4(modbus_crc(image));
    const char* const S = kFirstStatus;
    const Row rows[] = {
        {"load", Act::Load, {"Update with filename: " + path}, {}, 1, UPDATE_START, 0, S, true, nullptr},
        {"start",
         Act::Fire,
         {"SW Update Timeout state=1", "Read 400 [0x0190] bytes.", "Found CRC: " + crc, "Sending start message."},
         start_frame(400), 0, UPDATE_BLOCKS, 0, S, false, "Waiting."},
        {"start acknowledged", Act::Ack, {}, {}, 200, UPDATE_BLOCKS, 0, S, false, "  ...Done"},
        {"first block",
         Act::Fire,
         {"SW Update Timeout state=2", "Sending 192 bytes from 0x0000 left 0x0190"},
         block_frame(0x0000, image, 192), 0, UPDATE_BLOCKS, 0, S, false, "Waiting."},
        {"first block acknowledged", Act::Ack, {}, {}, 200, UPDATE_BLOCKS, 0, S, false, "  ...Done"},
        {"second block",
         Act::Fire,
         {"SW Update Timeout state=2", "Sending 192 bytes from 0x00c0 left 0x00d0"},
         block_frame(0x00C0, image, 192), 0, UPDATE_BLOCKS, 1, "Loading code....", false, "Waiting."},
        {"second block acknowledged", Act::Ack, {}, {}, 200, UPDATE_BLOCKS, 1, "Loading code....", false, "  ...Done"},
        {"last block",
         Act::Fire,
         {"SW Update Timeout state=2", "Sending 0x10 bytes from 0x0180 left 0x0010"},
         block_frame(0x0180, image, 16), 0, UPDATE_BLOCKS, 1, "Loading code....", false, "Waiting."},
        {"last block acknowledged", Act::Ack, {}, {}, 200, UPDATE_BLOCKS, 1, "Loading code....", false, "  ...Done"},
        {"finalize",
         Act::Fire,
         {"SW Update Timeout state=2", "Sending finalize."},
         finalize_frame(modbus_crc(image)), 0, UPDATE_RESTART, 6, "Flashing....", false, "Waiting."},
        {"finalize acknowledged", Act::Ack, {"LONG timeout"}, {}, 20000, UPDATE_RESTART, 6, "Flashing....", false,
         "  ...Done"},
        {"first restart poll",
         Act::Fire,
         {"SW Update Timeout state=3"},
         kRestartPoll, 3000, UPDATE_RESTART, 7, "Dongle restart...", false, "Waiting."},
        {"second restart poll",
         Act::Fire,
         {"SW Update Timeout state=3"},
         kRestartPoll, 3000, UPDATE_RESTART, 8, "Dongle restart...", false, "Waiting."},
        {"the Dongle answers",
         Act::DongleAnswer,
         {"UPDATE FINISHED !!!"},
         {}, 3000, UPDATE_IDLE, 100, "Update finished!", false, "  ...Done"},
        {"the poll still armed ticks once", Act::Fire, {"SW Update Timeout state=0"}, {}, 0, UPDATE_IDLE, 100,
         "Update finished!", false, nullptr},
    };
    // The rows run in order on one update; each row starts from the state the row before left.
    open_dialog();
    // When the timer now pending was armed: in this step, or in an earlier
    // one that armed it (a step may leave it running).
    FXTime armedSince = 0;
    FXuint lastArmed = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const FXTime before = FXThread::time();
        switch (r.act) {
        case Act::Load:
            load(path);
            break;
        case Act::Fire:
            ASSERT_NO_FATAL_FAILURE(fire());
            break;
        case Act::Ack:
            ASSERT_NO_FATAL_FAILURE(dongle_sends(kAck));
            break;
        case Act::DongleAnswer:
            ASSERT_NO_FATAL_FAILURE(dongle_sends(kDongleAnswer));
            break;
        }
        EXPECT_EQ(r.trace, new_messages());
        EXPECT_EQ(hex(r.frame), hex(read_frame(r.frame.empty() ? 30 : 1000)));
        // The timer left is the delay it was armed with, less the time gone
        // since, however long a loaded machine makes that.
        const FXuint armed = armed_ms();
        // A timer that grew, or was newly armed, was armed during this step. Otherwise it is the
        // same timer as before, still running. For example, the Dongle's answer leaves the 3000 ms
        // poll timer from the last restart poll in place.
        if (armed > lastArmed || (armed != 0 && lastArmed == 0))
            armedSince = before;
        lastArmed = armed;
        // FXThread::time() is divided into milliseconds; the +1 covers what the truncation drops.
        const FXuint elapsedMs = static_cast<FXuint>((FXThread::time() - armedSince) / 1000000) + 1;
        EXPECT_LE(armed, r.timerMs);
        // Lower bound: the time left plus the time gone since arming must make up the delay the
        // row gives.
        EXPECT_GE(armed + elapsedMs, r.timerMs) << "armed with " << armed << " after " << elapsedMs << " ms";
        EXPECT_EQ(r.state, w->updateState);
        EXPECT_EQ(r.progress, w->updateProgressBar->getProgress());
        EXPECT_EQ(FXString(r.status), w->updateStatusField->getText());
        EXPECT_EQ(r.upgradeEnabled, w->upgradeButton->isEnabled() != 0);
        if (r.comm) {
            EXPECT_EQ(r.comm, comm_text());
        }
        // The image is held only while it is being started or sent in blocks; the finalize gives
        // it back.
        EXPECT_EQ(r.state == UPDATE_START || r.state == UPDATE_BLOCKS, w->updateImage != nullptr);
    }
}

TEST_F(Update, AcknowledgeDuringTheAutoTestLeavesTheUpdateWhereItIs)
{
    open_dialog();
    load(image_file("a.bin", image_of(300)));
    fire();
    // The start has gone out and waits for its acknowledge, with all 300 bytes still to send.
    ASSERT_EQ(hex(start_frame(300)), hex(read_frame()));
    AutoTestRun run;
    w->autoTestState = ATST_STATE_START;
    dongle_sends(kAck);
    w->autoTestState = ATST_STATE_OFF;
    // An acknowledge read while the auto test's state is START arms no update timer and leaves the
    // bytes left as they were.
    EXPECT_EQ(0u, armed_ms());
    EXPECT_EQ(UPDATE_BLOCKS, w->updateState);
    EXPECT_EQ(300u, w->updateBytesLeft);
}

// The poll keeps its 100 ms pace through the whole update: an acknowledge
// is read on the poll's next run, as any other answer.
TEST_F(Update, PollKeepsItsPaceThroughTheUpdate)
{
    // The update's state is forced directly; only the poll's own re-arming is under test.
    for (uint8_t state : {UPDATE_IDLE, UPDATE_START, UPDATE_BLOCKS, UPDATE_RESTART}) {
        SCOPED_TRACE(int(state));
        w->updateState = state;
        const FXTime before = FXThread::time();
        w->onTimer(nullptr, 0, nullptr);
        ASSERT_TRUE(test_app()->hasTimeout(w, Quarnel::ID_TIMER));
        const FXuint poll = test_app()->remainingTimeout(w, Quarnel::ID_TIMER);
        // The same rounding as in the state table: the 100 ms must be made up by what is left plus
        // what has passed.
        const FXuint elapsedMs = static_cast<FXuint>((FXThread::time() - before) / 1000000) + 1;
        EXPECT_LE(poll, 100u);
        EXPECT_GE(poll + elapsedMs, 100u);
        // Removing it keeps the poll from running on its own during later cases.
        test_app()->removeTimeout(w, Quarnel::ID_TIMER);
    }
    // Back to idle so TearDown finds no update in progress.
    w->updateState = UPDATE_IDLE;
}

// ---- refusals ----

struct Refusal {
    const char* name;
    // An empty path makes the file dialog report a cancel.
    std::string path; // what the file dialog is given; empty: cancelled
    bool disconnected;
    struct {
        std::string caption;
        std::string text;
    } box;
    std::vector<std::string> trace;
};

TEST_F(Update, RefusedLoadsSendNothingAndHoldNothing)
{
    const std::string empty = image_file("empty.bin", {});
    const std::string large = image_file("large.bin", image_of(65536));
    const std::string fifo = config.root() + "/pipe.bin";
    // A named pipe: the file exists but is not a regular file.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // A path longer than the 260 characters the name takes.
    std::string deep = config.root();
    // Nested directories of 40 characters each until the path passes 280 characters, beyond the
    // 260 the name can hold.
    while (deep.size() < 280) {
        deep += "/" + std::string(40, 'd');
        ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
    }
    const std::string longPath = deep + "/image.bin";
    std::ofstream(longPath) << "image";
    // The message box shows this text after the refused image's line; the trace has the same text
    // without its leading newline, as a line of its own.
    const std::string limit = "\nAn image holds 1 to 65535 bytes.";
    const Refusal cases[] = {
        {"not connected", image_file("ok.bin", image_of(10)), true,
         {app_title, "Serial NOT connected.\nPlease select COM port."}, {}},
        {"file dialog cancelled", "", false, {"Error", "Load of file failed.\n"}, {"Load of file failed."}},
        {"empty file", empty, false, {"Error", "Image of 0 bytes refused: " + empty + limit},
         {"Image of 0 bytes refused: " + empty, limit.substr(1)}},
        {"one byte too large", large, false, {"Error", "Image of 65536 bytes refused: " + large + limit},
         {"Image of 65536 bytes refused: " + large, limit.substr(1)}},
        {"no regular file", fifo, false, {"Error", "Load of file failed.\n" + fifo},
         {"Load of file failed.", fifo}},
        {"path too long for the name", longPath, false, {"Error", "Load of file failed.\n"},
         {"Load of file failed."}},
    };
    open_dialog();
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // Disconnected, the press is refused with the connect message before any file dialog is
        // opened.
        if (c.disconnected)
            press(Quarnel::ID_DISCONNECT);
        const size_t boxesBefore = driver.boxes().size();
        load(c.path);
        // Each refusal shows exactly one message box.
        ASSERT_EQ(boxesBefore + 1, driver.boxes().size());
        EXPECT_EQ(c.box.caption, driver.boxes().back().caption);
        EXPECT_EQ(c.box.text, driver.boxes().back().text);
        EXPECT_EQ(c.trace, new_messages());
        EXPECT_EQ(UPDATE_IDLE, w->updateState);
        EXPECT_EQ(nullptr, w->updateImage);
        EXPECT_FALSE(test_app()->hasTimeout(w, Quarnel::ID_SW_UPDATE_TIMER));
        // Nothing may reach the Dongle's side for any refusal.
        EXPECT_TRUE(pty.readFromTool(50).empty());
        if (c.disconnected) {
            EXPECT_TRUE(driver.fileDialogs().empty()) << "no file asked for";
            // Reconnects for the next case and drops the connect lines from the trace.
            ASSERT_TRUE(connect_port(w, "COM  3", 1));
            new_messages();
        }
    }
}

TEST_F(Update, FileDialogOffersBinaryFilesFirstAndWantsAnExistingFile)
{
    open_dialog();
    // The empty path cancels the dialog; only how it was opened is checked here.
    load("");
    ASSERT_EQ(1u, driver.fileDialogs().size());
    const UpdateDriver::FileDialogSeen& seen = driver.fileDialogs()[0];
    EXPECT_EQ("Binary Files (*.bin)\nAll Files (*)", seen.patterns);
    EXPECT_EQ(0, seen.currentPattern);
    EXPECT_EQ(FXuint(SELECTFILE_EXISTING), seen.selectMode);
}

// ---- the dialog ----

TEST_F(Update, DialogIsBuiltAsTheWindowOfTheUpdateAndForgottenWhenClosed)
{
    // Runs inside the dialog's modal loop, so the widgets are checked while the dialog is up.
    driver.addStep(do_step([this](FXDialogBox* d) {
        EXPECT_EQ(FXString("Upgrade Dongle software"), d->getTitle());
        EXPECT_EQ(FXuint(DECOR_TITLE | DECOR_BORDER), d->getDecorations());
        EXPECT_EQ(w, d->getOwner());
        EXPECT_EQ((std::vector<std::string>{"Upgrade software", " "}), label_texts(d));
        ASSERT_NE(nullptr, w->updateProgressBar);
        EXPECT_EQ(0u, w->updateProgressBar->getProgress());
        EXPECT_EQ(100u, w->updateProgressBar->getTotal());
        EXPECT_TRUE(w->updateProgressBar->getBarStyle() & PROGRESSBAR_PERCENTAGE);
        ASSERT_NE(nullptr, w->updateStatusField);
        EXPECT_EQ(FXString(kFirstStatus), w->updateStatusField->getText());
        EXPECT_FALSE(w->updateStatusField->isEnabled());
        EXPECT_EQ(50, w->updateStatusField->getNumColumns());
        FXButton* upgrade = find_button(d, "UPGRADE");
        FXButton* close = find_button(d, "CLOSE");
        ASSERT_NE(nullptr, upgrade);
        ASSERT_NE(nullptr, close);
        EXPECT_EQ(w->upgradeButton, upgrade);
        EXPECT_EQ(w, upgrade->getTarget());
        EXPECT_EQ(FXSelector(Quarnel::ID_UPGRADE), upgrade->getSelector());
        EXPECT_EQ(d, close->getTarget());
        EXPECT_EQ(FXSelector(FXDialogBox::ID_ACCEPT), close->getSelector());
        // "&UPGRADE" and "&CLOSE": the letter after "&" is the hot key.
        ASSERT_NE(nullptr, d->getAccelTable());
        EXPECT_EQ(upgrade, d->getAccelTable()->targetOfAccel(MKUINT(KEY_u, ALTMASK)));
        EXPECT_EQ(close, d->getAccelTable()->targetOfAccel(MKUINT(KEY_c, ALTMASK)));
        EXPECT_TRUE(upgrade->isEnabled());
        // Where the dialog's focus chain ends (X may not give the dialog
        // itself the focus under Xvfb).
        FXWindow* focus = d;
        while (focus->getFocus())
            focus = focus->getFocus();
        EXPECT_EQ(upgrade, focus);
    }));
    driver.addStep(click_step("CLOSE"));
    // Returns once CLOSE has ended the modal loop. The window's pointers to the dialog's widgets
    // are then null.
    press(Quarnel::ID_UPG_GET_FILE);
    EXPECT_TRUE(driver.stepsDone());
    EXPECT_EQ(nullptr, w->updateProgressBar);
    EXPECT_EQ(nullptr, w->updateStatusField);
    EXPECT_EQ(nullptr, w->upgradeButton);
}

// Closing the dialog ends the update wherever it stands: nothing more goes
// out, a late acknowledge arms nothing, the image is given back, and the
// next dialog starts afresh.
TEST_F(Update, ClosingTheDialogEndsTheUpdate)
{
    struct Case {
        const char* name;
        size_t imageSize;
        // The first acknowledge answers the start; each further one answers the frame sent before
        // it.
        int acks; // acknowledges before the dialog is closed
        bool ackLast; // the last message sent is acknowledged too
        int state;
    };
    // A 1000-byte image has six blocks (five of 192 and one of 40), so one or two acknowledges
    // leave it mid-blocks. The 100-byte image has one block: after two acknowledges the finalize
    // is on its way, and a third leaves the Dongle restarting.
    const Case cases[] = {
        {"state 2, a block on its way", 1000, 1, false, UPDATE_BLOCKS},
        {"state 2, the next block due", 1000, 2, true, UPDATE_BLOCKS},
        {"state 3, finalize on its way", 100, 2, false, UPDATE_RESTART},
        {"state 3, Dongle restarting", 100, 3, true, UPDATE_RESTART},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes image = image_of(c.imageSize);
        const std::string path = image_file("close.bin", image);
        driver.setImagePath(path);
        // -1 until the step runs, so a step that never ran fails the state check.
        int statesSeen = -1;
        driver.addStep(click_step("UPGRADE"));
        driver.addStep(do_step([&](FXDialogBox*) {
            // Start, then a message for each acknowledge.
            fire();
            read_frame();
            for (int k = 0; k < c.acks; k++) {
                dongle_sends(kAck);
                // With ackLast the last message sent is acknowledged, and nothing further is
                // fired. The update then waits on its timer, as when the next block is due or
                // after the finalize's acknowledge.
                if (k + 1 == c.acks && c.ackLast)
                    break;
                fire();
                read_frame();
            }
            statesSeen = w->updateState;
        }));
        driver.addStep(click_step("CLOSE"));
        // The next dialog shows nothing of the update before.
        driver.addStep(do_step([&](FXDialogBox* d) {
            EXPECT_TRUE(find_button(d, "UPGRADE")->isEnabled());
            EXPECT_EQ(0u, w->updateProgressBar->getProgress());
            EXPECT_EQ(FXString(kFirstStatus), w->updateStatusField->getText());
            click_button(find_button(d, "CLOSE"));
        }));
        press(Quarnel::ID_UPG_GET_FILE);
        EXPECT_EQ(c.state, statesSeen);
        EXPECT_EQ(UPDATE_IDLE, w->updateState);
        EXPECT_EQ(nullptr, w->updateImage);
        EXPECT_FALSE(test_app()->hasTimeout(w, Quarnel::ID_SW_UPDATE_TIMER));
        EXPECT_EQ(nullptr, w->upgradeButton);

        // The second opening runs the step that checks the fresh dialog, then closes it.
        press(Quarnel::ID_UPG_GET_FILE);
        EXPECT_TRUE(driver.stepsDone());

        // A late acknowledge after the close must arm nothing and send nothing.
        dongle_sends(kAck);
        EXPECT_FALSE(test_app()->hasTimeout(w, Quarnel::ID_SW_UPDATE_TIMER));
        EXPECT_TRUE(pty.readFromTool(50).empty());
        // Clears the trace and moves new_messages' mark, so the next case starts empty.
        w->onCmdrs232INClear(nullptr, 0, nullptr);
        new_messages();
    }
}

} // namespace

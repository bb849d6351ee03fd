/*
 * Implements the simulated radio stick on top of SimDevice. onFrame sorts each complete wire frame
 * into either a stick command, handled by onStickCommand, or a request that relay hands to the
 * selected board's DongleModel. Separately, due paces the forwarded meter telegrams while logging
 * is on. Every answer leaves through send into the caller's plans and events vectors: answerFrame
 * builds the stick's own long frames and forwardedTelegram the logged ones. Selection, key,
 * logging clock, forwarded count and access number are state shared by these paths, and each
 * public setter and getter locks mutex_ around its access.
 */
#include "StickModel.h"

#include <algorithm>
#include <cstdio>

#include "SimCodes.h"

namespace sim {

// Frame byte numbers of a request.
#define REQ_C 4
#define REQ_A 5
#define REQ_CI 6
#define REQ_CFG_LOW 9
#define REQ_CFG_HIGH 10
#define REQ_DIF 11
// onFrame only reads this byte after checking that the frame is longer than REQ_CODE + 2 bytes.
// Parameters run from REQ_PARAMS up to the frame's last two bytes.
#define REQ_CODE 12
#define REQ_PARAMS 13

// Each of these goes out as the code byte of an answerFrame with an empty payload. When several
// conditions hold at once, the order of the checks in relay decides which code is sent.
#define STICK_ERROR_NOT_SELECTED 0xA0
#define STICK_ERROR_OUT_OF_RANGE 0xA1
#define STICK_ERROR_SILENT_BOARD 0xA2
#define STICK_ERROR_WRONG_KEY 0xA3
#define STICK_ERROR_WRONG_CRC 0xA6

// The stick's own address in its answers.
#define STICK_ID 0x20230001u
#define STICK_VERSION_BYTE 0x13

// Appends the low `bytes` bytes of value, low byte first; for example, 0x20230001 with 4 appends
// 01 00 23 20.
static void put_le(Bytes& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Copies SIM_BOARD_ADDRESS_SIZE bytes of the record, starting at its manufacturer field, in the
// order they are stored.
BoardAddress board_address(const DongleRecord& record)
{
    BoardAddress a;
    std::copy(record.begin() + SIM_DR_MANUFACTURER, record.begin() + SIM_DR_MANUFACTURER + SIM_BOARD_ADDRESS_SIZE,
              a.begin());
    return a;
}

std::string board_text(const BoardAddress& a)
{
    char text[32];
    // Prints the two manufacturer bytes and the four ID bytes high byte first, then the last two
    // bytes as they are. For example, 2D 2C 78 56 34 12 01 07 gives "2c2d-12345678-01-07", 19
    // characters, which fit the 32-byte buffer.
    std::snprintf(text, sizeof text, "%02x%02x-%02x%02x%02x%02x-%02x-%02x", a[1], a[0], a[5], a[4], a[3], a[2], a[6],
                  a[7]);
    return text;
}

StickModel::StickModel(uint32_t seed) : SimDevice(seed)
{
    // The default heard meters are copied with modeC false, so only the meter added below gets the
    // two mode C bytes in its forwarded telegrams.
    for (const HeardMeter& m : SimDefaults::heard())
        overheard_.push_back({m.address, m.rssiRaw, m.cField, false});
    // One meter in C mode, so its telegrams are marked as such.
    overheard_.push_back({{manufacturer_from_letters("EFE"), 0x00715533u, 0x30, 0x07}, 0x90, 0x44, true});
}

DongleRecord StickModel::demoBoard(size_t k)
{
    DongleRecord r = SimDefaults::dongle();
    // The ID goes low byte first into both the ID field and the wired-address field. For k = 1 it
    // is 0x20240518, stored as 18 05 24 20.
    const uint32_t id = 0x20240517u + static_cast<uint32_t>(k);
    for (int i = 0; i < 4; i++) {
        r[SIM_DR_ID + i] = static_cast<uint8_t>(id >> (8 * i));
        r[SIM_DR_WIRED_ADDRESS + i] = static_cast<uint8_t>(id >> (8 * i));
    }
    // Adding k to the last key byte wraps modulo 256, so boards k and k + 256 would share a key.
    r[SIM_DR_KEY + 15] = static_cast<uint8_t>(r[SIM_DR_KEY + 15] + k);
    return r;
}

// ---- the wire ----

void StickModel::dropPartialFrame()
{
    // Resets the framer under the same lock as the other state, so a partial frame cannot be
    // half-dropped while bytes are being added.
    std::lock_guard<std::mutex> lock(mutex_);
    framer_.reset();
    framer_.takeSkipped();
}

std::vector<WirePlan> StickModel::due(Clock::time_point now)
{
    std::vector<WirePlan> plans;
    logged([&](std::vector<LogEntry>& events) {
        // An empty overheard list would make the modulo below divide by zero; a rate of 0 or below
        // means no telegrams at all.
        if (!logging_ || logRate_ <= 0.0 || overheard_.empty())
            return;
        // At 2 telegrams a second the period is 500 ms; at the 10000 maximum it is 100 µs.
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / logRate_));
        // The first telegram comes a period after the stick is first asked;
        // after a stall it goes on from now rather than in a burst.
        if (!logClockSet_) {
            nextTelegram_ = now + period;
            logClockSet_ = true;
        } else if (now - nextTelegram_ > std::chrono::seconds(1)) {
            nextTelegram_ = now;
        }
        while (nextTelegram_ <= now) {
            // Meters take turns in list order; forwarded_ also serves as the telegram count
            // written into the frame.
            const Bytes frame = forwardedTelegram(overheard_[forwarded_ % overheard_.size()], forwarded_);
            send(frame, true, 0, plans, events);
            forwarded_++;
            nextTelegram_ += period;
        }
    });
    return plans;
}

void StickModel::onFrame(const WireFrame& frame, std::vector<WirePlan>& plans, std::vector<LogEntry>& events)
{
    const Bytes& f = frame.bytes;
    // Only a long SND_UD to the dongle address with a short header, zero configuration bytes, the
    // manufacturer DIF and a code between search and log stop counts as a stick command. Anything
    // else, including a stick code outside that range, goes to relay.
    const bool stickCommand = frame.kind == WireFrame::LONG && f.size() > REQ_CODE + 2 &&
                              f[REQ_C] == SIM_C_SND_UD && f[REQ_A] == SIM_DONGLE_ADDRESS &&
                              f[REQ_CI] == SIM_CI_SHORT_HEADER && f[REQ_CFG_LOW] == 0 && f[REQ_CFG_HIGH] == 0 &&
                              f[REQ_DIF] == SIM_DIF_MANUFACTURER && f[REQ_CODE] >= SIM_CMD_STICK_SEARCH &&
                              f[REQ_CODE] <= SIM_CMD_STICK_LOG_STOP;
    // The copied parameters leave out the frame's last two bytes. A 15-byte frame therefore yields
    // empty parameters.
    if (stickCommand)
        onStickCommand(f[REQ_CODE], Bytes(f.begin() + REQ_PARAMS, f.end() - 2), plans, events);
    else
        relay(frame, plans, events);
}

void StickModel::onStickCommand(uint8_t code, const Bytes& params, std::vector<WirePlan>& plans,
                                std::vector<LogEntry>& events)
{
    switch (code) {
    case SIM_CMD_STICK_SEARCH: {
        // The first scan answer goes out with no gap; each one after it waits
        // SIM_STICK_ANSWER_GAP_MS. Boards out of range are skipped without an answer.
        int gap = 0;
        size_t found = 0;
        for (const Board& b : boards_) {
            if (!b.inRange)
                continue;
            send(answerFrame(SIM_CMD_ANS_SCAN, Bytes(b.address.begin(), b.address.end())), true, gap, plans, events);
            gap = SIM_STICK_ANSWER_GAP_MS;
            found++;
        }
        note(events, "search: " + std::to_string(found) + " board(s) in range");
        break;
    }
    case SIM_CMD_STICK_SELECT:
        // An address shorter than a board address leaves both selected_ and selection_ unchanged
        // and sends nothing. Bytes past the first eight are ignored.
        if (params.size() < SIM_BOARD_ADDRESS_SIZE) {
            note(events, "selection without an address: ignored");
            break;
        }
        // All eight bytes zero clears the selection but keeps selection_'s old value, and no
        // acknowledgement is sent.
        if (std::all_of(params.begin(), params.begin() + SIM_BOARD_ADDRESS_SIZE, [](uint8_t b) { return b == 0; })) {
            selected_ = false;
            note(events, "deselected");
            break;
        }
        std::copy(params.begin(), params.begin() + SIM_BOARD_ADDRESS_SIZE, selection_.begin());
        selected_ = true;
        note(events, "selected " + board_text(selection_));
        send(Bytes{SIM_ACK}, false, 0, plans, events);
        break;
    case SIM_CMD_STICK_SET_AES:
        if (params.size() < SIM_KEY_SIZE) {
            note(events, "key too short: ignored");
            break;
        }
        // Only the first SIM_KEY_SIZE parameter bytes are kept. A short key changes nothing, and
        // neither case answers.
        key_.assign(params.begin(), params.begin() + SIM_KEY_SIZE);
        note(events, "radio key set");
        break;
    case SIM_CMD_STICK_VERSION: {
        Bytes text(versionText_.begin(), versionText_.end());
        // The version text travels with a terminating zero byte.
        text.push_back(0);
        send(answerFrame(SIM_CMD_ANS_STICK_VERSION, text), true, 0, plans, events);
        break;
    }
    case SIM_CMD_STICK_LOG_START: {
        // Clearing logClockSet_ makes due place the first telegram one period after its next call.
        // Resetting forwarded_ restarts both the meter rotation and the telegram count.
        logging_ = true;
        logClockSet_ = false;
        forwarded_ = 0;
        note(events, "logging started");
        break;
    }
    case SIM_CMD_STICK_LOG_STOP:
        logging_ = false;
        note(events, "logging stopped after " + std::to_string(forwarded_) + " telegram(s)");
        break;
    // A code inside the accepted range but not handled here gets no answer.
    default:
        break;
    }
}

void StickModel::relay(const WireFrame& frame, std::vector<WirePlan>& plans, std::vector<LogEntry>& events)
{
    Board* board = nullptr;
    // A linear search; if two boards share an address, the last one in boards_ wins.
    for (Board& b : boards_)
        if (selected_ && b.address == selection_)
            board = &b;
    uint8_t error = 0;
    // An unselected or unknown board leaves record default-constructed, but record is only used in
    // the key check, which needs a found board.
    const DongleRecord record = board ? board->dongle->dongleRecord() : DongleRecord{};
    // Checks run in order, so an unselected stick always reports 0xA0, and a garbled board with a
    // wrong key reports the key error.
    if (!selected_)
        error = STICK_ERROR_NOT_SELECTED;
    else if (!board || !board->inRange)
        error = STICK_ERROR_OUT_OF_RANGE;
    else if (board->radioEncrypted &&
             !std::equal(key_.begin(), key_.end(), dongle_record_key(record)))
        error = STICK_ERROR_WRONG_KEY;
    else if (board->garbled)
        error = STICK_ERROR_WRONG_CRC;
    if (error == 0) {
        // The board handles the frame as if it had arrived on its own wire. An empty result
        // becomes the silent-board error below.
        const std::vector<WirePlan> answers = board->dongle->feed(frame.bytes);
        if (answers.empty()) {
            error = STICK_ERROR_SILENT_BOARD;
        } else {
            note(events, "relayed to " + board_text(board->address));
            for (const WirePlan& plan : answers) {
                Bytes bytes;
                for (const WirePart& part : plan)
                    bytes.insert(bytes.end(), part.bytes.begin(), part.bytes.end());
                // Each plan's parts are joined into one send without the parts' separate timing. A
                // one-byte answer is sent with the flag false, as the selection acknowledgement
                // is.
                send(bytes, bytes.size() > 1, 0, plans, events);
            }
            return;
        }
    }
    note(events, "radio error " + hex_byte(error));
    send(answerFrame(error, Bytes()), true, 0, plans, events);
}

Bytes StickModel::answerFrame(uint8_t code, const Bytes& payload)
{
    // Layout: CI, stick ID (4 bytes, low first), manufacturer (2), version, medium, access number,
    // three zero bytes, manufacturer DIF, code, payload.
    Bytes data = {SIM_CI_LONG_HEADER};
    put_le(data, STICK_ID, 4);
    put_le(data, manufacturer_from_letters("KST"), 2);
    data.push_back(STICK_VERSION_BYTE);
    data.push_back(SIM_DONGLE_MEDIUM);
    // Pre-incremented, so the first answer carries 1. After 255 it wraps to 0, and every stick
    // answer, error frames included, advances it.
    data.push_back(++accessNumber_);
    data.insert(data.end(), {0x00, 0x00, 0x00, SIM_DIF_MANUFACTURER, code});
    data.insert(data.end(), payload.begin(), payload.end());
    return wire_long_frame(SIM_C_RSP_UD, SIM_DONGLE_ADDRESS, data);
}

Bytes StickModel::forwardedTelegram(const OverheardMeter& m, unsigned long n) const
{
    Bytes data = {SIM_CI_LONG_HEADER};
    // Unlike answerFrame, the manufacturer comes before the ID here, the radio order. This
    // function never touches accessNumber_, which is why it can be const.
    put_le(data, m.address.manufacturer, 2);
    put_le(data, m.address.id, 4);
    data.push_back(m.address.version);
    data.push_back(m.address.medium);
    data.insert(data.end(), {0x00, 0x00, 0x00, 0x00, SIM_DIF_MANUFACTURER, SIM_CMD_ANS_LOG_TELEGRAM, m.rssiRaw,
                             m.cField, 0x00});
    // Only the low 16 bits of n are written, so telegram 65536 carries count 0 again.
    put_le(data, static_cast<uint32_t>(n), 2);
    if (m.modeC)
        data.insert(data.end(), {0x54, 0x3D});
    // A volume that grows by one litre a telegram, in BCD.
    uint32_t volume = 12000u + static_cast<uint32_t>(n % 88000u);
    // The volume stays within 12000 to 99999, so five BCD digits always fit. For n = 0 the volume
    // is 12000 and bcd is 0x00012000, stored as 00 20 01 00.
    uint32_t bcd = 0;
    // Eight passes of 4 bits each place the decimal digits lowest first; the upper digits come out
    // 0.
    for (int shift = 0; shift < 32; shift += 4, volume /= 10)
        bcd |= (volume % 10) << shift;
    data.insert(data.end(), {0x0C, 0x13});
    put_le(data, bcd, 4);
    data.insert(data.end(), {0x02, 0xFD, 0x17, 0x00, 0x00});
    return wire_long_frame(SIM_C_RSP_UD, SIM_DONGLE_ADDRESS, data);
}

// ---- boards ----

size_t StickModel::addBoard(const DongleRecord& record)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Board b;
    // Each DongleModel sits on the heap, so references returned by board() stay valid when boards_
    // reallocates as it grows.
    b.dongle.reset(new DongleModel());
    b.dongle->setDongleRecord(record);
    b.address = board_address(record);
    boards_.push_back(std::move(b));
    // The index stays valid because boards are only ever appended, never removed.
    return boards_.size() - 1;
}

size_t StickModel::boardCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return boards_.size();
}

DongleModel& StickModel::board(size_t index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // at() throws std::out_of_range for a bad index. The reference outlives the lock, so calls
    // made through it are not guarded by mutex_.
    return *boards_.at(index).dongle;
}

BoardAddress StickModel::boardAddress(size_t index) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return boards_.at(index).address;
}

void StickModel::setBoardInRange(size_t index, bool inRange)
{
    std::lock_guard<std::mutex> lock(mutex_);
    boards_.at(index).inRange = inRange;
}

void StickModel::setBoardRadioEncrypted(size_t index, bool encrypted)
{
    std::lock_guard<std::mutex> lock(mutex_);
    boards_.at(index).radioEncrypted = encrypted;
}

void StickModel::setBoardGarbled(size_t index, bool garbled)
{
    std::lock_guard<std::mutex> lock(mutex_);
    boards_.at(index).garbled = garbled;
}

// ---- the stick itself ----

void StickModel::setVersionText(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    versionText_ = text;
}

std::string StickModel::versionText() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return versionText_;
}

void StickModel::setLogRate(double perSecond)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Takes effect at the next due call; 0 or a negative rate stops forwarding without clearing
    // logging_.
    logRate_ = perSecond;
}

void StickModel::setOverheardMeters(const std::vector<OverheardMeter>& meters)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty list stops forwarding. forwarded_ keeps counting and picks meters from the new list
    // modulo its size.
    overheard_ = meters;
}

bool StickModel::logging() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return logging_;
}

bool StickModel::hasSelection() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return selected_;
}

BoardAddress StickModel::selection() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return selection_;
}

Bytes StickModel::key() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return key_;
}

unsigned long StickModel::forwarded() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return forwarded_;
}

} // namespace sim

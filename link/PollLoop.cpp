// The 100 ms poll: the only reader of the link. It assembles frames, traces
// them, dispatches them, times out the awaited answer, and on the wired link
// answers like a meter.
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "DongleWireless.h"
#include "LocalTime.h"
#include "Quarnel.h"
#include "frame_layout.h"
#include "mbus.h"
#include "meter_commands.h"


// The meter telegram sent in answer to REQ_UD2.
static const uint8_t meter_telegram[71] = {
    0x68, 0x41, 0x41, 0x68, 0x08, 0x00, 0x72, 0xD0, 0x62, 0xD0, 0x94, 0x2A, 0x62, 0x07, 0x03, 0x01,
    0x52, 0x00, 0x00, 0x0D, 0x78, 0x11, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x46, 0x6D, 0x00, 0x00, 0x03, 0x65, 0x03, 0x00, 0x4C,
    0x13, 0x08, 0x01, 0x00, 0x00, 0x4C, 0x93, 0x3A, 0x17, 0x01, 0x00, 0x00, 0x89, 0x40, 0xFD, 0x1A,
    0x00, 0x01, 0xFD, 0x67, 0x07, 0xB2, 0x16};

// Frames acknowledged with 0xE5 instead of being dispatched.
static const uint8_t pattern_a[11] = {0x68, 0x05, 0x05, 0x68, 0x08, 0x00, 0x72, 0x06, 0x6D, 0xED, 0x16};
static const uint8_t pattern_b[12] = {0x68, 0x06, 0x06, 0x68, 0x53, 0xFE, 0x51, 0x01, 0x7A, 0x00, 0x1D, 0x16};

static const uint8_t ack_byte[1] = {MBUS_ACK};

long Quarnel::onTimer(FXObject*, FXSelector, void*)
{
    bool changed = false;
    if (serialConnected) {
        changed = pollWired();
    } else if (wiredMode == 1 && pendingRequest != PENDING_NONE) {
        reportNotConnected();
        changed = true;
    } else if (dongle_open()) {
        changed = pollStick();
    }
    reportDroppedWrites();
    getApp()->addTimeout(this, ID_TIMER, POLL_PERIOD_MS);
    // Telling FOX that nothing changed spares it the update pass over every
    // widget ten times a second while the tool sits idle.
    return changed ? 1 : 0;
}

void Quarnel::reportDroppedWrites()
{
    if (pollRunDropped == 0)
        return;
    char line[96];
    std::snprintf(line, sizeof(line), "Line busy: %u meter answer(s) not sent\n", pollRunDropped);
    writeToRS232IN(line);
    pollRunDropped = 0;
}

void Quarnel::reportNotConnected()
{
    showCommStatus(COMM_BAR_READY_TEXT);
    errorBox("Serial NOT connected.");
    pendingRequest = PENDING_NONE;
    answerTicks = WIRED_ANSWER_TICKS;
}

static bool frame_held()
{
    return MBUS_parser_state == MBUS_PARSER_SHORT || MBUS_parser_state == MBUS_PARSER_LONG;
}

// Every frame of a read is handled in turn: a telegram right behind an
// acknowledge, or two telegrams from the bus, are not lost. The bytes of a
// frame still incomplete at the end are held for the next read.
void Quarnel::walkFrames(const uint8_t* bytes, long n, FrameReaction react)
{
    if (n <= 0)
        return;
    lastByteAtMs = linkClock();
    noteSendSinceLastRead();
    std::vector<WalkByte> work(static_cast<size_t>(n));
    for (size_t i = 0; i < work.size(); i++)
        work[i] = {bytes[i], BYTE_FRESH, linkBytesRead++};
    resumeHeldFrame();
    const size_t wholeAt = wholeFrameSinceSendAt(bytes, n);
    if (wholeAt == SIZE_MAX) {
        walkBytes(work, react);
        return;
    }
    // The walk runs up to the last byte of the frame read since the send,
    // which is then taken as it stands, unless the walk has already used
    // its first byte in completing the frame held.
    std::vector<WalkByte> before(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(wholeAt));
    std::vector<WalkByte> rest(work.begin() + static_cast<std::ptrdiff_t>(wholeAt), work.end());
    walkBytes(before, react);
    if (sinceSend.open) {
        takeFrameSinceSend(react);
        rest.erase(rest.begin());
    }
    walkBytes(rest, react);
}

// What `n` bytes make, read from the first: the start of a frame (or a
// lone acknowledge) that more bytes may complete, a whole frame with the
// right checksum and stop byte, or neither, whatever follows. Fed one byte
// more at a time, so `n` never passes a frame's end.
enum class FrameSoFar { MAY_BECOME, WHOLE, NEVER };

static FrameSoFar frame_so_far(const uint8_t* b, uint16_t n)
{
    switch (b[0]) {
    case MBUS_ACK:
        return n == 1 ? FrameSoFar::MAY_BECOME : FrameSoFar::NEVER;
    case MBUS_FRAME_SHORT_START:
        if (n < SHORT_FRAME_SIZE)
            return FrameSoFar::MAY_BECOME;
        return b[SHORT_FRAME_STOP] == MBUS_FRAME_STOP &&
                       b[SHORT_FRAME_CHECKSUM] == static_cast<uint8_t>(b[SHORT_FRAME_C] + b[SHORT_FRAME_A])
                   ? FrameSoFar::WHOLE
                   : FrameSoFar::NEVER;
    case MBUS_FRAME_LONG_START: {
        if (n <= FRAME_L)
            return FrameSoFar::MAY_BECOME;
        const uint8_t length = b[FRAME_L];
        if ((n > FRAME_L2 && b[FRAME_L2] != length) || (n > FRAME_START2 && b[FRAME_START2] != MBUS_FRAME_LONG_START))
            return FrameSoFar::NEVER;
        if (n <= FRAME_STOP_AT(length))
            return FrameSoFar::MAY_BECOME;
        return b[FRAME_STOP_AT(length)] == MBUS_FRAME_STOP &&
                       MBUS_check_frame_checksum(b[FRAME_CHECKSUM_AT(length)], b + FRAME_C, length)
                   ? FrameSoFar::WHOLE
                   : FrameSoFar::NEVER;
    }
    default:
        return FrameSoFar::NEVER;
    }
}

// A sender resets the parser and builds its frame where the held frame
// was; the peer's acknowledge or answer follows the send. Only a frame held
// at the send makes the bytes read after it doubtful.
void Quarnel::noteSendSinceLastRead()
{
    if (framesSent == framesSentAtLastRead)
        return;
    framesSentAtLastRead = framesSent;
    sinceSend.open = heldCount > 0;
    sinceSend.from = linkBytesRead;
    sinceSend.count = 0;
}

size_t Quarnel::wholeFrameSinceSendAt(const uint8_t* bytes, long n)
{
    for (long i = 0; sinceSend.open && i < n; i++) {
        sinceSend.bytes[sinceSend.count++] = bytes[i];
        switch (frame_so_far(sinceSend.bytes, sinceSend.count)) {
        case FrameSoFar::WHOLE:
            return static_cast<size_t>(i);
        case FrameSoFar::NEVER:
            sinceSend.open = false;
            break;
        case FrameSoFar::MAY_BECOME:
            break;
        }
    }
    return SIZE_MAX;
}

// Every sender builds its frame in the parser's buffer and resets the
// parser. A frame the peer was sending meanwhile is put back as it was
// received, so that its rest completes it: read as fresh bytes, an 0xE5
// in that rest would be taken for an acknowledge.
void Quarnel::resumeHeldFrame()
{
    MBUS_reset_parser();
    for (uint16_t k = 0; k < heldCount; k++)
        MBUS_parse_byte(held[k].value);
}

void Quarnel::startWalkAfresh()
{
    MBUS_reset_parser();
    heldCount = 0;
    sinceSend.open = false;
}

// The bytes the parser holds from the one after the frame's start: scanned
// again once the frame is given up. None of them is fresh any more, and
// those of a frame the trace shows are not shown again.
static uint8_t origin_read_again(uint8_t origin, bool traced)
{
    if (traced)
        return BYTE_TRACED_AGAIN;
    return origin == BYTE_FRESH ? uint8_t(BYTE_READ_AGAIN) : origin;
}

// `count` bytes of `held` are the frame the parser holds; those from the
// place `until` on are left out.
static void held_after_start(const WalkByte* held, uint16_t count, bool traced, std::vector<WalkByte>& out,
                             uint64_t until = UINT64_MAX)
{
    for (uint16_t k = 1; k < count && held[k].seq < until; k++)
        out.push_back({held[k].value, origin_read_again(held[k].origin, traced), held[k].seq});
}

// The bytes of a held frame that began in an earlier read, from the one
// after its start: they no longer stand in the walk's bytes. None for a
// frame that began in this walk.
std::vector<WalkByte> Quarnel::heldFromEarlierRead(size_t frameStart, bool traced) const
{
    std::vector<WalkByte> bytes;
    if (frameStart == SIZE_MAX)
        held_after_start(held, MBUS_parser_message_pointer, traced, bytes);
    return bytes;
}

// Gives the held frame up: the walk goes on from the byte after its start,
// then the bytes from `next` on that it had not taken. A frame that began
// in this walk still stands in `work`, so the walk only steps back; one from
// an earlier read (`earlier`) is put in front.
void Quarnel::rewalkHeldFrame(std::vector<WalkByte>& work, size_t& i, size_t next, size_t frameStart, bool traced,
                              std::vector<WalkByte> earlier)
{
    if (frameStart != SIZE_MAX) {
        for (size_t k = frameStart + 1; k < next; k++)
            work[k].origin = origin_read_again(work[k].origin, traced);
        i = frameStart + 1;
    } else {
        earlier.insert(earlier.end(), work.begin() + static_cast<std::ptrdiff_t>(next), work.end());
        work.swap(earlier);
        i = 0;
    }
    MBUS_reset_parser();
}

// Once a frame is given up (it broke, its checksum is wrong, or the line fell
// silent inside it), its bytes from the one after its start are scanned
// again: a stray 0x10 or 0x68 (line noise, half a frame) must not take a
// whole frame behind it down with it. Bytes read again yield whole frames
// only: an acknowledge or a frame with a wrong checksum found among them is
// no more than the remains of the frame given up, never the peer's.
void Quarnel::walkBytes(std::vector<WalkByte>& work, FrameReaction react)
{
    // Where in `work` the frame the parser holds began; SIZE_MAX when it
    // began in an earlier read (or none is held).
    size_t frameStart = SIZE_MAX;
    size_t i = 0;
    while (i < work.size()) {
        const WalkByte b = work[i];
        const uint8_t stateBefore = MBUS_parser_state;
        const uint16_t storedBefore = MBUS_parser_message_pointer;
        const MBUS_parse_result result = MBUS_parse_byte(b.value);
        const bool taken = MBUS_parser_message_pointer != storedBefore && MBUS_parser_message_pointer > 0;
        if (taken)
            held[MBUS_parser_message_pointer - 1] = b;

        switch (result) {
        case MBUS_IN_PROGRESS:
            if (stateBefore == MBUS_PARSER_IDLE)
                frameStart = i;
            i++;
            // A long frame's header is whole: the parser takes whatever
            // comes up to its stop byte. When that byte is already here and
            // is no stop byte, the frame breaks there, so it is given up at
            // once rather than taken in byte by byte (a run of 0x68 would
            // otherwise cost a hundred bytes parsed for each of its bytes).
            if (frameStart != SIZE_MAX && MBUS_parser_state == MBUS_PARSER_LONG &&
                MBUS_parser_message_pointer == FRAME_C) {
                const size_t stopAt = frameStart + FRAME_STOP_AT(work[frameStart + FRAME_L].value);
                if (stopAt < work.size() && work[stopAt].value != MBUS_FRAME_STOP) {
                    rewalkHeldFrame(work, i, stopAt, frameStart, false, {});
                    frameStart = SIZE_MAX;
                }
            }
            break;
        case MBUS_NO_FRAME:
            if (stateBefore == MBUS_PARSER_SHORT || stateBefore == MBUS_PARSER_LONG) {
                // A byte that broke the frame without being taken into it
                // is read as what it was.
                const size_t next = taken ? i + 1 : i;
                rewalkHeldFrame(work, i, next, frameStart, false, heldFromEarlierRead(frameStart, false));
            } else {
                MBUS_reset_parser();
                i++;
            }
            frameStart = SIZE_MAX;
            break;
        case MBUS_LONG_FRAME_BAD_CS: {
            // Reported only when it began on a fresh byte.
            const bool report = held[0].origin == BYTE_FRESH;
            // Taken before the reaction, which resets the parser.
            std::vector<WalkByte> earlier = heldFromEarlierRead(frameStart, report);
            if (report)
                (this->*react)(result, &b.value, 1);
            rewalkHeldFrame(work, i, i + 1, frameStart, report, std::move(earlier));
            frameStart = SIZE_MAX;
            break;
        }
        case MBUS_SINGLE_E5:
            if (b.origin == BYTE_FRESH) {
                // Taken now, it is not taken again when the line falls quiet.
                if (sinceSend.open && b.seq == sinceSend.from)
                    sinceSend.open = false;
                (this->*react)(result, &b.value, 1);
            } else {
                MBUS_reset_parser();
            }
            i++;
            break;
        case MBUS_ZERO_BYTE: {
            // A run of idle zero bytes is traced together; zero bytes the
            // trace already shows inside a frame are not shown twice.
            const bool shown = b.origin == BYTE_TRACED_AGAIN;
            std::vector<uint8_t> run;
            while (i < work.size() && work[i].value == 0 && (work[i].origin == BYTE_TRACED_AGAIN) == shown)
                run.push_back(work[i++].value);
            if (!shown)
                (this->*react)(result, run.data(), static_cast<long>(run.size()));
            break;
        }
        default: // a whole frame, wherever it was found
            // One that has taken the first byte read since the send leaves
            // no frame beginning there.
            if (sinceSend.open && held[0].seq <= sinceSend.from && b.seq >= sinceSend.from)
                sinceSend.open = false;
            (this->*react)(result, &b.value, 1);
            frameStart = SIZE_MAX;
            i++;
            break;
        }
    }
    heldCount = frame_held() ? MBUS_parser_message_pointer : 0;
}

void Quarnel::walkUntilNothingHeld(std::vector<WalkByte> work, FrameReaction react)
{
    MBUS_reset_parser();
    walkBytes(work, react);
    while (heldCount > 0) {
        work.clear();
        held_after_start(held, heldCount, false, work);
        MBUS_reset_parser();
        walkBytes(work, react);
    }
}

std::vector<WalkByte> Quarnel::heldToGiveUp(uint16_t count, bool sinceSendToo) const
{
    std::vector<WalkByte> bytes;
    if (count > 0 && (sinceSendToo || held[0].seq < sinceSend.from))
        held_after_start(held, count, false, bytes, sinceSendToo ? UINT64_MAX : sinceSend.from);
    return bytes;
}

// The bytes held from before the send never became a frame with what
// followed; the frame read since is handled as though they had not been
// there. Read again on their own, they yield only what lies within them.
void Quarnel::takeFrameSinceSend(FrameReaction react)
{
    sinceSend.open = false;
    walkUntilNothingHeld(heldToGiveUp(frame_held() ? MBUS_parser_message_pointer : 0, false), react);
    MBUS_reset_parser();
    MBUS_parse_result result = MBUS_NO_FRAME;
    for (uint16_t k = 0; k < sinceSend.count; k++)
        result = MBUS_parse_byte(sinceSend.bytes[k]);
    (this->*react)(result, &sinceSend.bytes[sinceSend.count - 1], 1);
    MBUS_reset_parser();
}

// The line has fallen silent with part of a frame held: the frame will not
// be completed, so it is given up and its bytes are scanned again, until no
// incomplete frame is held. A lone 0xE5 read after a send is then the
// peer's acknowledge, whatever held it: no frame ends in 0xE5, and no peer
// pauses inside a frame for as long as the silence.
bool Quarnel::endHeldFrameOnSilence(FrameReaction react)
{
    if ((heldCount == 0 && !sinceSend.open) || linkClock() - lastByteAtMs < LINE_SILENCE_MS)
        return false;
    // Open with an 0xE5 first, sinceSend holds nothing else.
    const bool loneAck = sinceSend.open && sinceSend.bytes[0] == MBUS_ACK;
    sinceSend.open = false;
    if (heldCount == 0 && !loneAck)
        return false;
    // A sender may have reset the parser since: the walk's own copy of the
    // frame is given up.
    walkUntilNothingHeld(heldToGiveUp(heldCount, !loneAck), react);
    if (loneAck) {
        MBUS_reset_parser();
        const MBUS_parse_result result = MBUS_parse_byte(MBUS_ACK);
        (this->*react)(result, &sinceSend.bytes[0], 1);
        MBUS_reset_parser();
    }
    return true;
}

bool Quarnel::pollWired()
{
    uint8_t buffer[POLL_READ_SIZE];
    long n = serial_read(comHandle, buffer, sizeof(buffer));
    if (n < 0)
        return false;
    if (n == 0) {
        const bool ended = endHeldFrameOnSilence(&Quarnel::reactWired);
        if (pendingRequest == PENDING_NONE)
            return ended;
        countEmptyTick(WIRED_ANSWER_TICKS, 3);
        return true;
    }
    walkFrames(buffer, n, &Quarnel::reactWired);
    return true;
}

// One frame (or lone acknowledge, or run of zero bytes) on the wired link.
// `bytes` are the bytes read that gave the result when no frame was stored.
void Quarnel::reactWired(MBUS_parse_result result, const uint8_t* bytes, long n)
{
    uint16_t count = 0;
    const uint8_t* frame = MBUS_get_raw_frame(&count);
    if (result == MBUS_ZERO_BYTE || result == MBUS_SINGLE_E5)
        writeDataToRS232IN(bytes, static_cast<int>(n));
    else
        writeRxLines(frame, count);

    switch (result) {
    case MBUS_SHORT_FRAME_OK:
        MBUS_reset_parser();
        answerAsMeter(frame[SHORT_FRAME_C]);
        break;
    case MBUS_LONG_FRAME_OK:
        if (updateState == UPDATE_RESTART)
            finishUpdate();
        if (std::memcmp(frame, pattern_a, sizeof(pattern_a)) == 0 ||
            std::memcmp(frame, pattern_b, sizeof(pattern_b)) == 0)
            writeMeterAnswer(ack_byte, 1);
        else
            handleReceivedMBUSmessage();
        MBUS_reset_parser();
        break;
    case MBUS_SINGLE_E5:
        MBUS_reset_parser();
        if (autoTestState != ATST_STATE_OFF) {
            atst_ack_0xe5();
        } else if (updateState == UPDATE_BLOCKS) {
            getApp()->addTimeout(this, ID_SW_UPDATE_TIMER, UPDATE_ACK_DELAY_MS);
        } else if (updateState == UPDATE_RESTART) {
            writeToRS232IN("LONG timeout\n");
            getApp()->addTimeout(this, ID_SW_UPDATE_TIMER, UPDATE_RESTART_WAIT_MS);
        }
        break;
    case MBUS_LONG_FRAME_BAD_CS: {
        const uint8_t length = frame[FRAME_L];
        const uint8_t should = MBUS_calc_checksum(frame + FRAME_C, length);
        if (should != frame[FRAME_CHECKSUM_AT(length)]) {
            char warning[64];
            std::snprintf(warning, sizeof(warning), "WARNING: CHECKSUM FALSE Should be: 0x%x\n", should);
            writeToRS232IN(warning);
        }
        MBUS_reset_parser();
        return;
    }
    default: // a zero byte: nothing to react to, nothing answered
        return;
    }
    pendingRequest = PENDING_NONE;
    showCommStatus(COMM_BAR_DONE_TEXT);
    answerTicks = WIRED_ANSWER_TICKS;
}

// The wired link stands in for a meter: SND_NKE is acknowledged, REQ_UD2
// gets the fixed telegram, whatever the address and whichever way its frame
// count bit stands.
void Quarnel::answerAsMeter(uint8_t control)
{
    if (control == MBUS_C_SND_NKE)
        writeMeterAnswer(ack_byte, 1);
    else if ((control & ~MBUS_C_FCB) == MBUS_C_REQ_UD2)
        writeMeterAnswer(meter_telegram, sizeof(meter_telegram));
}

void Quarnel::finishUpdate()
{
    if (updateStatusField)
        updateStatusField->setText("Update finished!");
    if (updateProgressBar)
        updateProgressBar->setProgress(100);
    writeToRS232IN("UPDATE FINISHED !!!\n");
    updateState = UPDATE_IDLE;
}

bool Quarnel::pollStick()
{
    unsigned waiting = 0;
    unsigned n = 0;
    uint8_t buffer[POLL_READ_SIZE];
    if (stick_get_queue_status(config_handle, &waiting) == STICK_OK && waiting > 0)
        stick_read(config_handle, buffer, waiting < sizeof(buffer) ? waiting : sizeof(buffer), &n);
    if (n > 0) {
        walkFrames(buffer, n, &Quarnel::reactStick);
        return true;
    }
    const bool ended = endHeldFrameOnSilence(&Quarnel::reactStick);
    // A board search never times out: the boards answer as they are found.
    if (pendingRequest == PENDING_NONE || pendingRequest == PENDING_BOARD_SEARCH)
        return ended;
    countEmptyTick(WIRELESS_ANSWER_TICKS, 39);
    return true;
}

// One frame (or lone acknowledge, or run of zero bytes) from the radio stick.
void Quarnel::reactStick(MBUS_parse_result result, const uint8_t* bytes, long n)
{
    uint16_t count = 0;
    const uint8_t* frame = MBUS_get_raw_frame(&count);
    if (result == MBUS_ZERO_BYTE) {
        writeDataToRS232IN(bytes, static_cast<int>(n));
        return;
    }
    if (result == MBUS_LONG_FRAME_BAD_CS) {
        // No answer and no telegram: traced, and the wait goes on until a
        // good answer ends it or it times out.
        writeRxLines(frame, count);
        MBUS_reset_parser();
        return;
    }
    if (serviceMode && loggingActive && count >= FORWARDED_MIN_COUNT &&
        frame[FORWARDED_DIF] == MBUS_DIF_MANUFACTURER && frame[FORWARDED_CODE] == CMD_ANS_LOG_TELEGRAM) {
        // An overheard telegram: its own line, and the awaited answer still awaited.
        logForwardedTelegram(frame, count);
        MBUS_reset_parser();
        return;
    }
    if (result == MBUS_SINGLE_E5)
        writeDataToRS232IN(bytes, static_cast<int>(n));
    else
        writeRxLines(frame, count);
    // Cleared before the dispatch, so a request the dispatch sends is timed.
    if (pendingRequest != PENDING_BOARD_SEARCH)
        pendingRequest = PENDING_NONE;
    answerTicks = WIRELESS_ANSWER_TICKS;

    switch (result) {
    case MBUS_LONG_FRAME_OK:
        if (handleReceivedMBUSmessage() == 0)
            showCommStatus(COMM_BAR_TIMEOUT_TEXT);
        else if (pendingRequest != PENDING_BOARD_SEARCH)
            showCommStatus(COMM_BAR_DONE_TEXT);
        break;
    default: // a short frame or a lone acknowledge
        showCommStatus(COMM_BAR_DONE_TEXT);
        break;
    }
    MBUS_reset_parser();
}

// An empty run while an answer is awaited: a dot every five runs, then
// the time-out. `baseDots` is the dot count the first step starts from.
void Quarnel::countEmptyTick(uint8_t fullTicks, int baseDots)
{
    if (pendingRequest == PENDING_NONE)
        return;
    const uint8_t t = answerTicks;
    answerTicks = static_cast<uint8_t>(t - 1);
    if (t == 0) {
        showCommStatus(COMM_BAR_TIMEOUT_TEXT);
        pendingRequest = PENDING_NONE;
        answerTicks = fullTicks;
    } else if ((t - 1) % 5 == 0) {
        char text[64] = COMM_BAR_WAIT_TEXT;
        const int dots = baseDots - (t - 1) / 5;
        for (int i = 0; i < dots && std::strlen(text) + 1 < sizeof(text); i++)
            std::strcat(text, ".");
        showCommStatus(text);
    }
}

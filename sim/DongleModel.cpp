/*
 * Simulates the Dongle on the wire. onFrame first lets the firmware-update path take a frame.
 * Frames for another address go to the simulated bus meters. Frames for the Dongle become a
 * Request: a short frame is keyed by its C field, and a long SND_UD by the command code after
 * optional mode-4 decryption. The Request is routed through the static routes_ table to a handler
 * that returns an Answer. emit turns that Answer into an ACK byte or an answer frame, encrypted
 * when the Dongle record's option asks. sendPaced delays each reply by the line time of request
 * plus reply. The Dongle record, meter slots, heard meters, radio numbers and version text are
 * shared by the handlers and by the accessors that take mutex_.
 */
#include "DongleModel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "SimCodes.h"
#include "crc16.h"

namespace sim {

// Short-frame C fields for the routing table; REQ_UD2 is routed both with and without the frame
// count bit, so either toggle state is answered.
#define SIM_C_SND_NKE 0x40
#define SIM_C_REQ_UD2 0x5B
#define SIM_FCB 0x20

// Frame byte numbers of a request and of an answer.
#define REQ_C 4
#define REQ_A 5
#define REQ_CI 6
#define REQ_CFG_LOW 9
#define REQ_CFG_HIGH 10
// Byte 9 is the encrypted length and byte 10 the mode; the Dongle request itself (0x0F, code,
// parameters) begins at byte 11.
#define REQ_BODY 11 // 0x0F, code, parameters (the encrypted part starts here)

// Long form of a meter answer: r74 = 0, text at r75, date at r100; the short
// form cuts the record at r57 for the text and has the date at r81.
#define METER_LONG_TEXT 75
#define METER_LONG_DATE 100
#define METER_SHORT_TEXT 57
#define METER_SHORT_DATE 81
#define METER_DATE_SIZE 5

// Short entries are keyed by C field and long ones by command code; route takes the first match.
// Carrier on and off share one handler, which tells them apart by the code.
const DongleModel::Route DongleModel::routes_[] = {
    {true, SIM_C_SND_NKE, &DongleModel::onSndNke},
    {true, SIM_C_REQ_UD2, &DongleModel::onStatistics},
    {true, SIM_C_REQ_UD2 | SIM_FCB, &DongleModel::onStatistics},
    {false, SIM_CMD_GET_DONGLE, &DongleModel::onGetDongle},
    {false, SIM_CMD_SET_DONGLE, &DongleModel::onSetDongle},
    {false, SIM_CMD_GET_METER, &DongleModel::onGetMeter},
    {false, SIM_CMD_SET_METER, &DongleModel::onSetMeter},
    {false, SIM_CMD_READ_EEPROM, &DongleModel::onReadEeprom},
    {false, SIM_CMD_CARRIER_ON, &DongleModel::onCarrier},
    {false, SIM_CMD_CARRIER_OFF, &DongleModel::onCarrier},
    {false, SIM_CMD_GET_RADIO_SN, &DongleModel::onGetRadioNumbers},
    {false, SIM_CMD_SET_RADIO_SN, &DongleModel::onSetRadioNumbers},
    {false, SIM_CMD_DONGLE_SW, &DongleModel::onDongleVersion},
    {false, SIM_CMD_SET_DONGLE_SN, &DongleModel::onSetDongleNumbers},
};

// Sixteen mark bytes in a written key field mean "keep the stored key", so onSetDongle and
// onSetMeter copy the old key over them.
static bool key_is_unchanged(const uint8_t* key)
{
    return std::all_of(key, key + 16, [](uint8_t b) { return b == SIM_KEY_MARK; });
}

// Default clock_ for the firmware path, in milliseconds of the monotonic steady clock, so changes
// of the host's wall clock do not disturb flash timing.
static int64_t steady_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

DongleModel::DongleModel(uint32_t seed)
    : SimDevice(seed), dongle_(SimDefaults::dongle()), meters_(SimDefaults::meters()), heard_(SimDefaults::heard()),
      versionText_(SimDefaults::versionText()), clock_(steady_ms)
{
    for (size_t k = 0; k < radioNumbers_.size(); k++) {
        char numbers[SIM_SERIAL_NUMBERS_SIZE + 1];
        // Each radio starts with readable numbers: for k = 3 the 16 bytes are "HWRADIO3SNRADIO3".
        // The buffer's extra byte only holds snprintf's terminating NUL, which is not copied.
        std::snprintf(numbers, sizeof numbers, "HWRADIO%uSNRADIO%u", static_cast<unsigned>(k),
                      static_cast<unsigned>(k));
        std::copy(numbers, numbers + SIM_SERIAL_NUMBERS_SIZE, radioNumbers_[k].begin());
    }
}

// ---- the wire ----

void DongleModel::dropPartialFrame()
{
    // Called after a pause on the line; a frame still half received is discarded and logged, while
    // a complete wait state leaves nothing to log.
    logged([this](std::vector<LogEntry>& events) {
        if (!framer_.partial())
            return;
        framer_.reset();
        note(events, "incomplete frame dropped after a pause (" + std::to_string(framer_.takeSkipped()) +
                         " byte(s))");
    });
}

bool DongleModel::decodeLong(const Bytes& f, Request* request, std::string* why) const
{
    // L counts from C (byte 4) up to the checksum, so the checksum sits at L + 4. With L = 9 it is
    // at 13, and bytes 11 and 12 hold 0x0F and the code.
    const size_t l = f[1];
    const size_t dataEnd = l + 4; // index of the checksum
    // The FCB is masked off so both toggle states of SND_UD are taken.
    if ((f[REQ_C] & ~SIM_FCB) != SIM_C_SND_UD) {
        *why = "C field " + hex_byte(f[REQ_C]) + " is no SND_UD";
        return false;
    }
    if (f[REQ_A] != SIM_DONGLE_ADDRESS) {
        *why = "address " + hex_byte(f[REQ_A]) + " is not the Dongle's";
        return false;
    }
    // dataEnd of at least 13 guarantees the body holds 0x0F and a code, so body[0] and body[1]
    // below are always inside it.
    if (f[REQ_CI] != SIM_CI_SHORT_HEADER || dataEnd < REQ_BODY + 2) {
        *why = "no Dongle request (CI " + hex_byte(f[REQ_CI]) + ", L " + std::to_string(l) + ")";
        return false;
    }

    Bytes body;
    const uint8_t n = f[REQ_CFG_LOW];
    const uint8_t mode = f[REQ_CFG_HIGH];
    if (mode == 0 && n == 0) {
        // Plain: everything from byte 11 up to the checksum is the body.
        body.assign(f.begin() + REQ_BODY, f.begin() + static_cast<std::ptrdiff_t>(dataEnd));
        request->encrypted = false;
    } else if (mode == SIM_MODE_4) {
        // Mode 4 needs a nonzero multiple of 16 bytes that fits before the checksum. For n = 32,
        // 11 + 32 = 43 must not pass dataEnd; any bytes after the encrypted block are ignored.
        if (n == 0 || n % 16 != 0 || static_cast<size_t>(REQ_BODY + n) > dataEnd) {
            *why = "mode 4 with " + std::to_string(n) + " encrypted bytes does not fit the frame";
            return false;
        }
        body.assign(f.begin() + REQ_BODY, f.begin() + REQ_BODY + n);
        wire_cbc_decrypt(dongle_record_key(dongle_), body.data(), body.size());
        request->encrypted = true;
    } else {
        *why = "configuration word " + hex_byte(n) + " " + hex_byte(mode) + " is neither plain nor mode 4";
        return false;
    }
    // The only test that decryption used the right key is the 0x0F marker in the first byte.
    if (body[0] != SIM_DIF_MANUFACTURER) {
        *why = request->encrypted ? "does not decrypt under the Dongle's key" : "no 0x0F before the code";
        return false;
    }
    request->shortFrame = false;
    request->control = f[REQ_C];
    request->address = f[REQ_A];
    request->code = body[1];
    request->params.assign(body.begin() + 2, body.end());
    return true;
}

DongleModel::Handler DongleModel::route(const Request& request) const
{
    const uint8_t key = request.shortFrame ? request.control : request.code;
    for (const Route& r : routes_)
        if (r.shortFrame == request.shortFrame && r.key == key)
            return r.handler;
    return nullptr;
}

void DongleModel::onFrame(const WireFrame& frame, std::vector<WirePlan>& plans, std::vector<LogEntry>& events)
{
    // The firmware path goes first so that while it is silent (flashing, or gone after it) neither
    // the Dongle nor any bus meter answers.
    if (takeFirmware(frame, plans, events))
        return;

    // A short frame is 10 C A checksum 16, so A is byte 2; in a long frame A follows 68 L L 68 C
    // at byte 5.
    const uint8_t address = frame.bytes[frame.kind == WireFrame::SHORT ? 2 : 5];
    if (address != SIM_DONGLE_ADDRESS) {
        onMeterFrame(frame, plans, events);
        return;
    }

    Request request{};
    if (frame.kind == WireFrame::SHORT) {
        request.shortFrame = true;
        request.control = frame.bytes[1];
        request.address = frame.bytes[2];
    } else {
        std::string why;
        if (!decodeLong(frame.bytes, &request, &why)) {
            note(events, "ignored: " + why);
            return;
        }
    }

    const Handler handler = route(request);
    if (!handler) {
        note(events, request.shortFrame ? "no answer to C field " + hex_byte(request.control)
                                        : "no answer to command code " + hex_byte(request.code));
        return;
    }
    // The handler runs as a member function pointer; the request's size is passed on so the reply
    // can be paced against the whole exchange.
    emit((this->*handler)(request), frame.bytes.size(), plans, events);
}

void DongleModel::emit(const Answer& answer, size_t requestSize, std::vector<WirePlan>& plans,
                       std::vector<LogEntry>& events)
{
    // The note is logged even when there is nothing to send, so a refused request still leaves its
    // reason in the log.
    if (!answer.note.empty())
        note(events, answer.note);
    if (answer.kind == Answer::NONE)
        return;

    const bool isFrame = answer.kind == Answer::FRAME;
    sendPaced(isFrame ? answerFrame(answer.code, answer.payload) : Bytes{SIM_ACK}, isFrame, false, requestSize,
              plans, events);
}

void DongleModel::sendPaced(const Bytes& bytes, bool isFrame, bool meterAck, size_t requestSize,
                            std::vector<WirePlan>& plans, std::vector<LogEntry>& events)
{
    int pauseMs = 0;
    if (lineBaud_ > 0) {
        // Each byte counts 11 bits on the line, over request and reply together. With a 5-byte
        // request and a 1-byte ACK at 2400 baud that is 66 bits, and 66 × 1000 / 2400 + 0.5 rounds
        // to a 28 ms pause. A baud of 0 or less sends at once.
        const double bits = 11.0 * static_cast<double>(requestSize + bytes.size());
        pauseMs = static_cast<int>(bits * 1000.0 / lineBaud_ + 0.5);
    }
    send(bytes, isFrame, pauseMs, plans, events, meterAck);
}

int64_t DongleModel::meterNow() const
{
    // Meters get seconds from meterClock_ when a test set one, otherwise monotonic host seconds,
    // so their clocks, update periods and key delays can be stepped by hand.
    if (meterClock_)
        return meterClock_();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Every meter the frame is for answers, each through the faults: a selection
// at 0xFD or 0xFF reaches them all, anything else the meters at its address.
void DongleModel::onMeterFrame(const WireFrame& frame, std::vector<WirePlan>& plans, std::vector<LogEntry>& events)
{
    const bool isShort = frame.kind == WireFrame::SHORT;
    const uint8_t address = frame.bytes[isShort ? 2 : 5];
    // A selection is a long frame with at least C, A and CI (L ≥ 3), CI 0x52, sent to 0xFD or
    // 0xFF. It is offered to every meter, and each BusMeter decides whether its secondary address
    // matches.
    const bool selection = !isShort && frame.bytes[1] >= 3 && frame.bytes[6] == 0x52 &&
                           (address == SIM_MBUS_SELECTED_ADDRESS || address == SIM_MBUS_BROADCAST);
    const int64_t now = meterNow();
    bool reached = false;
    for (BusMeter& meter : busMeters_) {
        if (!selection && !meter.answersAt(address))
            continue;
        reached = true;
        const std::string name = meter.name();
        const BusMeter::Reply reply =
            isShort ? meter.onShortFrame(frame.bytes[1], address, now) : meter.onLongFrame(frame.bytes, now);
        for (const std::string& text : reply.notes)
            note(events, name + ": " + text);
        // Each meter's reply is sent separately, in bus order, each paced against the request's
        // size; a meter ACK is marked as such for the sender.
        if (reply.kind == BusMeter::Reply::FRAME)
            sendPaced(reply.frame, true, false, frame.bytes.size(), plans, events);
        else if (reply.kind == BusMeter::Reply::ACK)
            sendPaced(Bytes{SIM_ACK}, false, true, frame.bytes.size(), plans, events);
    }
    // For a selection this fires only when no meter is on the bus at all, since every meter counts
    // as reached.
    if (!reached)
        note(events, "no device at address " + hex_byte(address));
}

Bytes DongleModel::answerFrame(uint8_t code, const Bytes& payload)
{
    // The body is 0x0F, the answer code and the payload. With encryption it is padded with filler
    // to a multiple of 16: a 5-byte payload gives 7 bytes padded to 16, and cfgLow then reads 16.
    Bytes body = {SIM_DIF_MANUFACTURER, code};
    body.insert(body.end(), payload.begin(), payload.end());
    uint8_t cfgLow = 0;
    uint8_t cfgHigh = 0;
    if (dongle_[SIM_DR_OPTIONS] & SIM_DONGLE_OPT_ENCRYPTION) {
        while (body.size() % 16 != 0)
            body.push_back(SIM_IDLE_FILLER);
        wire_cbc_encrypt(dongle_record_key(dongle_), body.data(), body.size());
        cfgLow = static_cast<uint8_t>(body.size());
        cfgHigh = SIM_MODE_4;
    }
    Bytes data = {SIM_CI_LONG_HEADER};
    data.insert(data.end(), &dongle_[SIM_DR_ID], &dongle_[SIM_DR_ID] + 4);
    data.insert(data.end(), &dongle_[SIM_DR_MANUFACTURER], &dongle_[SIM_DR_MANUFACTURER] + 2);
    data.push_back(dongle_[SIM_DR_VERSION]);
    data.push_back(SIM_DONGLE_MEDIUM);
    // Pre-increment: the first answer carries access number 1, and after 255 the uint8_t wraps to
    // 0.
    data.push_back(++accessNumber_);
    data.push_back(0x00); // status
    data.push_back(cfgLow);
    data.push_back(cfgHigh);
    data.insert(data.end(), body.begin(), body.end());
    return wire_long_frame(SIM_C_RSP_UD, SIM_DONGLE_ADDRESS, data);
}

// With keys hidden, a key shows as 14 mark bytes and then its CRC-16, low byte first, so two keys
// can be told apart without being revealed; otherwise the 16 bytes are shown as stored.
Bytes DongleModel::shownKey(const uint8_t* key) const
{
    if (!hideKeys_)
        return Bytes(key, key + 16);
    Bytes shown(14, SIM_KEY_MARK);
    const uint16_t crc = crc16_doCRC_unrolled(key, 16);
    shown.push_back(static_cast<uint8_t>(crc & 0xFF));
    shown.push_back(static_cast<uint8_t>(crc >> 8));
    return shown;
}

std::array<uint8_t, 6> DongleModel::boardDateTime() const
{
    BoardDateTime t = boardTime_;
    // With systemClock_ the board time is the host's local time at each call; otherwise the fixed
    // boardTime_ set by setBoardDateTime.
    if (systemClock_) {
        const time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        t = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
    }
    // Type I: the year since 2000 is spread over the top bits of day and month.
    const int years = std::max(0, std::min(t.year - 2000, 127));
    return {static_cast<uint8_t>(t.second & 0x3F),
            static_cast<uint8_t>(t.minute & 0x3F),
            static_cast<uint8_t>(t.hour & 0x1F),
            static_cast<uint8_t>((t.day & 0x1F) | ((years & 0x07) << 5)),
            static_cast<uint8_t>((t.month & 0x0F) | ((years >> 3) << 4)),
            0};
}

// ---- handlers ----

DongleModel::Answer DongleModel::onSndNke(const Request&)
{
    Answer a;
    a.kind = Answer::ACK;
    return a;
}

DongleModel::Answer DongleModel::onStatistics(const Request& request)
{
    Answer a;
    // Only a REQ_UD2 at the Dongle's own address gets statistics; other addresses are noted
    // without an answer.
    if (request.address != SIM_DONGLE_ADDRESS) {
        a.note = "REQ_UD2 to " + hex_byte(request.address) + " is not for the Dongle";
        return a;
    }
    a.kind = Answer::FRAME;
    a.code = SIM_CMD_ANS_STATS;
    // The answer always has SIM_STATS_ROWS rows: heard meters beyond them are left out, and rows
    // without a meter stay all zero.
    a.payload.assign(SIM_STATS_ROWS * SIM_STATS_ROW_SIZE, 0);
    for (size_t k = 0; k < heard_.size() && k < SIM_STATS_ROWS; k++) {
        const auto row = stats_row(heard_[k]);
        std::copy(row.begin(), row.end(), a.payload.begin() + static_cast<std::ptrdiff_t>(k * SIM_STATS_ROW_SIZE));
    }
    return a;
}

DongleModel::Answer DongleModel::onGetDongle(const Request&)
{
    Answer a;
    a.kind = Answer::FRAME;
    a.code = SIM_CMD_ANS_DONGLE;
    // The record goes up to the key unchanged; the key itself is replaced by its shown form, which
    // is 16 bytes either way.
    a.payload.assign(dongle_.begin(), dongle_.begin() + SIM_DR_KEY);
    const Bytes key = shownKey(dongle_record_key(dongle_));
    a.payload.insert(a.payload.end(), key.begin(), key.end());
    return a;
}

DongleModel::Answer DongleModel::onSetDongle(const Request& request)
{
    Answer a;
    // Bytes beyond one record are ignored. The new options byte decides whether answer frames from
    // now on are encrypted; the ACK to this request is a single plain byte either way.
    if (request.params.size() < SIM_DONGLE_RECORD_SIZE) {
        a.note = "Dongle record too short (" + std::to_string(request.params.size()) + " bytes)";
        return a;
    }
    DongleRecord incoming;
    std::copy(request.params.begin(), request.params.begin() + SIM_DONGLE_RECORD_SIZE, incoming.begin());
    if (key_is_unchanged(&incoming[SIM_DR_KEY]))
        std::copy(dongle_.begin() + SIM_DR_KEY, dongle_.end(), incoming.begin() + SIM_DR_KEY);
    dongle_ = incoming;
    a.kind = Answer::ACK;
    a.note = "Dongle record stored, options " + hex_byte(dongle_[SIM_DR_OPTIONS]);
    return a;
}

DongleModel::Answer DongleModel::onGetMeter(const Request& request)
{
    Answer a;
    // The first parameter is the slot; a missing or out-of-range slot gets a note and no answer.
    if (request.params.empty() || request.params[0] >= SIM_METER_SLOTS) {
        a.note = request.params.empty() ? "meter request without slot"
                                        : "no meter slot " + std::to_string(request.params[0]);
        return a;
    }
    const uint8_t slot = request.params[0];
    MeterRecord r = meters_[slot];
    const Bytes iek = shownKey(&r[SIM_MR_IEK]);
    const Bytes key = shownKey(&r[SIM_MR_KEY]);
    std::copy(iek.begin(), iek.end(), r.begin() + SIM_MR_IEK);
    std::copy(key.begin(), key.end(), r.begin() + SIM_MR_KEY);

    const size_t textAt = shortMeterAnswer_ ? METER_SHORT_TEXT : METER_LONG_TEXT;
    const size_t dateAt = shortMeterAnswer_ ? METER_SHORT_DATE : METER_LONG_DATE;
    // The answer is zeroed first, so any gap between the cut record and the text stays 0. It is
    // long enough for the five date bytes at dateAt: 105 bytes in the long form, 86 in the short.
    Bytes answer(dateAt + METER_DATE_SIZE, 0);
    std::copy(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(std::min(textAt, r.size())), answer.begin());
    std::copy(versionText_.begin(), versionText_.end(), answer.begin() + static_cast<std::ptrdiff_t>(textAt));
    const auto when = boardDateTime();
    std::copy(when.begin(), when.begin() + METER_DATE_SIZE, answer.begin() + static_cast<std::ptrdiff_t>(dateAt));

    a.kind = Answer::FRAME;
    a.code = SIM_CMD_ANS_METER;
    a.payload.push_back(slot);
    a.payload.insert(a.payload.end(), answer.begin(), answer.end());
    return a;
}

DongleModel::Answer DongleModel::onSetMeter(const Request& request)
{
    Answer a;
    // The slot byte comes first and a whole record must follow; extra bytes are ignored.
    if (request.params.size() < 1 + SIM_METER_RECORD_SIZE) {
        a.note = "meter record too short (" + std::to_string(request.params.size()) + " bytes after the code)";
        return a;
    }
    const uint8_t slot = request.params[0];
    if (slot >= SIM_METER_SLOTS) {
        a.note = "no meter slot " + std::to_string(slot);
        return a;
    }
    MeterRecord incoming;
    std::copy(request.params.begin() + 1, request.params.begin() + 1 + SIM_METER_RECORD_SIZE, incoming.begin());
    // IEK and key are checked on their own, so a write can replace one and keep the other.
    for (size_t at : {static_cast<size_t>(SIM_MR_IEK), static_cast<size_t>(SIM_MR_KEY)})
        if (key_is_unchanged(&incoming[at]))
            std::copy(meters_[slot].begin() + static_cast<std::ptrdiff_t>(at),
                      meters_[slot].begin() + static_cast<std::ptrdiff_t>(at + 16),
                      incoming.begin() + static_cast<std::ptrdiff_t>(at));
    meters_[slot] = incoming;
    a.kind = Answer::ACK;
    a.note = "meter slot " + std::to_string(slot) + " stored";
    return a;
}

Bytes DongleModel::eepromImage() const
{
    Bytes image(SIM_EEPROM_SIZE);
    // Unwritten cells show their own address: an even address holds its high byte and an odd one
    // its low byte, so 0x0122 reads 0x01 and 0x0123 reads 0x23.
    for (size_t a = 0; a < image.size(); a++)
        image[a] = static_cast<uint8_t>(a % 2 ? a & 0xFF : a >> 8);
    // The image is built on every call from the live records, with keys in their shown form, so a
    // hidden key never appears in a read.
    DongleRecord d = dongle_;
    const Bytes dongleKey = shownKey(dongle_record_key(dongle_));
    std::copy(dongleKey.begin(), dongleKey.end(), d.begin() + SIM_DR_KEY);
    std::copy(d.begin(), d.end(), image.begin() + SIM_EEPROM_DONGLE_AT);
    for (size_t slot = 0; slot < SIM_METER_SLOTS; slot++) {
        MeterRecord r = meters_[slot];
        for (size_t at : {static_cast<size_t>(SIM_MR_IEK), static_cast<size_t>(SIM_MR_KEY)}) {
            const Bytes shown = shownKey(&meters_[slot][at]);
            std::copy(shown.begin(), shown.end(), r.begin() + static_cast<std::ptrdiff_t>(at));
        }
        std::copy(r.begin(), r.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(SIM_EEPROM_METER_AT + slot * SIM_EEPROM_PAGE_SIZE));
    }
    return image;
}

// Any start address is served; a block that runs past the end wraps to 0.
DongleModel::Answer DongleModel::onReadEeprom(const Request& request)
{
    Answer a;
    if (request.params.size() < 2) {
        a.note = "EEPROM read without address";
        return a;
    }
    // The start is little-endian. It is echoed in the answer as received, and every byte index is
    // taken modulo the EEPROM size.
    const size_t start = request.params[0] | (request.params[1] << 8);
    const Bytes image = eepromImage();
    a.kind = Answer::FRAME;
    a.code = SIM_CMD_ANS_EEPROM;
    a.payload = {request.params[0], request.params[1]};
    for (size_t i = 0; i < SIM_EEPROM_PAGE_SIZE; i++)
        a.payload.push_back(image[(start + i) % SIM_EEPROM_SIZE]);
    char text[48];
    std::snprintf(text, sizeof text, "EEPROM page at 0x%04zX", start);
    a.note = text;
    return a;
}

// ---- firmware update ----

#define SIM_CI_DATA_SEND 0x51
// Bytes 7 and 8 are 0x0F and the Dongle software code; the message runs from byte 9 up to, but not
// including, the checksum and stop byte.
#define FW_MESSAGE_AT 9 // the sub-command, after CI, 0x0F and 0x11

// Firmware messages come as SND_UD to the Dongle with CI 0x51 and 0x0F 0x11,
// without the short header of the other requests; they are never encrypted.
bool DongleModel::takeFirmware(const WireFrame& frame, std::vector<WirePlan>& plans, std::vector<LogEntry>& events)
{
    // Without a clock_ the firmware path sees time 0; silent is asked on every frame, so its timed
    // phases advance as frames arrive.
    const int64_t now = clock_ ? clock_() : 0;
    std::vector<std::string> notes;
    const bool silent = firmware_.silent(now, &notes);
    for (const std::string& text : notes)
        note(events, text);
    if (silent) {
        note(events, firmware_.phase() == SimFirmware::Phase::GONE ? "gone after flashing: no answer"
                                                                     : "flashing: no answer");
        return true;
    }
    const Bytes& f = frame.bytes;
    // Anything not shaped like a plain firmware message returns false, so onFrame goes on to its
    // normal decoding.
    if (frame.kind != WireFrame::LONG || f.size() < FW_MESSAGE_AT + 2 || f[REQ_C] != SIM_C_SND_UD ||
        f[REQ_A] != SIM_DONGLE_ADDRESS || f[REQ_CI] != SIM_CI_DATA_SEND || f[7] != SIM_DIF_MANUFACTURER ||
        f[8] != SIM_CMD_DONGLE_SW)
        return false;
    const Bytes message(f.begin() + FW_MESSAGE_AT, f.end() - 2);
    const SimFirmware::Outcome outcome = firmware_.take(message, now);
    for (const std::string& text : outcome.notes)
        note(events, text);
    Answer a;
    // An outcome without ack leaves the Answer at NONE, so the frame is consumed with no reply.
    if (outcome.ack)
        a.kind = Answer::ACK;
    emit(a, f.size(), plans, events);
    return true;
}

void DongleModel::setFlashMs(int ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    firmware_.setFlashMs(ms);
}

void DongleModel::setFirmwareFaults(const FirmwareFaults& faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    firmware_.setFaults(faults);
}

Bytes DongleModel::firmwareImage() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return firmware_.image();
}

bool DongleModel::firmwareCheckedOut() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return firmware_.checkedOut();
}

SimFirmware::Phase DongleModel::firmwarePhase() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return firmware_.phase();
}

int DongleModel::firmwareFlashCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return firmware_.flashCount();
}

// Replaces the millisecond clock the firmware path reads, so tests can step flashing time by hand.
void DongleModel::setClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(mutex_);
    clock_ = std::move(clock);
}

// The baud used only to compute reply pauses in sendPaced; 0 sends replies at once.
void DongleModel::setLineBaud(int baud)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lineBaud_ = baud;
}

DongleModel::Answer DongleModel::onCarrier(const Request& request)
{
    Answer a;
    carrierOn_ = request.code == SIM_CMD_CARRIER_ON;
    a.kind = Answer::ACK;
    a.note = carrierOn_ ? "carrier on" : "carrier off";
    return a;
}

// The radio of a slot (its number first, in every encrypted request) or,
// in a plain request without it, the Dongle's own. -1 when neither fits.
static int radio_of(const Bytes& params, bool encrypted, size_t numbersSize)
{
    // For a read numbersSize is 0: a plain request without parameters means the Dongle's own
    // radio, and one with a single byte means that slot. Encrypted requests always name a slot and
    // may carry filler after it. For a write with 16 number bytes, plain 16 means direct, and
    // plain 17 or encrypted 17 and more means a slot.
    if (!encrypted && params.size() == numbersSize)
        return SIM_RADIO_DIRECT;
    if ((encrypted && params.size() >= 1 + numbersSize) || (!encrypted && params.size() == 1 + numbersSize))
        return params[0] < SIM_METER_SLOTS ? params[0] : -1;
    return -1;
}

DongleModel::Answer DongleModel::onGetRadioNumbers(const Request& request)
{
    Answer a;
    const int radio = radio_of(request.params, request.encrypted, 0);
    if (radio < 0) {
        a.note = "radio numbers: no such radio";
        return a;
    }
    a.kind = Answer::FRAME;
    // The answer reuses the request's code and echoes the slot before the numbers; for the
    // Dongle's own radio there is no slot byte.
    a.code = SIM_CMD_GET_RADIO_SN;
    if (radio != SIM_RADIO_DIRECT)
        a.payload.push_back(static_cast<uint8_t>(radio));
    a.payload.insert(a.payload.end(), radioNumbers_[radio].begin(), radioNumbers_[radio].end());
    return a;
}

DongleModel::Answer DongleModel::onSetRadioNumbers(const Request& request)
{
    Answer a;
    const int radio = radio_of(request.params, request.encrypted, SIM_SERIAL_NUMBERS_SIZE);
    if (radio < 0) {
        a.note = "radio numbers: no such radio, or not 16 bytes of numbers";
        return a;
    }
    const auto from = request.params.begin() + (radio == SIM_RADIO_DIRECT ? 0 : 1);
    std::copy(from, from + SIM_SERIAL_NUMBERS_SIZE, radioNumbers_[radio].begin());
    a.kind = Answer::ACK;
    a.note = "radio " + std::string(radio == SIM_RADIO_DIRECT ? "of the Dongle" : std::to_string(radio)) +
             " numbers stored";
    return a;
}

DongleModel::Answer DongleModel::onDongleVersion(const Request& request)
{
    Answer a;
    // Firmware messages share this code. Only a request whose parameters are all filler, or that
    // has none, counts as a version query; anything else is noted and not answered.
    if (!std::all_of(request.params.begin(), request.params.end(), [](uint8_t b) { return b == SIM_IDLE_FILLER; })) {
        a.note = "firmware message not taken here";
        return a;
    }
    a.kind = Answer::FRAME;
    a.code = SIM_CMD_ANS_DONGLE_VER;
    a.payload.assign(versionText_.begin(), versionText_.end());
    a.payload.resize(SIM_VERSION_TEXT_SIZE, 0);
    return a;
}

DongleModel::Answer DongleModel::onSetDongleNumbers(const Request& request)
{
    Answer a;
    if (request.params.size() < SIM_SERIAL_NUMBERS_SIZE) {
        a.note = "Dongle numbers: not 16 bytes";
        return a;
    }
    // Hardware number and serial number are the version text's last 16 characters.
    versionText_.resize(SIM_VERSION_TEXT_SIZE, '\0');
    std::copy(request.params.begin(), request.params.begin() + SIM_SERIAL_NUMBERS_SIZE,
              versionText_.begin() + (SIM_VERSION_TEXT_SIZE - SIM_SERIAL_NUMBERS_SIZE));
    a.kind = Answer::ACK;
    a.note = "Dongle numbers stored";
    return a;
}

// ---- meters on the bus ----

bool DongleModel::addMeter(const BusMeterSetup& setup)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Primary addresses above 250 and addresses a meter already answers at are refused. The meter
    // joins at meterNow, so its update periods count from this call.
    if (setup.primaryAddress > SIM_MBUS_LAST_PRIMARY)
        return false;
    for (const BusMeter& m : busMeters_)
        if (m.answersAt(setup.primaryAddress))
            return false;
    busMeters_.emplace_back(setup, meterNow());
    return true;
}

size_t DongleModel::meterCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return busMeters_.size();
}

BusMeterState DongleModel::busMeter(size_t index) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return busMeters_.at(index).state(meterNow());
}

int DongleModel::pressMeterKeys()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = meterNow();
    int opened = 0;
    for (BusMeter& m : busMeters_)
        opened += m.pressKey(now) ? 1 : 0;
    return opened;
}

// Set this before addMeter: a meter's joining time is taken from the same clock as all later
// frames.
void DongleModel::setMeterClock(std::function<int64_t()> clock)
{
    std::lock_guard<std::mutex> lock(mutex_);
    meterClock_ = std::move(clock);
}

bool DongleModel::carrierOn() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return carrierOn_;
}

Bytes DongleModel::radioNumbers(int which) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto& n = radioNumbers_.at(static_cast<size_t>(which));
    return Bytes(n.begin(), n.end());
}

std::string DongleModel::versionText() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return versionText_;
}

// ---- state ----

DongleRecord DongleModel::dongleRecord() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dongle_;
}

void DongleModel::setDongleRecord(const DongleRecord& record)
{
    std::lock_guard<std::mutex> lock(mutex_);
    dongle_ = record;
}

MeterRecord DongleModel::meterRecord(int slot) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return meters_.at(static_cast<size_t>(slot));
}

void DongleModel::setMeterRecord(int slot, const MeterRecord& record)
{
    std::lock_guard<std::mutex> lock(mutex_);
    meters_.at(static_cast<size_t>(slot)) = record;
}

std::vector<HeardMeter> DongleModel::heardMeters() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
}

Bytes DongleModel::eeprom() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return eepromImage();
}

void DongleModel::setHeardMeters(const std::vector<HeardMeter>& meters)
{
    std::lock_guard<std::mutex> lock(mutex_);
    heard_ = meters;
}

void DongleModel::setHideKeys(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hideKeys_ = on;
}

bool DongleModel::hideKeys() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return hideKeys_;
}

void DongleModel::setShortMeterAnswer(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    shortMeterAnswer_ = on;
}

bool DongleModel::shortMeterAnswer() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return shortMeterAnswer_;
}

void DongleModel::setVersionText(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Texts longer than the fixed size are cut; shorter ones are kept as they are and padded only
    // where a handler needs the full size.
    versionText_ = text.substr(0, SIM_VERSION_TEXT_SIZE);
}

void DongleModel::setBoardDateTime(const BoardDateTime& when)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Fixing a board time switches the host clock off; useSystemClock switches it back on and
    // leaves boardTime_ as it was for later use.
    boardTime_ = when;
    systemClock_ = false;
}

void DongleModel::useSystemClock()
{
    std::lock_guard<std::mutex> lock(mutex_);
    systemClock_ = true;
}

} // namespace sim

// The request envelope to the Dongle and the radio stick: one builder for
// every sender, plain or in encryption mode 4.
#include <cstring>

#include "MeterRecord.h"
#include "Quarnel.h"
#include "frame_layout.h"
#include "mbus.h"


bool Quarnel::chk_board_selected()
{
    if (wiredMode || boardSelected)
        return true;
    errorBox("Please Select board.");
    return false;
}

// Mode 4 only on the wired link, and only when the Dongle's option byte
// says so; a text without two hex digits counts as option byte 0.
bool Quarnel::dongleRequestEncrypted() const
{
    return wiredMode && (record_option_byte(dongleOptionsHex->getText().text()) & DONGLE_OPT_ENCRYPTION_MBUS);
}

uint8_t* Quarnel::buildDongleRequest(uint8_t code, const uint8_t* params, uint8_t paramCount,
                                     uint8_t encryptedLength, uint16_t* frameLength)
{
    uint8_t data[REQUEST_HEADER_SIZE + 2 + 255] = {CI_SHORT_HEADER, 0x00, 0x00, 0x00, 0x00};
    const bool encrypted = encryptedLength != 0 && dongleRequestEncrypted();
    const unsigned body = 2u + paramCount; // 0x0F, code, parameters
    *frameLength = 0;
    // An encrypted length that is no whole number of blocks would leave a
    // plain tail, one past 253 data bytes would wrap L: such a request is a
    // sender's mistake and is refused whether or not it would be encrypted.
    if (encryptedLength % 16 != 0 || REQUEST_HEADER_SIZE + encryptedLength > 253)
        return nullptr;
    if (REQUEST_HEADER_SIZE + body > 253 || (encrypted && body > encryptedLength))
        return nullptr;

    data[REQUEST_HEADER_SIZE] = MBUS_DIF_MANUFACTURER;
    data[REQUEST_HEADER_SIZE + 1] = code;
    if (paramCount)
        std::memcpy(data + REQUEST_HEADER_SIZE + 2, params, paramCount);
    uint8_t length = static_cast<uint8_t>(REQUEST_HEADER_SIZE + body);

    if (encrypted) {
        data[REQUEST_ENC_COUNT] = encryptedLength;
        data[REQUEST_ENC_MODE] = ENCRYPTION_MODE_4;
        std::memset(data + REQUEST_HEADER_SIZE + body, MBUS_IDLE_FILLER, encryptedLength - body);
        length = static_cast<uint8_t>(REQUEST_HEADER_SIZE + encryptedLength);
        WriteEncryptDataToDisp(data, length, DONGLE_MBUS_ADDRESS);
        encrypt(dongleAesKey->getText().text(), data + REQUEST_HEADER_SIZE, encryptedLength);
    }
    MBUS_create_long_frame(DONGLE_MBUS_ADDRESS, MBUS_C_SND_UD, data, length);
    uint8_t* frame = MBUS_get_raw_frame(frameLength);
    MBUS_reset_parser();
    return frame;
}

void Quarnel::sendDongleRequest(uint8_t code, const uint8_t* params, uint8_t paramCount, uint8_t encryptedLength,
                                uint8_t pending)
{
    uint16_t length = 0;
    uint8_t* frame = buildDongleRequest(code, params, paramCount, encryptedLength, &length);
    if (!frame)
        return;
    COMwrite(frame, length);
    if (pending != PENDING_NONE)
        pendingRequest = pending;
}

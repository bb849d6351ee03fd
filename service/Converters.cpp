// The "Convert" page: AES-128-CBC, CRC-16 and the M-Bus checksum over the
// hex bytes a technician pastes from the trace. Nothing goes to a device.
#include "Converters.h"

#include <cctype>
#include <cstdio>

#include "Quarnel.h"
#include "crc16.h"
#include "mbus.h"

namespace {

void remove_all(std::string& text, const char* what)
{
    const std::string needle(what);
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (size_t at; (at = text.find(needle, from)) != std::string::npos; from = at + needle.size())
        out.append(text, from, at - from);
    out.append(text, from, std::string::npos);
    text.swap(out);
}

} // namespace

std::string converter_clean(const std::string& text)
{
    std::string cleaned = text;
    remove_all(cleaned, "\n");
    remove_all(cleaned, "\r");
    remove_all(cleaned, "0x");
    remove_all(cleaned, " ");
    return cleaned;
}

bool converter_key_text(const char* text)
{
    for (int i = 0; i < CONVERTER_KEY_DIGITS; i++)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

std::string converter_hex_lines(const uint8_t* bytes, unsigned n)
{
    std::string out;
    char group[4];
    for (unsigned i = 0; i < n; i++) {
        std::snprintf(group, sizeof group, "%02X ", bytes[i]);
        out += group;
        if ((i + 1) % CONVERTER_LINE_BYTES == 0)
            out += '\n';
    }
    return out;
}

bool Quarnel::converterInput(unsigned limit, uint8_t* bytes, unsigned* n)
{
    const std::string cleaned = converter_clean(convInputText->getText().text());
    const size_t count = cleaned.size() / 2;
    if (count > limit) {
        errorBox("Input too long: %zu bytes, at most %u bytes can be converted.", count, limit);
        return false;
    }
    *n = static_cast<unsigned>(convertStringToHex(cleaned.c_str(), bytes, count));
    return true;
}

// A key or IV shorter than its 16 bytes would be filled up unseen, and the
// result would look as right as any other.
bool Quarnel::converterKeyAndIv()
{
    if (!converter_key_text(convKeyField->getText().text())) {
        errorBox("Key for AES converting: 32 hex digits needed.");
        return false;
    }
    if (!converter_key_text(convIvField->getText().text())) {
        errorBox("IV (initialization vector): 32 hex digits needed.");
        return false;
    }
    return true;
}

long Quarnel::converterAes(bool encrypting)
{
    uint8_t bytes[CONVERTER_MAX_BYTES];
    unsigned n = 0;
    if (!converterInput(CONVERTER_AES_LIMIT, bytes, &n))
        return 1;
    if (n % 16 != 0) {
        writeToRS232IN("WARNING: Not Divisible with 16 !\n");
        return 1;
    }
    if (!converterKeyAndIv())
        return 1;
    // Both wrappers load the IV from its field, so no press continues the
    // chain an earlier one (or a Dongle request) left behind.
    const FXString key = convKeyField->getText();
    const FXString iv = convIvField->getText();
    if (encrypting)
        encrypt_with_IV(key.text(), iv.text(), bytes, static_cast<uint8_t>(n));
    else
        decrypt_with_IV(key.text(), iv.text(), bytes, n);
    convOutputText->setText(converter_hex_lines(bytes, n).c_str());
    return 1;
}

long Quarnel::onCmdAes128Decrypt(FXObject*, FXSelector, void*)
{
    return converterAes(false);
}

long Quarnel::onCmdAes128Encrypt(FXObject*, FXSelector, void*)
{
    return converterAes(true);
}

// The CRC and the checksum: one value over the cleaned input, in hex.
long Quarnel::converterSum(const char* format, unsigned (*sum)(const uint8_t*, uint8_t))
{
    uint8_t bytes[CONVERTER_MAX_BYTES];
    unsigned n = 0;
    if (!converterInput(CONVERTER_SUM_LIMIT, bytes, &n))
        return 1;
    FXString out;
    out.format(format, sum(bytes, static_cast<uint8_t>(n)));
    convOutputText->setText(out);
    return 1;
}

long Quarnel::onCmdCrc16Cnv(FXObject*, FXSelector, void*)
{
    return converterSum("0x%04X", [](const uint8_t* b, uint8_t n) -> unsigned { return crc16_doCRC_unrolled(b, n); });
}

long Quarnel::onCmdChkSum(FXObject*, FXSelector, void*)
{
    return converterSum("0x%02X", [](const uint8_t* b, uint8_t n) -> unsigned { return MBUS_calc_checksum(b, n); });
}

// Field helpers that depend on the window's state: the radio stick's
// version decides the RSSI formula, the Trace page holds the ID filter.
#include <cstring>

#include "Quarnel.h"
#include "frame_layout.h"

int Quarnel::convert_RSSI(uint8_t raw) const
{
    if (std::strstr(usbVersionText, "2."))
        return raw / 2 - 124;
    return static_cast<int8_t>(raw) / 2 - 74;
}

bool Quarnel::log_filtered(const uint8_t* id) const
{
    const FXString filter = logFilterField ? logFilterField->getText() : FXString("FFFFFFFF");
    return id_passes_filter(filter.text(), id);
}

void Quarnel::logForwardedTelegram(const uint8_t* frame, uint16_t count)
{
    if (!log_filtered(frame + FORWARDED_ID))
        return;
    char line[FORWARDED_LINE_SIZE];
    format_forwarded_telegram(frame, count, convert_RSSI(frame[FORWARDED_RSSI]), line, sizeof(line));
    writeToRS232IN(line);
}

// The WIRELESS application: the radio stick link, the switch between the two
// applications, the stick's own commands and the board list.
#include "DongleWireless.h"
#include "LocalTime.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "MeterRecord.h"
#include "Quarnel.h"

// The stick handle that open_Dongle fills and close_Dongle clears; it is null whenever no stick is
// open, and close_Dongle checks that before closing.
StickHandle config_handle = nullptr;
// Moves from DONGLE_NONE to DONGLE_FOUND in find_Dongle, then to DONGLE_OPEN in open_Dongle, and
// back to DONGLE_NONE in close_Dongle; open_Dongle refuses any status but DONGLE_FOUND.
int dongleStatus = DONGLE_NONE;
// The serial number of the chosen stick, which open_Dongle opens by; find_Dongle terminates it
// even when the listed serial fills all STICK_SERIAL_SIZE bytes.
char dongleSerialString[STICK_SERIAL_SIZE] = {};

#define BOARD_ADDRESS_SIZE 8
#define BOARD_TEXT_SIZE 20 // "%02x%02x-%02x%02x%02x%02x-%02x-%02x" and its NUL
#define STICK_KEY_SIZE 16
// "USB-Stick Ver " takes 14 characters; with these 16, the newline and the NUL that makes 32.
#define STICK_VERSION_SHOWN 16 // what "USB-Stick Ver %s\n" leaves of the text in 32 characters

// ---- the stick link ----

int find_Dongle()
{
    // When listing fails or finds no device, dongleStatus is left as it was.
    unsigned count = 0;
    if (stick_create_device_info_list(&count) == STICK_OK && count > 0) {
        std::vector<StickDeviceInfo> nodes(count);
        if (stick_get_device_info_list(nodes.data(), &count) == STICK_OK) {
            const StickDeviceInfo* candidate = nullptr;
            // The loop does not stop at the first match, so with two matching sticks the one
            // listed later is kept.
            for (unsigned i = 0; i < count; i++)
                if (std::strncmp(nodes[i].serialNumber, STICK_SERIAL_PREFIX, 2) == 0)
                    candidate = &nodes[i];
            if (candidate) {
                dongleStatus = DONGLE_FOUND;
                std::memcpy(dongleSerialString, candidate->serialNumber, STICK_SERIAL_SIZE);
                dongleSerialString[STICK_SERIAL_SIZE - 1] = '\0';
            }
        }
    }
    // The result reads dongleStatus, so a stick found by an earlier call still gives 1, and a
    // stick already open gives 0.
    return dongleStatus == DONGLE_FOUND ? 1 : 0;
}

long long (*stick_open_clock)() = monotonic_ms;

// Each step is tried up to STICK_OPEN_ATTEMPTS times in a row, again only
// while the open's time (from `start`) lasts.
template <typename Step>
static bool try_step(long long start, Step step)
{
    // Attempt 0 always runs; attempts 1 to 3 run only while less than STICK_OPEN_TIME_LIMIT_MS has
    // passed since `start`.
    for (int attempt = 0; attempt < STICK_OPEN_ATTEMPTS; attempt++) {
        if (attempt > 0 && stick_open_clock() - start >= STICK_OPEN_TIME_LIMIT_MS)
            return false;
        if (step() == STICK_OK)
            return true;
    }
    return false;
}

int open_Dongle()
{
    if (dongleStatus != DONGLE_FOUND)
        return 0;
    // One start time is shared by all three steps, so the limit bounds the whole open, not each
    // step.
    const long long start = stick_open_clock();
    // A failed open leaves the status at DONGLE_FOUND, so a later call can try again without
    // searching.
    if (!try_step(start, [] { return stick_open_by_serial(dongleSerialString, &config_handle); }))
        return 0;
    if (!try_step(start, [] { return stick_set_baud_rate(config_handle, STICK_BAUD_RATE); }) ||
        !try_step(start, [] {
            return stick_set_data_characteristics(config_handle, STICK_BITS_8, STICK_STOP_BITS_1,
                                                  STICK_PARITY_EVEN);
        })) {
        // The handle is released and the status drops to DONGLE_NONE, so the next open needs
        // find_Dongle first.
        close_Dongle();
        return 0;
    }
    dongleStatus = DONGLE_OPEN;
    return 1;
}

void close_Dongle()
{
    if (config_handle)
        stick_close(config_handle);
    config_handle = nullptr;
    dongleStatus = DONGLE_NONE;
}

// ---- the application switch ----

long Quarnel::onCmdSelWireless(FXObject*, FXSelector, void*)
{
    // The second argument is false, so checking the radios sends no message back to these
    // handlers.
    wiredRadio->setCheck(false, false);
    wirelessRadio->setCheck(true, false);
    wiredMode = 0;
    wirelessGroup->enable();
    boardList->enable();
    boardField->enable();
    if (serviceMode) {
        logFilterField->enable();
        logFilterLabel->enable();
    }
    onCmdDisconnect(nullptr, 0, nullptr);
    wiredGroup->disable();
    comPortList->disable();
    baudRateList->disable();
    showCommStatus(COMM_BAR_READY_TEXT);
    if (txCmdsTab)
        txCmdsTab->disable();
    if (autoTestTab)
        autoTestTab->disable();

    // Both failure paths fall back to the wired application. Its close_Dongle returns the status
    // to DONGLE_NONE.
    if (!find_Dongle()) {
        showConnStatus("USB stick not found.");
        writeToRS232IN("USB stick NOT Found\n");
        showNotFoundError();
        onCmdSelWired(nullptr, 0, nullptr);
        return 1;
    }
    if (!open_Dongle()) {
        showConnStatus("USB stick did not open.");
        writeToRS232IN("USB stick did not open\n");
        showNotOpenError();
        onCmdSelWired(nullptr, 0, nullptr);
        return 1;
    }
    showConnStatus("USB stick is open.");
    writeToRS232IN("USB stick is open, OK\n");
    // The tick budget that countEmptyTick counts down while the stick's answer is awaited.
    answerTicks = WIRELESS_ANSWER_TICKS;
    // The answer goes to handleUSBVersion. That fills usbVersionText, which stickRefusesLogging
    // and convert_RSSI read.
    getUSBVersion();
    return 1;
}

long Quarnel::onCmdSelWired(FXObject*, FXSelector, void*)
{
    wiredRadio->setCheck(true, false);
    wirelessRadio->setCheck(false, false);
    wirelessGroup->disable();
    boardList->disable();
    boardField->disable();
    if (serviceMode) {
        logFilterField->disable();
        logFilterLabel->disable();
        // A log stop is sent only in service mode; the reset below covers every case.
        if (loggingActive)
            onCmdLogStop(nullptr, 0, nullptr);
    }
    // With the stick closed nothing forwards telegrams any more; a stop the
    // stick's version refused must not leave the wired trace silent.
    loggingActive = 0;
    boardField->setText("");
    boardList->clearItems();
    boardSelected = 0;
    if (txCmdsTab)
        txCmdsTab->enable();
    if (autoTestTab)
        autoTestTab->enable();
    wiredMode = 1;
    wiredGroup->enable();
    comPortList->enable();
    baudRateList->enable();
    showConnStatus("Serial not connected.");
    // The select with eight zero bytes is sent before close_Dongle, while the stick may still be
    // open. With an encrypted length of 0 it always goes plain.
    const uint8_t none[BOARD_ADDRESS_SIZE] = {};
    sendDongleRequest(CMD_STICK_SELECT, none, sizeof none, 0, PENDING_NONE);
    close_Dongle();
    // Whatever was asked of the stick (a board search never ends by itself)
    // can no longer be answered: the wired link must not report it as a
    // request sent without a port.
    pendingRequest = PENDING_NONE;
    showCommStatus(COMM_BAR_READY_TEXT);
    answerTicks = WIRED_ANSWER_TICKS;
    return 1;
}

// Logo at the left; headline, a groove, the message and OK at the right.
void Quarnel::showStickDialog(const char* title, const char* headline, const char* message)
{
    // The dialog lives on the stack. The widgets made with new are its children and belong to it.
    FXDialogBox dialog(this, title, DECOR_TITLE | DECOR_BORDER, 0, 0, 0, 0, 10, 10, 0, 0, 0, 0);
    FXHorizontalFrame* row = new FXHorizontalFrame(&dialog, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0);
    new FXLabel(row, "", bigIcon, FRAME_GROOVE | LAYOUT_CENTER_Y);
    FXVerticalFrame* column =
        new FXVerticalFrame(row, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 10, 10, 10, 10, 0, 0);
    new FXLabel(column, headline, nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X);
    new FXHorizontalSeparator(column, SEPARATOR_GROOVE | LAYOUT_FILL_X);
    new FXLabel(column, message, nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X | LAYOUT_FILL_Y);
    FXButton* ok = new FXButton(column, "&OK", nullptr, &dialog, FXDialogBox::ID_ACCEPT,
                                BUTTON_INITIAL | BUTTON_DEFAULT | FRAME_RAISED | FRAME_THICK | LAYOUT_CENTER_X,
                                0, 0, 0, 0, 32, 32, 2, 2);
    dialog.create();
    ok->setFocus();
    // Runs a modal loop until the OK button sends ID_ACCEPT.
    dialog.execute(PLACEMENT_CURSOR);
}

void Quarnel::showNotFoundError()
{
    // snprintf cuts the text at 255 characters if the web address is long.
    char message[256];
    std::snprintf(message, sizeof(message),
                  "\nA Config USB stick is needed to operate.\n\nVisit %s\n\nFor more information about "
                  "obtaining a Config USB stick.",
                  QUARNEL_WEB_ADDRESS);
    showStickDialog("Config USB stick not found", "Config USB stick not found!", message);
}

void Quarnel::showNotOpenError()
{
    showStickDialog("Unable to open config USB stick", "No communication with the config USB stick",
                    "\nTry unplugging and replugging the config USB stick and rerun this program.");
}

void Quarnel::showNoBoardError()
{
    showStickDialog("No boards in range found", "No board to configure found in range",
                    "\nTry moving closer to the meter you want to configure\nand press 'find boards' in "
                    "range\non the 'Main' tab and 'select board'.");
}

// ---- the stick's commands ----

void Quarnel::getUSBVersion()
{
    writeToRS232IN("Get USB Version\n");
    sendDongleRequest(CMD_STICK_VERSION, nullptr, 0, 0, PENDING_STICK_VERSION);
}

long Quarnel::onCmdFind(FXObject*, FXSelector, void*)
{
    if (wiredMode)
        return 1;
    writeToRS232IN("Search for Dongles\n");
    // PENDING_NONE is passed and the search is marked pending afterwards. pollStick never times
    // out PENDING_BOARD_SEARCH, so answers keep arriving until something else clears it.
    sendDongleRequest(CMD_STICK_SEARCH, nullptr, 0, 0, PENDING_NONE);
    showCommStatus(COMM_BAR_SEARCH_TEXT);
    pendingRequest = PENDING_BOARD_SEARCH;
    return 1;
}

// A hex digit pair of the board text; a position past its end reads as 0.
static uint8_t board_text_byte(const FXString& text, int at)
{
    // Bytes missing at the end of a short text are padded with '0'. For the text "ab", position 1
    // reads the pair "b0".
    const char pair[3] = {at < text.length() ? text[at] : '0', at + 1 < text.length() ? text[at + 1] : '0', '\0'};
    uint8_t value = 0;
    convertStringToHex(pair, &value, 1);
    return value;
}

long Quarnel::onCmdSelect(FXObject*, FXSelector, void*)
{
    if (wiredMode)
        return 1;
    if (boardList->getNumItems() == 0) {
        showNoBoardError();
        return 1;
    }
    // With no current item, getCurrentItem gives a negative index, so the first board is used.
    const FXint current = boardList->getCurrentItem();
    const FXString text = boardList->getItemText(current < 0 ? 0 : current);
    boardField->setText(text);
    // Text positions of the bytes 0 to 7 of the board address.
    static const int positions[BOARD_ADDRESS_SIZE] = {2, 0, 11, 9, 7, 5, 14, 17};
    uint8_t address[BOARD_ADDRESS_SIZE];
    for (int i = 0; i < BOARD_ADDRESS_SIZE; i++)
        address[i] = board_text_byte(text, positions[i]);
    sendDongleRequest(CMD_STICK_SELECT, address, sizeof address, 0, PENDING_BOARD_SELECT);
    // The board counts as selected as soon as the request is sent, without waiting for an answer;
    // chk_board_selected reads this.
    boardSelected = 1;
    return 1;
}

long Quarnel::onCmdClear(FXObject*, FXSelector, void*)
{
    // Only the local list is cleared; nothing is sent to the stick.
    boardList->clearItems();
    boardSelected = 0;
    return 1;
}

long Quarnel::onCmdSendAEStoUSB(FXObject*, FXSelector, void*)
{
    if (wiredMode)
        return 1;
    writeToRS232IN("Sending AES to USB-stick\n");
    // A key the Dongle did not reveal (masked, or only its CRC) sends zeros;
    // digits a short text does not cover are zeros too.
    uint8_t key[STICK_KEY_SIZE] = {};
    const FXString text = dongleAesKey->getText();
    if (!record_key_hidden(text.text(), HIDDEN_KEY_MARK_AES)) {
        // The array is one longer than the digits strncpy copies and starts zeroed, so it is
        // always terminated.
        char digits[2 * STICK_KEY_SIZE + 1] = {};
        std::strncpy(digits, text.text(), 2 * STICK_KEY_SIZE);
        convertStringToHex(digits, key, sizeof key);
    }
    sendDongleRequest(CMD_STICK_SET_AES, key, sizeof key, 0, PENDING_NONE);
    return 1;
}

// Sticks before 1.3 cannot forward telegrams.
bool Quarnel::stickRefusesLogging()
{
    // A match anywhere in the text is enough. A text containing neither "1.1" nor "1.2" lets
    // logging go ahead.
    if (!std::strstr(usbVersionText, "1.1") && !std::strstr(usbVersionText, "1.2"))
        return false;
    writeToRS232IN("USB stick must be upgraded to v 1.3 or higher\n");
    return true;
}

long Quarnel::onCmdLogStart(FXObject*, FXSelector, void*)
{
    if (stickRefusesLogging())
        return 1;
    // The message appears only on the first start, but the start request is sent again each time.
    if (!loggingActive)
        writeToRS232IN("Start logging meter to other messages\n");
    // Set before the request goes out; reactStick needs this flag and serviceMode to route
    // forwarded telegrams.
    loggingActive = 1;
    sendDongleRequest(CMD_STICK_LOG_START, nullptr, 0, 0, PENDING_NONE);
    return 1;
}

long Quarnel::onCmdLogStop(FXObject*, FXSelector, void*)
{
    if (stickRefusesLogging())
        return 1;
    writeToRS232IN("Stop logging\n");
    loggingActive = 0;
    sendDongleRequest(CMD_STICK_LOG_STOP, nullptr, 0, 0, PENDING_NONE);
    return 1;
}

// ---- the stick's answers ----

void Quarnel::handleScan(const uint8_t* payload, unsigned held)
{
    // An answer too short for an address names no board.
    if (held < BOARD_ADDRESS_SIZE)
        return;
    // Eight pairs of hex digits plus three dashes make 19 characters, plus the NUL, which fills
    // all 20 bytes.
    char text[BOARD_TEXT_SIZE];
    // The bytes are printed in a swapped order. For a payload of 01 02 03 04 05 06 07 08 the text
    // is "0201-06050403-07-08".
    std::snprintf(text, sizeof(text), "%02x%02x-%02x%02x%02x%02x-%02x-%02x", payload[1], payload[0], payload[5],
                  payload[4], payload[3], payload[2], payload[6], payload[7]);
    // Searching from -1 with wrap covers the whole list, so a board that answers twice is listed
    // only once.
    if (boardList->findItem(text, -1, SEARCH_FORWARD | SEARCH_WRAP) < 0)
        boardList->appendItem(text);
}

void Quarnel::handleUSBVersion(const uint8_t* payload, unsigned held)
{
    unsigned length = 0;
    // Counting stops at a NUL, at the end of the bytes held, or after 16 bytes. A payload of "1.3"
    // followed by a NUL gives "USB-Stick Ver 1.3\n".
    while (length < held && length < STICK_VERSION_SHOWN && payload[length] != 0)
        length++;
    // The precision limits the read to `length` bytes, so the payload need not be NUL-terminated.
    std::snprintf(usbVersionText, sizeof(usbVersionText), "USB-Stick Ver %.*s\n", static_cast<int>(length),
                  reinterpret_cast<const char*>(payload));
    writeToRS232IN(usbVersionText);
}

// Loading a new firmware image into the Dongle over the wired link. The
// image goes out as a start message, blocks of 192 bytes and a finalize
// message with its CRC; each waits for the Dongle's acknowledge, which the
// poll loop turns into the next tick of the update timer. After the finalize
// the Dongle flashes and restarts, and is polled until it answers again.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Quarnel.h"
#include "Update.h"
#include "crc16.h"
#include "mbus.h"
#include "meter_commands.h"

// The progress bar's full scale; advanceUpdateProgress never lets the bar pass it, so the steps
// below only add up until it is reached.
#define UPDATE_PROGRESS_TOTAL 100

// Image bytes already sent, which is the offset of the next block, and the
// image's CRC-16/MODBUS; both set by the first tick of an update.
static uint32_t bdone = 0;
// Kept after the image is freed at the finalize, since the finalize message carries it as its
// 16-bit value.
static uint16_t crc = 0;

// FX_PRINTF(2, 3) lets the compiler check the arguments against fmt, counting the window pointer
// as argument 1.
static void trace_format(Quarnel* w, const char* fmt, ...) FX_PRINTF(2, 3);
static void trace_format(Quarnel* w, const char* fmt, ...)
{
    // A message longer than 511 characters is cut off by vsnprintf but still ends in a zero byte.
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    w->writeToRS232IN(text);
}

// ---- the image file ----

bool get_filename(FXWindow* owner, char* name)
{
    // Emptied first because upgrade passes this buffer to refuseImage even when the dialog is
    // cancelled, which then prints an empty name.
    name[0] = '\0';
    FXFileDialog dialog(owner, "Open");
    dialog.setPatternList("Binary Files (*.bin)\nAll Files (*)");
    dialog.setCurrentPattern(0);
    dialog.setSelectMode(SELECTFILE_EXISTING);
    if (!dialog.execute())
        return false;
    const FXString path = dialog.getFilename();
    // A path of FW_NAME_SIZE characters or more would leave no room for the zero byte that the
    // memcpy below copies with its + 1.
    if (path.empty() || path.length() >= FW_NAME_SIZE)
        return false;
    std::memcpy(name, path.text(), static_cast<size_t>(path.length()) + 1);
    return true;
}

// ---- the dialog ----

FXDialogBox* Quarnel::buildUpdateDialog()
{
    // Built anew on each open and deleted after it closes, so the bar, status field and button
    // pointers stored below are valid only while it exists.
    FXDialogBox* dialog = new FXDialogBox(this, "Upgrade Dongle software", DECOR_TITLE | DECOR_BORDER, 0, 0, 0, 0,
                                          10, 10, 0, 0, 0, 0);
    FXVerticalFrame* frame =
        new FXVerticalFrame(dialog, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 10, 10, 10, 10, 0, 0);
    new FXLabel(frame, "Upgrade software", nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X, 0, 0, 0, 0, 2, 2, 2, 2);
    updateProgressBar = new FXProgressBar(frame, nullptr, 0,
                                          PROGRESSBAR_PERCENTAGE | FRAME_SUNKEN | FRAME_THICK | LAYOUT_FILL_X, 0, 0,
                                          0, 0, 2, 150, 10, 2);
    updateProgressBar->setTotal(UPDATE_PROGRESS_TOTAL);
    updateProgressBar->setProgress(0);
    updateStatusField = new FXTextField(frame, 50, nullptr, 0, JUSTIFY_LEFT, 0, 0, 0, 0, 2, 2, 2, 2);
    updateStatusField->disable();
    updateStatusField->setText("Do not stop the upgrade, when started!");
    new FXLabel(frame, " ", nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X, 0, 0, 0, 0, 2, 2, 2, 2);
    FXMatrix* buttons =
        new FXMatrix(frame, 2, MATRIX_BY_COLUMNS | FRAME_GROOVE, 0, 0, 0, 0, 10, 10, 10, 10, 4, 4);
    const FXuint style = BUTTON_DEFAULT | BUTTON_INITIAL | FRAME_RAISED | FRAME_THICK | LAYOUT_CENTER_X |
                         LAYOUT_CENTER_Y | JUSTIFY_CENTER_X | JUSTIFY_CENTER_Y;
    // UPGRADE sends ID_UPGRADE to this window; CLOSE sends ID_ACCEPT to the dialog, which ends its
    // modal run.
    upgradeButton = new FXButton(buttons, "&UPGRADE", nullptr, this, ID_UPGRADE, style, 0, 0, 0, 0, 32, 32, 2, 2);
    new FXButton(buttons, "&CLOSE", nullptr, dialog, FXDialogBox::ID_ACCEPT, style, 0, 0, 0, 0, 32, 32, 2, 2);
    return dialog;
}

long Quarnel::onCmdUpgGetFile(FXObject*, FXSelector, void*)
{
    FXDialogBox* dialog = buildUpdateDialog();
    dialog->create();
    upgradeButton->setFocus();
    // Returns only when the dialog closes; the whole update, tick by tick, runs inside this modal
    // loop.
    dialog->execute(PLACEMENT_CURSOR);
    // However the dialog was closed, a running update ends here.
    endUpdate();
    delete dialog;
    return 1;
}

void Quarnel::endUpdate()
{
    // Removing the timeout before the dialog is deleted keeps a later tick from touching freed
    // widgets; with the pointers nulled, the progress and status helpers do nothing.
    getApp()->removeTimeout(this, ID_SW_UPDATE_TIMER);
    updateState = UPDATE_IDLE;
    updateImage.reset();
    updateBytesLeft = 0;
    updateProgressBar = nullptr;
    updateStatusField = nullptr;
    upgradeButton = nullptr;
}

// ---- loading ----

void Quarnel::refuseImage(const char* name, ImageRead result, uint64_t size)
{
    // The name can take up to FW_NAME_SIZE - 1 characters; the 160 spare bytes hold the fixed
    // wording and the size, and snprintf truncates anything longer.
    char text[FW_NAME_SIZE + 160];
    if (result == ImageRead::UNREADABLE)
        std::snprintf(text, sizeof(text), "Load of file failed.\n%s", name);
    else
        std::snprintf(text, sizeof(text), "Image of %llu bytes refused: %s\nAn image holds 1 to %d bytes.",
                      static_cast<unsigned long long>(size), name, FW_IMAGE_MAX);
    // The trace keeps each message on its own line.
    const size_t length = std::strlen(text);
    // Adds a line feed only when the text lacks one: with an empty name, "Load of file failed.\n"
    // already ends in one and gets nothing.
    trace_format(this, "%s%s", text, length > 0 && text[length - 1] == '\n' ? "" : "\n");
    FXMessageBox::warning(this, MBOX_OK, "Error", "%s", text);
}

long Quarnel::upgrade(FXObject*, FXSelector, void*)
{
    // Checked before the file dialog, so no file is chosen for a port that cannot take it.
    if (!serialConnected) {
        errorBox("Serial NOT connected.\nPlease select COM port.");
        return 1;
    }
    // The dialog's owner is this window itself, so no search for it by
    // title is needed.
    char name[FW_NAME_SIZE];
    if (!get_filename(this, name)) {
        refuseImage(name, ImageRead::UNREADABLE, 0);
        return 1;
    }
    UpdateImageFile image = read_update_image(name);
    if (image.result != ImageRead::OK) {
        refuseImage(name, image.result, image.size);
        return 1;
    }
    trace_format(this, "Update with filename: %s\n", name);
    updateBytesLeft = static_cast<uint32_t>(image.size);
    updateImage = std::move(image.bytes);
    // The first tick comes from the event loop after this handler returns, so setting the state on
    // the next line still precedes it.
    getApp()->addTimeout(this, ID_SW_UPDATE_TIMER, 1);
    updateState = UPDATE_START;
    return 1;
}

// ---- sending ----

// Firmware messages carry no short header and are never encrypted; 16-bit
// values go high byte first.
void Quarnel::sendFirmwareMessage(uint8_t subCommand, uint16_t value, const uint8_t* data, uint8_t n)
{
    // Sub-command, then the value high byte first, e.g. 0x1234 goes out as 12 34.
    const uint8_t head[6] = {CI_DATA_SEND,
                             MBUS_DIF_MANUFACTURER,
                             CMD_DONGLE_SW,
                             subCommand,
                             static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(value & 0xFF)};
    MBUS_create_long_frame_header(DONGLE_MBUS_ADDRESS, MBUS_C_SND_UD);
    MBUS_long_frame_add_data(head, sizeof(head));
    if (n > 0)
        MBUS_long_frame_add_data(data, n);
    MBUS_long_frame_finish();
    uint16_t length = 0;
    const uint8_t* frame = MBUS_get_raw_frame(&length);
    COMwrite(frame, length);
    MBUS_reset_parser();
}

void Quarnel::advanceUpdateProgress(FXuint steps)
{
    if (!updateProgressBar)
        return;
    // Clamped at the total: progress 97 plus the finalize's 5 shows 100.
    const FXuint next = updateProgressBar->getProgress() + steps;
    updateProgressBar->setProgress(next > UPDATE_PROGRESS_TOTAL ? UPDATE_PROGRESS_TOTAL : next);
}

void Quarnel::showUpdateStatus(const char* text)
{
    if (updateStatusField)
        updateStatusField->setText(text);
}

long Quarnel::onSwUpdateTimer(FXObject*, FXSelector, void*)
{
    // START and BLOCKS add no timeout of their own, so each of those steps waits for the next tick
    // to arrive from outside; only RESTART re-arms itself.
    trace_format(this, "SW Update Timeout state=%d\n", updateState);
    switch (updateState) {
    case UPDATE_START: {
        // Reset here so that each new update starts sending from offset 0.
        bdone = 0;
        trace_format(this, "Read %d [0x%04x] bytes.\n", static_cast<int>(updateBytesLeft),
                     static_cast<unsigned>(updateBytesLeft));
        if (upgradeButton)
            upgradeButton->disable();
        crc = 0xFFFF;
        // The CRC covers the whole image from the seed 0xFFFF before any block goes out.
        for (uint32_t i = 0; i < updateBytesLeft; i++)
            crc = crc16_calcALT(updateImage[i], crc);
        trace_format(this, "Found CRC: 0x%04x\n", crc);
        writeToRS232IN("Sending start message.\n");
        const uint8_t blockSize[2] = {FW_BLOCK_SIZE >> 8, FW_BLOCK_SIZE & 0xFF};
        // The value is the image size, and the data is the block size, high byte first.
        sendFirmwareMessage(CMD_FW_START, static_cast<uint16_t>(updateBytesLeft), blockSize, sizeof(blockSize));
        updateState = UPDATE_BLOCKS;
        break;
    }
    case UPDATE_BLOCKS:
        // For a 500-byte image: full blocks at 0 and 192 leave 116 bytes, the next tick sends
        // those 116 from 384, and the tick after that sends the finalize.
        if (updateBytesLeft >= FW_BLOCK_SIZE) {
            trace_format(this, "Sending %d bytes from 0x%04x left 0x%04x\n", FW_BLOCK_SIZE, bdone, updateBytesLeft);
            // The bar moves on every second full block, those sent from odd multiples of 192 (192,
            // 576, ...); the block sent from 0 moves nothing.
            if (bdone % (2 * FW_BLOCK_SIZE) != 0) {
                showUpdateStatus("Loading code....");
                advanceUpdateProgress(1);
            }
            const uint32_t offset = bdone;
            bdone += FW_BLOCK_SIZE;
            updateBytesLeft -= FW_BLOCK_SIZE;
            sendFirmwareMessage(CMD_FW_BLOCK, static_cast<uint16_t>(offset), updateImage.get() + offset, FW_BLOCK_SIZE);
        } else if (updateBytesLeft > 0) {
            const uint32_t n = updateBytesLeft;
            trace_format(this, "Sending 0x%02x bytes from 0x%04x left 0x%04X\n", n, bdone, n);
            const uint32_t offset = bdone;
            bdone += n;
            updateBytesLeft = 0;
            // Fewer than 192 bytes are left here, so the count fits the 8-bit length.
            sendFirmwareMessage(CMD_FW_BLOCK, static_cast<uint16_t>(offset), updateImage.get() + offset,
                                static_cast<uint8_t>(n));
        } else {
            showUpdateStatus("Flashing....");
            advanceUpdateProgress(5);
            writeToRS232IN("Sending finalize.\n");
            sendFirmwareMessage(CMD_FW_FINALIZE, crc, nullptr, 0);
            // The image is no longer needed once the finalize is sent; crc and bdone keep their
            // values.
            updateImage.reset();
            updateState = UPDATE_RESTART;
        }
        break;
    case UPDATE_RESTART:
        showUpdateStatus("Dongle restart...");
        advanceUpdateProgress(1);
        {
            // Each poll asks the Dongle's own address for data, writing the frame directly rather
            // than through the encrypted request path.
            MBUS_create_short_frame(DONGLE_MBUS_ADDRESS, MBUS_C_REQ_UD2);
            uint16_t length = 0;
            const uint8_t* frame = MBUS_get_raw_frame(&length);
            COMwrite(frame, length);
            MBUS_reset_parser();
        }
        // Polls again after UPDATE_RESTART_POLL_MS, and keeps doing so until endUpdate removes the
        // timeout or something else changes updateState.
        getApp()->addTimeout(this, ID_SW_UPDATE_TIMER, UPDATE_RESTART_POLL_MS);
        break;
    default:
        break;
    }
    return 1;
}

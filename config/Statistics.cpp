// The "Realtime Dongle data" table: asking the Dongle for the meters it has
// heard, and handing a heard meter's address to a meter page.
#include "Quarnel.h"
#include "mbus.h"

// REQ_UD2: the statistics request carries no data, so it is never encrypted.
static const uint8_t STATS_REQUEST_CONTROL = 0x5B;

static const char CNV_HYD_NOTE[] = "Convert special HYDROMETER format (HYD EWT GWF):\n"
                                   "CI:0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA7, 0xB2\n"
                                   "to MBUS format!";

long Quarnel::onCmdStats(FXObject*, FXSelector, void*)
{
    if (!chk_board_selected())
        return 1;
    MBUS_create_short_frame(DONGLE_MBUS_ADDRESS, STATS_REQUEST_CONTROL);
    uint16_t length = 0;
    uint8_t* frame = MBUS_get_raw_frame(&length);
    MBUS_reset_parser();

    // The rows stay empty until the answer fills them, or for good without one.
    for (int r = 0; r < REALTIME_ROWS; r++) {
        rtTimeStamp[r]->setText("", false);
        rtCField[r]->setText("", false);
        rtManufacturer[r]->setText("", false);
        rtIdNo[r]->setText("", false);
        rtVersion[r]->setText("", false);
        rtMedia[r]->setText("", false);
        rtRssi[r]->setText("", false);
    }

    COMwrite(frame, length);
    pendingRequest = PENDING_STATS;
    return 1;
}

long Quarnel::onCmdCnvHydrometer(FXObject*, FXSelector, void*)
{
    if (cnvHydCheck->getCheck() == TRUE)
        FXMessageBox::information(this, MBOX_OK, app_title, "%s", CNV_HYD_NOTE);
    return 1;
}

// The row holds the texts in the forms the meter page expects, so they are
// copied as they are; an empty row empties the page's address.
void Quarnel::transfer_meter_data(char row)
{
    const int r = static_cast<unsigned char>(row);
    if (r >= REALTIME_ROWS)
        return;
    const FXint m = rtTargetMeter[r]->getCurrentItem();
    if (m < 0 || m >= METER_SLOTS)
        return;
    meterManufacturer[m]->setText(rtManufacturer[r]->getText(), false);
    meterIdNo[m]->setText(rtIdNo[r]->getText(), false);
    meterVersion[m]->setText(rtVersion[r]->getText(), false);
    meterMedia[m]->setText(rtMedia[r]->getText(), false);
}

#define TRANSFER_HANDLER(r)                                                                                  \
    long Quarnel::onCmdTransfer##r(FXObject*, FXSelector, void*)                                             \
    {                                                                                                          \
        transfer_meter_data(r);                                                                                \
        return 1;                                                                                              \
    }

TRANSFER_HANDLER(0)
TRANSFER_HANDLER(1)
TRANSFER_HANDLER(2)
TRANSFER_HANDLER(3)
TRANSFER_HANDLER(4)
TRANSFER_HANDLER(5)
TRANSFER_HANDLER(6)
TRANSFER_HANDLER(7)
TRANSFER_HANDLER(8)
TRANSFER_HANDLER(9)

// The meter pages' option byte: the preset list and the eight check buttons
// both edit the two-digit options text, which is what Set sends.
#include <cstdio>

#include "MeterRecord.h"
#include "Quarnel.h"
#include "meter_options.h"

// Shown when bit METER_OPT_TIMEDATE_F is checked by hand. The 2f it names is the option byte at
// which the Tx cmds watch setting converts the clock to format F.
static const char TIMEDATE_F_NOTE[] =
    "This option is only supported in DSMR unencrypted mode (HEX:2f)\n"
    "From Dongle: Converts DateTime from format I->F\n"
    "To Dongle: Converts DateTime from format F->I ";

// Two lowercase hex digits plus the terminator fill the three bytes: 7 becomes "07", the exact
// text the Tx cmds page compares against to pick an encrypted request. Setting without notify
// keeps any handler from running again.
static void show_options_text(FXTextField* field, uint8_t options)
{
    char text[3];
    std::snprintf(text, sizeof(text), "%02x", options);
    field->setText(text, false);
}

// A preset chosen from the slot's list replaces the whole byte and sets all eight check buttons
// from it, so hex text and boxes stay in step. The none item and any index outside the presets
// change nothing.
void Quarnel::set_option(uint8_t slot)
{
    if (slot >= METER_SLOTS)
        return;
    const FXint item = meterOptionList[slot]->getCurrentItem();
    if (item <= METER_PRESET_NONE || item >= METER_PRESET_COUNT)
        return;
    const uint8_t options = METER_OPTION_PRESETS[item];
    show_options_text(meterOptionsHex[slot], options);
    for (int b = 0; b < 8; b++)
        meterOptionCheck[b][slot]->setCheck(option_bit_checked(options, b), false);
}

// The button has already toggled when its handler runs, so its state is the wanted bit, and the
// other seven bits come from the current hex text. A slot past the fourth, or a mask that
// option_mask_bit rejects, changes nothing.
void Quarnel::set_option_from_chkbox(uint8_t slot, uint8_t mask)
{
    const int bit = option_mask_bit(mask);
    if (slot >= METER_SLOTS || bit < 0)
        return;

    // Once a bit is changed by hand the list no longer names a preset.
    meterOptionList[slot]->setCurrentItem(METER_PRESET_NONE, false);
    const uint8_t options = record_option_byte(meterOptionsHex[slot]->getText().text());
    const bool checked = meterOptionCheck[bit][slot]->getCheck() == TRUE;

    // Only checking the bit warns; unchecking it is silent.
    if (mask == METER_OPT_TIMEDATE_F && checked)
        FXMessageBox::information(this, MBOX_OK, app_title, "%s", TIMEDATE_F_NOTE);

    show_options_text(meterOptionsHex[slot], option_byte_from_check(options, mask, checked));
}

long Quarnel::onCmdMOption1(FXObject*, FXSelector, void*)
{
    set_option(0);
    return 1;
}

long Quarnel::onCmdMOption2(FXObject*, FXSelector, void*)
{
    set_option(1);
    return 1;
}

long Quarnel::onCmdMOption3(FXObject*, FXSelector, void*)
{
    set_option(2);
    return 1;
}

long Quarnel::onCmdMOption4(FXObject*, FXSelector, void*)
{
    set_option(3);
    return 1;
}

// Bit b of page n: slot n - 1, mask 1 << b.
#define METER_OPTION_HANDLER(b, n)                                                                           \
    long Quarnel::onCmdChkBoxOption##b##Meter##n(FXObject*, FXSelector, void*)                                \
    {                                                                                                          \
        set_option_from_chkbox(n - 1, 1 << b);                                                                 \
        return 1;                                                                                              \
    }
#define METER_OPTION_HANDLERS(b)                                                                             \
    METER_OPTION_HANDLER(b, 1)                                                                                 \
    METER_OPTION_HANDLER(b, 2)                                                                                 \
    METER_OPTION_HANDLER(b, 3)                                                                                 \
    METER_OPTION_HANDLER(b, 4)

// Eight bits times four pages give 32 handlers, grouped by bit. For example,
// onCmdChkBoxOption2Meter3 calls set_option_from_chkbox(2, 0x04).
METER_OPTION_HANDLERS(0)
METER_OPTION_HANDLERS(1)
METER_OPTION_HANDLERS(2)
METER_OPTION_HANDLERS(3)
METER_OPTION_HANDLERS(4)
METER_OPTION_HANDLERS(5)
METER_OPTION_HANDLERS(6)
METER_OPTION_HANDLERS(7)

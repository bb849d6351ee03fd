// The meter pages' Get, Set and Del, with the bytes read off a
// pseudo-terminal standing in for the Dongle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Frames.h"
#include "QuarnelTest.h"
#include "SimWindowTest.h"

namespace {

const char* const kKeyText = kCountingKeyText;
// Frame byte where the record of a plain set begins: 68 L L 68 C A, 7A 00 00 00 00, 0F 04, slot.
const size_t kRecordAt = 14;

// The record an erased slot gets.
Bytes erase_record()
{
    // An erased slot's 74-byte record: 4 + 16 + 4 + 32 + 17 + 1 bytes. Its first four bytes, 00 FF
    // 00 00, match the texts the delete test expects on the page afterwards: options "00", install
    // "255" and address "0".
    Bytes r = {0x00, 0xFF, 0x00, 0x00};
    r.insert(r.end(), 16, 0xFF);
    // 84 03 04 00 are T1 900 (0x0384) and T2 4, each little-endian. A filled page sends the same
    // four bytes, and a delete leaves "900" and "4" on the page.
    r = cat(r, {0x84, 0x03, 0x04, 0x00});
    // Both 16-byte key fields, record bytes 24 to 55, become 0xFF. The page then shows them as
    // thirty-two 'F' characters.
    r.insert(r.end(), 32, 0xFF);
    // The seventeen 0x30 bytes and the closing 0xFF also end a filled page's record, so this tail
    // is the same in every set.
    r.insert(r.end(), 17, 0x30);
    r.push_back(0xFF);
    return r;
}

// Each test starts with the Dongle AES key typed in. SetUp wraps the base SetUp in
// ASSERT_NO_FATAL_FAILURE, so it stops before touching w if building the window failed.
class MeterSlotsTest : public PtyWindowTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PtyWindowTest::SetUp());
        w->dongleAesKey->setText(kKeyText);
    }

    // Gives the page's text fields in a fixed order. The hostile-text test indexes the first 11 of
    // them.
    std::vector<FXTextField*> fields(int s) const { return meter_page_fields(w, s); }

    // The PAD water meter of the address examples, with keys in hex.
    void fill_page(int s, const char* options = "01")
    {
        // Manufacturer 0x4024 and ID 12345678 reach the record little-endian as 24 40 and 78 56 34
        // 12. Version and media go in as single bytes, 01 and 07.
        w->meterManufacturer[s]->setText("0x4024:PAD");
        w->meterIdNo[s]->setText("12345678");
        w->meterVersion[s]->setText("01");
        w->meterMedia[s]->setText("0x07:Water");
        // The default "01" gives the plain address order. Callers pass "11" for the hydrometer
        // orders, "c5" or "85" to set high option bits, or "" for a zero byte.
        w->meterOptionsHex[s]->setText(options);
        w->meterInstallState[s]->setText("1");
        // Install state 1 and M-Bus address 5 become record bytes 1 and 2, so a filled page's
        // record starts C5 01 05 00 when options are "c5".
        w->meterMbusAddress[s]->setText("5");
        w->meterT1Period[s]->setText("900");
        w->meterT2Fraction[s]->setText("4");
        w->meterIek[s]->setText("00112233445566778899aabbccddeeff");
        w->meterKey[s]->setText(kKeyText);
        // The board info and date texts are not cleared by a delete; the delete test expects them
        // back unchanged.
        w->optionBoardInfo[s]->setText("KTB-1.02-A-00000001-00000002");
        w->optionBoardDateTime[s]->setText("01/02 2024 03:04:05");
    }

    // Everything on a meter page that a refused or cancelled request must leave alone.
    MeterPageState page(int s) const { return meter_page_state(w, s); }

    // The record of a plain set of `slot`.
    Bytes sent_record(uint8_t slot)
    {
        const Bytes frame = sent_frame();
        // 90 = 14 prefix bytes + 74 record bytes + checksum + closing 0x16.
        EXPECT_EQ(90u, frame.size()) << hex(frame);
        EXPECT_TRUE(well_formed(frame));
        // 0x54 = 84 counts the bytes from C (0x53) through the record: 10 + 74. The prefix must
        // end 0F 04 and the slot, so this also checks which slot the set went to.
        EXPECT_EQ((Bytes{0x68, 0x54, 0x54, 0x68, 0x53, 0xFB, 0x7A, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x04, slot}),
                  slice(frame, 0, kRecordAt));
        // Returns only the record, leaving out the checksum and 0x16 that follow it.
        return slice(frame, kRecordAt, kRecordAt + 74);
    }
};

// ---- the pages' buttons ----

TEST_F(MeterSlotsTest, EachPagesButtonsDriveTheirOwnSlot)
{
    // Every page is driven through its own buttons' targets rather than by calling the methods, so
    // a button wired to the wrong slot shows up in the slot byte.
    for (int s = 0; s < METER_SLOTS; s++) {
        const std::string page = FXStringFormat("Meter %d", s + 1).text();
        SCOPED_TRACE(page);
        // A fresh page: options "80" that cannot be typed into, preset list on "Set option".
        EXPECT_EQ(FXString("80"), w->meterOptionsHex[s]->getText());
        EXPECT_FALSE(w->meterOptionsHex[s]->isEnabled());
        EXPECT_EQ(FXString("Set option"), w->meterOptionList[s]->getItemText(w->meterOptionList[s]->getCurrentItem()));

        FXButton* get = dynamic_cast<FXButton*>(find_widget_with_text(
            w->meterPage[s], FXMETACLASS(FXButton), FXStringFormat("Get Meter %d Settings", s + 1).text()));
        ASSERT_NE(nullptr, get);
        // Each page's Get button must carry selector 92 plus the page index.
        EXPECT_EQ(FXSelector(92 + s), get->getSelector());
        get->getTarget()->handle(get, FXSEL(SEL_COMMAND, get->getSelector()), nullptr);
        const Bytes frame = sent_frame();
        EXPECT_TRUE(well_formed(frame));
        // A plain Get carries no record: bytes 11 to 13 are 0F 03 and the slot, followed only by
        // the checksum and 0x16.
        EXPECT_EQ((Bytes{0x0F, 0x03, static_cast<uint8_t>(s)}), slice(frame, 11, 14)) << hex(frame);
        // The pending-request values are consecutive per slot, so slot s must leave
        // PENDING_METER1_GET + s.
        EXPECT_EQ(PENDING_METER1_GET + s, w->pendingRequest);

        fill_page(s);
        FXButton* set = dynamic_cast<FXButton*>(find_widget_with_text(
            w->meterPage[s], FXMETACLASS(FXButton), FXStringFormat("Set Meter %d Settings", s + 1).text()));
        ASSERT_NE(nullptr, set);
        set->getTarget()->handle(set, FXSEL(SEL_COMMAND, set->getSelector()), nullptr);
        // sent_record checks the 0F 04 prefix and the slot byte, so only a 90-byte set of slot s
        // passes.
        sent_record(static_cast<uint8_t>(s));
        EXPECT_EQ(PENDING_METER1_SET + s, w->pendingRequest);
    }
}

TEST_F(MeterSlotsTest, SetOnAFreshPageIsRefusedForTheManufacturer)
{
    // A fresh page's manufacturer text fails the 0x-prefix check, so the request is refused before
    // any byte is written and no request is left pending.
    press(Quarnel::ID_METER1_SET);
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ("Input error\nManufacturer code must be in hex with leading 0x,  ", boxes.boxes()[0].text);
    EXPECT_EQ(app_title, boxes.boxes()[0].caption);
    EXPECT_TRUE(nothing_sent().empty());
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
}

// ---- Get ----

struct GetCase {
    uint8_t slot;
    Bytes frame;
};

class MeterSlotsGet : public MeterSlotsTest, public ::testing::WithParamInterface<GetCase> {};

// Options "85", two checks and preset item 4 are set first, so the test can see get_meter_data
// clear every text, every check and the list.
TEST_P(MeterSlotsGet, SendsTheRequestAndEmptiesThePage)
{
    const uint8_t s = GetParam().slot;
    fill_page(s, "85");
    w->meterOptionCheck[0][s]->setCheck(TRUE);
    w->meterOptionCheck[7][s]->setCheck(TRUE);
    w->meterOptionList[s]->setCurrentItem(4);
    w->get_meter_data(s);

    EXPECT_EQ(GetParam().frame, sent_frame());
    EXPECT_EQ(PENDING_METER1_GET + s, w->pendingRequest);
    const MeterPageState p = page(s);
    // All 13 text fields come back empty, so the page waits for the Dongle's answer.
    EXPECT_EQ(std::vector<std::string>(13, ""), p.texts);
    EXPECT_EQ(MeterPageState::Checks{}, p.checks);
    EXPECT_EQ(0, p.item);
}

// The checksum is the low byte of the sum from C through the slot. For slot 0, 53+FB+7A+0F+03+00 =
// 0x1DA, giving DA; slot 3 adds 3 and gives DD.
INSTANTIATE_TEST_SUITE_P(
    Slots, MeterSlotsGet,
    ::testing::Values(
        GetCase{0, {0x68, 0x0A, 0x0A, 0x68, 0x53, 0xFB, 0x7A, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x03, 0x00, 0xDA, 0x16}},
        GetCase{3, {0x68, 0x0A, 0x0A, 0x68, 0x53, 0xFB, 0x7A, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x03, 0x03, 0xDD, 0x16}}));

TEST_F(MeterSlotsTest, EncryptedGetIsOneBlock)
{
    // Dongle options "84" make even a Get go out encrypted.
    w->dongleOptionsHex->setText("84");
    w->get_meter_data(2);
    const Bytes frame = sent_frame();
    // 29 = 4 + 0x17 (23) + checksum + 0x16. The 23 bytes are seven plain ones from C through 04,
    // then one 16-byte block.
    ASSERT_EQ(29u, frame.size()) << hex(frame);
    EXPECT_TRUE(well_formed(frame));
    EXPECT_EQ((Bytes{0x68, 0x17, 0x17, 0x68, 0x53, 0xFB, 0x7A, 0x00, 0x00, 0x10, 0x04}), slice(frame, 0, 11));
    Bytes plain = {0x0F, 0x03, 0x02};
    // The three request bytes 0F 03 02 are padded with 0x2F up to one AES block of 16.
    plain.resize(16, 0x2F);
    EXPECT_EQ(plain, decrypt_cbc(slice(frame, 11, 27)));
}

// With neither wired mode nor a selected board, the board prompt appears and nothing is sent. Of
// the whole page, only the preset list moves, back to item 0.
TEST_F(MeterSlotsTest, GetWithoutABoardOnlyResetsThePresetList)
{
    fill_page(1);
    w->meterOptionList[1]->setCurrentItem(7);
    w->wiredMode = 0;
    w->boardSelected = 0;
    MeterPageState before = page(1);
    w->get_meter_data(1);

    EXPECT_EQ(std::vector<std::string>{"Please Select board."}, boxes.texts());
    EXPECT_TRUE(nothing_sent().empty());
    // Resetting just the expected item proves the preset list is the page's only change.
    before.item = 0;
    EXPECT_TRUE(before == page(1));
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
}

// ---- Set ----

struct AddressCase {
    const char* name;
    const char* options;
    bool cnvHyd;
    // Record bytes 4 to 19 are two 8-byte address blocks, each built from the manufacturer, ID,
    // version and media.
    Bytes bytes4to19;
};

class MeterSlotsAddress : public MeterSlotsTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(MeterSlotsAddress, OrderOfTheTwoAddressBlocks)
{
    fill_page(0, GetParam().options);
    w->cnvHydCheck->setCheck(GetParam().cnvHyd ? TRUE : FALSE);
    const MeterPageState before = page(0);
    w->set_meter_data(0);
    const Bytes record = sent_record(0);
    EXPECT_EQ(GetParam().bytes4to19, slice(record, 4, 20)) << hex(record);
    // A successful set must not rewrite the page it read from.
    EXPECT_TRUE(before == page(0));
}

// Plain puts the ID first in block one and the manufacturer first in block two. With "11",
// cnvHydCheck decides the order. Unchecked moves two ID bytes to the start of block one. Checked
// moves version and media ahead of the ID in block two.
INSTANTIATE_TEST_SUITE_P(
    Pad, MeterSlotsAddress,
    ::testing::Values(
        AddressCase{"Plain", "01", false,
                    {0x78, 0x56, 0x34, 0x12, 0x24, 0x40, 0x01, 0x07, 0x24, 0x40, 0x78, 0x56, 0x34, 0x12, 0x01, 0x07}},
        AddressCase{"HydrometerCnvHydUnchecked", "11", false,
                    {0x34, 0x12, 0x01, 0x07, 0x24, 0x40, 0x78, 0x56, 0x24, 0x40, 0x78, 0x56, 0x34, 0x12, 0x01, 0x07}},
        AddressCase{"HydrometerCnvHydChecked", "11", true,
                    {0x78, 0x56, 0x34, 0x12, 0x24, 0x40, 0x01, 0x07, 0x24, 0x40, 0x01, 0x07, 0x78, 0x56, 0x34, 0x12}}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.name); });

TEST_F(MeterSlotsTest, RecordOfAFilledPage)
{
    fill_page(2, "c5");
    w->set_meter_data(2);
    const Bytes record = sent_record(2);
    ASSERT_EQ(74u, record.size());
    // Byte 0 is the options hex "c5" itself. Then come install 1, address 5 and a zero byte.
    EXPECT_EQ((Bytes{0xC5, 0x01, 0x05, 0x00}), slice(record, 0, 4));
    EXPECT_EQ((Bytes{0x84, 0x03, 0x04, 0x00}), slice(record, 20, 24));
    // The IEK's 32 hex digits go in as 16 bytes, in the order typed.
    EXPECT_EQ((Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}),
              slice(record, 24, 40));
    EXPECT_EQ((Bytes{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}),
              slice(record, 40, 56));
    EXPECT_EQ(cat(Bytes(17, 0x30), {0xFF}), slice(record, 56, 74));
}

struct NumberCase {
    const char* install;
    const char* address;
    const char* t1;
    const char* t2;
    Bytes bytes1to3;
    Bytes bytes20to23;
};

class MeterSlotsNumbers : public MeterSlotsTest, public ::testing::WithParamInterface<NumberCase> {};

// Decimal texts keep only their low bits: install and address one byte each, T1 and T2 two bytes
// little-endian each. Text that is not a number counts as zero.
TEST_P(MeterSlotsNumbers, DecimalFieldsAreCutToTheirBytes)
{
    const NumberCase& c = GetParam();
    fill_page(0);
    w->meterInstallState[0]->setText(c.install);
    w->meterMbusAddress[0]->setText(c.address);
    w->meterT1Period[0]->setText(c.t1);
    w->meterT2Fraction[0]->setText(c.t2);
    w->set_meter_data(0);
    const Bytes record = sent_record(0);
    EXPECT_EQ(c.bytes1to3, slice(record, 1, 4));
    EXPECT_EQ(c.bytes20to23, slice(record, 20, 24));
}

// 256 gives 0x00. 300 − 256 = 44 gives 0x2C. 70000 = 0x11170 keeps 70 11. 65536 gives 00 00. Empty
// text and "x" give 0. 2^64+1 gives 0x01, "12abc" reads as 12, 2^32+1 gives 01 00, and −1 gives FF
// FF.
INSTANTIATE_TEST_SUITE_P(
    Texts, MeterSlotsNumbers,
    ::testing::Values(NumberCase{"256", "300", "70000", "65535", {0x00, 0x2C, 0x00}, {0x70, 0x11, 0xFF, 0xFF}},
                      NumberCase{"255", "0", "65536", "1", {0xFF, 0x00, 0x00}, {0x00, 0x00, 0x01, 0x00}},
                      NumberCase{"252", "250", "", "x", {0xFC, 0xFA, 0x00}, {0x00, 0x00, 0x00, 0x00}},
                      NumberCase{"18446744073709551617", "12abc", "4294967297", "-1",
                                 {0x01, 0x0C, 0x00}, {0x01, 0x00, 0xFF, 0xFF}}));

const char* const kManufacturerBox = "Input error\nManufacturer code must be in hex with leading 0x,  ";
const char* const kMediaBox = "Input error\nMedia code must be in hex with leading 0x, ex: 0x03";
const char* const kAesBox = "Please key in the Dongle AES key";

struct RefusalCase {
    const char* name;
    const char* manufacturer;
    const char* media;
    const char* iek;
    const char* key;
    const char* dongleOptions;
    const char* dongleKey;
    const char* box;
};

class MeterSlotsRefusal : public MeterSlotsTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(MeterSlotsRefusal, ShowsItsBoxAndSendsAndChangesNothing)
{
    const RefusalCase& c = GetParam();
    fill_page(3);
    w->meterManufacturer[3]->setText(c.manufacturer);
    w->meterMedia[3]->setText(c.media);
    w->meterIek[3]->setText(c.iek);
    w->meterKey[3]->setText(c.key);
    w->dongleOptionsHex->setText(c.dongleOptions);
    w->dongleAesKey->setText(c.dongleKey);
    // The preset item and an outstanding PENDING_STATS are set first, so the test can prove a
    // refusal touches neither the list nor the pending request.
    w->meterOptionList[3]->setCurrentItem(2);
    w->pendingRequest = PENDING_STATS;
    const MeterPageState before = page(3);
    press(Quarnel::ID_METER4_SET);

    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ(c.box, boxes.boxes()[0].text);
    EXPECT_EQ(app_title, boxes.boxes()[0].caption);
    EXPECT_TRUE(nothing_sent().empty());
    EXPECT_TRUE(before == page(3));
    EXPECT_EQ(PENDING_STATS, w->pendingRequest);
}

// A key field holding its own "Crc16 for …" mark stands for a key that is not shown. The key tests
// show such a field is sent as sixteen 0x2A bytes.
const char* const kHiddenAes = "Crc16 for AES: 0x1234 ";
const char* const kHiddenIek = "Crc16 for IEK: 0xbeef ";
const char* const kHiddenKey = "Crc16 for key: 0x0102 ";

// BothBad gets the manufacturer box, so the manufacturer is checked before the media. The last
// three cases show that, with dongle options 84 or 05, a hidden or masked meter key under a hidden
// or masked Dongle key is refused.
INSTANTIATE_TEST_SUITE_P(
    Inputs, MeterSlotsRefusal,
    ::testing::Values(
        RefusalCase{"CapitalX", "0X4024:PAD", "0x07", kKeyText, kKeyText, "80", kKeyText, kManufacturerBox},
        RefusalCase{"NoPrefix", "4024:PAD", "0x07", kKeyText, kKeyText, "80", kKeyText, kManufacturerBox},
        RefusalCase{"BothBad", "", "", kKeyText, kKeyText, "80", kKeyText, kManufacturerBox},
        RefusalCase{"MediaNoPrefix", "0x4024:PAD", "07:Water", kKeyText, kKeyText, "80", kKeyText, kMediaBox},
        RefusalCase{"MediaCapitalX", "0x4024:PAD", "0X07", kKeyText, kKeyText, "80", kKeyText, kMediaBox},
        RefusalCase{"HiddenIekUnderHiddenDongleKey", "0x4024:PAD", "0x07", kHiddenIek, kKeyText, "84", kHiddenAes,
                    kAesBox},
        RefusalCase{"HiddenKeyUnderHiddenDongleKey", "0x4024:PAD", "0x07", kKeyText, kHiddenKey, "05", kHiddenAes,
                    kAesBox},
        RefusalCase{"MaskedKeysUnderMaskedDongleKey", "0x4024:PAD", "0x07", "********************************",
                    "********************************", "84", "********************************", kAesBox}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

struct KeyCase {
    const char* name;
    std::string iek;
    std::string key;
    Bytes iekBytes;
    Bytes keyBytes;
};

class MeterSlotsKey : public MeterSlotsTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(MeterSlotsKey, KeyFieldsOfThePlainRecord)
{
    fill_page(1);
    w->meterIek[1]->setText(GetParam().iek.c_str());
    w->meterKey[1]->setText(GetParam().key.c_str());
    // The Dongle's own key is hidden too, which matters only when encrypting.
    w->dongleAesKey->setText(kHiddenAes);
    w->set_meter_data(1);
    const Bytes record = sent_record(1);
    EXPECT_EQ(GetParam().iekBytes, slice(record, 24, 40));
    EXPECT_EQ(GetParam().keyBytes, slice(record, 40, 56));
    EXPECT_TRUE(boxes.boxes().empty());
}

// A full 32-star field also goes out as 0x2A bytes. Thirty hex digits fill 15 key bytes, and forty
// are cut to 16. A mark in the wrong field is not recognised and is converted like any other text.
INSTANTIATE_TEST_SUITE_P(
    Texts, MeterSlotsKey,
    ::testing::Values(KeyCase{"BothHidden", kHiddenIek, kHiddenKey, Bytes(16, 0x2A), Bytes(16, 0x2A)},
                      KeyCase{"MaskedKeepTheKeys", std::string(32, '*'), std::string(32, '*'), Bytes(16, 0x2A), Bytes(16, 0x2A)},
                      KeyCase{"ThirtyAndFortyDigits", kHex40.substr(0, 30), kHex40, hex40_key(15), hex40_key(16)},
                      // Each field looks for its own mark only.
                      KeyCase{"MarksSwapped", kHiddenKey, kHiddenIek,
                              {0xC0, 0xC1, 0x60, 0xF0, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x10, 0x20, 0x00, 0x00, 0x00,
                               0x00, 0x00},
                              {0xC0, 0xC1, 0x60, 0xF0, 0x00, 0x0E, 0x00, 0x00, 0x0B, 0xEE, 0xF0, 0x00, 0x00, 0x00,
                               0x00, 0x00}}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(MeterSlotsTest, HiddenMeterKeyUnderARealDongleKeyIsSentEncrypted)
{
    fill_page(0);
    w->meterIek[0]->setText(kHiddenIek);
    // Encryption is on, with a real Dongle key, so the hidden IEK can still be sent.
    w->dongleOptionsHex->setText("84");
    w->set_meter_data(0);
    const Bytes frame = sent_frame();
    ASSERT_EQ(93u, frame.size()) << hex(frame);
    // 91 − 11 = 80 bytes: five AES blocks. In the plain text the record starts after 0F 04 and the
    // slot, so the IEK sits at 3 + 24.
    const Bytes plain = decrypt_cbc(slice(frame, 11, 91));
    EXPECT_EQ(Bytes(16, 0x2A), slice(plain, 3 + 24, 3 + 40));
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(MeterSlotsTest, EmptyOptionsTextGivesOptionByteZero)
{
    fill_page(0, "");
    w->set_meter_data(0);
    // An empty options text gives option byte 0 instead of a refusal.
    EXPECT_EQ(0x00, sent_record(0).at(0));
}

// ---- Del ----

TEST_F(MeterSlotsTest, ConfirmedDeleteErasesThePageAndTheSlot)
{
    fill_page(1, "c5");
    // Alternating checks make it visible that the delete resets them all.
    for (int b = 0; b < 8; b++)
        w->meterOptionCheck[b][1]->setCheck(b % 2 ? TRUE : FALSE);
    press(Quarnel::ID_METER2_DEL);

    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ("Warning: Pressing OK removes the meter data in the dongle", boxes.boxes()[0].text);
    EXPECT_EQ(app_title, boxes.boxes()[0].caption);

    const Bytes frame = sent_frame();
    ASSERT_EQ(90u, frame.size()) << hex(frame);
    EXPECT_EQ((Bytes{0x68, 0x54, 0x54, 0x68, 0x53, 0xFB, 0x7A, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x04, 0x01}),
              slice(frame, 0, kRecordAt));
    EXPECT_EQ(erase_record(), slice(frame, kRecordAt, kRecordAt + 74));
    // 0x65 is the checksum of the erase frame, and 0x16 closes it.
    EXPECT_EQ(0x65, frame[88]);
    EXPECT_EQ(0x16, frame[89]);
    EXPECT_EQ(PENDING_METER2_SET, w->pendingRequest);

    const MeterPageState p = page(1);
    const std::string ff(32, 'F');
    // The page takes the erase values: manufacturer "0xffff:", "ffffffff" for the ID, media
    // "0xff:Reserved", and thirty-two 'F's in each key field. Board info and date keep their
    // texts.
    EXPECT_EQ((std::vector<std::string>{"0xffff:", "ffffffff", "ff", "0xff:Reserved", "00", "255", "0", "900", "4",
                                        ff, ff, "KTB-1.02-A-00000001-00000002", "01/02 2024 03:04:05"}),
              p.texts);
    EXPECT_EQ((MeterPageState::Checks{false, false, false, false, false, false, false, true}), p.checks);
}

TEST_F(MeterSlotsTest, EncryptedSetCarriesTheWholeRecordInFiveBlocks)
{
    w->dongleOptionsHex->setText("84");
    press(Quarnel::ID_METER3_DEL);
    const Bytes frame = sent_frame();
    // 93 = 4 + 0x57 (87) + checksum + 0x16, where 87 = 7 plain bytes + 80 encrypted ones.
    ASSERT_EQ(93u, frame.size()) << hex(frame);
    EXPECT_TRUE(well_formed(frame));
    EXPECT_EQ((Bytes{0x68, 0x57, 0x57, 0x68, 0x53, 0xFB, 0x7A, 0x00, 0x00, 0x50, 0x04}), slice(frame, 0, 11));
    const Bytes plain = decrypt_cbc(slice(frame, 11, 91));
    // 3 + 74 = 77 plain bytes, padded with three 0x2F to reach 80, exactly five blocks.
    EXPECT_EQ(cat(cat({0x0F, 0x04, 0x02}, erase_record()), {0x2F, 0x2F, 0x2F}), plain);
    EXPECT_EQ(PENDING_METER3_SET, w->pendingRequest);
}

struct CancelCase {
    const char* name;
    FXuint answer;
};

class MeterSlotsCancel : public MeterSlotsTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(MeterSlotsCancel, AnythingButOkKeepsThePageAndSendsNothing)
{
    // Each case answers the delete question with something other than OK: Cancel, or 0 for a box
    // that was closed.
    boxes.setAnswer(GetParam().answer);
    fill_page(0, "c5");
    w->meterOptionCheck[0][0]->setCheck(TRUE);
    const MeterPageState before = page(0);
    press(Quarnel::ID_METER1_DEL);

    EXPECT_EQ(std::vector<std::string>{"Warning: Pressing OK removes the meter data in the dongle"}, boxes.texts());
    EXPECT_TRUE(nothing_sent().empty());
    EXPECT_TRUE(before == page(0));
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
    // The cancel must be the last line in the trace, with its line end.
    const std::string t = trace_text();
    const std::string line = "Delete meter settings canceled\n";
    ASSERT_GE(t.size(), line.size());
    EXPECT_EQ(line, t.substr(t.size() - line.size())) << t;
}

INSTANTIATE_TEST_SUITE_P(Answers, MeterSlotsCancel,
                         ::testing::Values(CancelCase{"Cancel", MBOX_CLICKED_CANCEL}, CancelCase{"Closed", 0}),
                         [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

// The page takes the erase texts as soon as OK is answered. The board check comes after that, so
// the page changes even though nothing is sent.
TEST_F(MeterSlotsTest, DeleteWithoutABoardKeepsTheEraseTextsButSendsNothing)
{
    fill_page(0);
    w->wiredMode = 0;
    w->boardSelected = 0;
    press(Quarnel::ID_METER1_DEL);
    EXPECT_EQ((std::vector<std::string>{"Warning: Pressing OK removes the meter data in the dongle",
                                        "Please Select board."}),
              boxes.texts());
    EXPECT_TRUE(nothing_sent().empty());
    EXPECT_EQ(FXString("0xffff:"), w->meterManufacturer[0]->getText());
    EXPECT_EQ(FXString("00"), w->meterOptionsHex[0]->getText());
}

// ---- texts no installer would type ----

TEST_F(MeterSlotsTest, HostileTextsInEveryFieldStillMakeWellFormedFrames)
{
    // Each hostile text goes into each of the page's first 11 fields in turn, with the page
    // refilled every time so only one field is odd.
    for (int f = 0; f < 11; f++) {
        for (const HostileText& h : hostile_texts()) {
            fill_page(0);
            FXTextField* field = fields(0)[f];
            SCOPED_TRACE(std::to_string(f) + " " + h.name);
            std::string text = h.text;
            // The two code fields need their prefix to pass the input check.
            if (field == w->meterManufacturer[0] || field == w->meterMedia[0])
                text = "0x" + text;
            field->setText(text.c_str());
            w->set_meter_data(0);
            const Bytes frame = sent_frame();
            // Whatever the text, the set must still be a well-formed 90-byte frame, with no box
            // shown.
            EXPECT_EQ(90u, frame.size());
            EXPECT_TRUE(well_formed(frame));
            EXPECT_TRUE(boxes.boxes().empty());
        }
    }
}

// ---- against the simulated Dongle ----

class MeterSlotsSim : public SimWindowTest {
protected:
    Bytes stored(int slot) const
    {
        // Reads the slot's record straight from the simulated Dongle's model, not from the window.
        const sim::MeterRecord r = model.meterRecord(slot);
        return Bytes(r.begin(), r.end());
    }
};

TEST_F(MeterSlotsSim, SetGetAndDeleteASlot)
{
    const int s = 1;
    w->meterManufacturer[s]->setText("0x4024:PAD");
    w->meterIdNo[s]->setText("12345678");
    w->meterVersion[s]->setText("01");
    w->meterMedia[s]->setText("0x07:Water");
    w->meterOptionsHex[s]->setText("41");
    w->meterInstallState[s]->setText("252");
    w->meterMbusAddress[s]->setText("5");
    w->meterT1Period[s]->setText("900");
    w->meterT2Fraction[s]->setText("4");
    w->meterIek[s]->setText("00112233445566778899aabbccddeeff");
    w->meterKey[s]->setText(kKeyText);

    request(Quarnel::ID_METER2_SET);
    // Options 0x41 and install 252 (0xFC) lead the record. The rest is the plain address order,
    // T1/T2, IEK and key, then the fixed tail.
    Bytes expected = {0x41, 0xFC, 0x05, 0x00, 0x78, 0x56, 0x34, 0x12, 0x24, 0x40, 0x01, 0x07,
                      0x24, 0x40, 0x78, 0x56, 0x34, 0x12, 0x01, 0x07, 0x84, 0x03, 0x04, 0x00,
                      0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF,
                      0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    expected.insert(expected.end(), 17, 0x30);
    expected.push_back(0xFF);
    EXPECT_EQ(expected, stored(s));

    request(Quarnel::ID_METER2_GET);
    EXPECT_EQ(FXString("0x4024:PAD"), w->meterManufacturer[s]->getText());
    EXPECT_EQ(FXString("12345678"), w->meterIdNo[s]->getText());
    EXPECT_EQ(FXString("01"), w->meterVersion[s]->getText());
    EXPECT_EQ(FXString("0x07:Water"), w->meterMedia[s]->getText());
    EXPECT_EQ(FXString("41"), w->meterOptionsHex[s]->getText());
    EXPECT_EQ(FXString("252"), w->meterInstallState[s]->getText());
    EXPECT_EQ(FXString("5"), w->meterMbusAddress[s]->getText());
    EXPECT_EQ(FXString("900"), w->meterT1Period[s]->getText());
    EXPECT_EQ(FXString("4"), w->meterT2Fraction[s]->getText());
    // Outside service mode the keys are not shown.
    EXPECT_EQ(FXString(aes_cmp), w->meterIek[s]->getText());
    EXPECT_EQ(FXString(aes_cmp), w->meterKey[s]->getText());
    // After the Get, option byte 0x41 shows as the check pattern listed.
    const bool checks[8] = {true, false, false, false, false, false, true, true};
    for (int b = 0; b < 8; b++)
        EXPECT_EQ(checks[b], w->meterOptionCheck[b][s]->getCheck() == TRUE) << b;
    EXPECT_FALSE(w->optionBoardInfo[s]->getText().empty());

    request(Quarnel::ID_METER2_DEL);
    EXPECT_EQ(erase_record(), stored(s));
    EXPECT_EQ(std::vector<std::string>{"Warning: Pressing OK removes the meter data in the dongle"}, boxes.texts());
    // The other slots are untouched: slot 0 still holds the simulator's gas meter.
    EXPECT_NE(erase_record(), stored(0));
}

TEST_F(MeterSlotsSim, EncryptedSetReachesTheDongleWhole)
{
    // The simulated Dongle holds this key; turn its encryption on first.
    w->dongleManufacturer->setText("0x2324:HYD");
    w->dongleMedia->setText("0x0e:Bus / System component");
    w->dongleAesKey->setText(kKeyText);
    // Two Dongle sets: options 03, then 07. The assertion below confirms 0x07 reached the model's
    // Dongle record before the meter requests.
    w->dongleOptionsHex->setText("03");
    request(Quarnel::ID_DONGLE_SET);
    w->dongleOptionsHex->setText("07");
    request(Quarnel::ID_DONGLE_SET);
    ASSERT_EQ(0x07, model.dongleRecord()[0]);

    request(Quarnel::ID_METER4_DEL);
    // The whole record, its closing 0xFF included, arrived.
    EXPECT_EQ(erase_record(), stored(3));

    // Its answers come encrypted too, and are read with the same key.
    request(Quarnel::ID_METER1_GET);
    // Slot 0's gas meter, decrypted with the same key, proves the encrypted answer was read.
    EXPECT_EQ(FXString("0x03:Gas"), w->meterMedia[0]->getText());
    EXPECT_EQ(1u, boxes.boxes().size()); // the delete question only
}

} // namespace

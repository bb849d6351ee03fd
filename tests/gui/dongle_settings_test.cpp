// The Dongle page's option bits, Get, Set and Remove Encryption, with the
// bytes read off a pseudo-terminal standing in for the Dongle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Frames.h"
#include "QuarnelTest.h"
#include "SimWindowTest.h"

namespace {

// Its 16 key bytes, 00 to 0F, are what the plain Set record carries at frame offsets 30 to 45.
const char* const kKeyText = kCountingKeyText;

// Everything on the Dongle page that a refused request must leave alone.
using DonglePage = DonglePageState;

// Requests are made through the page's message IDs, and the bytes are read from the pty that the
// tool writes to.
class DongleSettingsTest : public PtyWindowTest {
protected:
    // Clicks the check for the bit until it reaches the given state.
    void click_option(int bit, bool checked) { click_check(w->dongleOptionCheck[bit], checked); }

    void fill_page(const char* options, const char* key = kKeyText)
    {
        w->dongleManufacturer->setText("0x2324:HYD");
        w->dongleIdNo->setText("12345678");
        w->dongleVersion->setText("07");
        w->dongleMedia->setText("0x0e:Bus / System component");
        w->dongleOptionsHex->setText(options);
        w->dongleAesKey->setText(key);
    }

    // A snapshot of the page, taken before and after a press, shows that a refused request changed
    // nothing.
    DonglePage page() const { return dongle_page_state(w); }

    // Reads up to expected bytes with a timeout of 1000. A short frame shows up as a size
    // mismatch.
    Bytes sent(size_t expected) { return pty.readFromTool(1000, expected); }
};

// ---- option bits ----

struct OptionCase {
    // before is the starting hex text, bit is the check clicked, checked is the state it is
    // clicked to, and after is the resulting text.
    const char* before;
    int bit;
    bool checked;
    const char* after;
};

class DongleSettingsOption : public DongleSettingsTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(DongleSettingsOption, CheckButtonRewritesTheOptionText)
{
    const OptionCase& c = GetParam();
    w->dongleOptionsHex->setText(c.before);
    click_option(c.bit, c.checked);
    EXPECT_EQ(FXString(c.after), w->dongleOptionsHex->getText());
    EXPECT_TRUE(nothing_sent().empty());
    EXPECT_TRUE(boxes.boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Bits, DongleSettingsOption,
    // What each check does to its bit is clicked through the page's widgets
    // elsewhere; these are the texts the bits are read from and written as.
    ::testing::Values(OptionCase{"", 0, true, "01"},       // an emptied text counts as 0
                      OptionCase{"FF", 0, false, "fe"},    // written back in lower case
                      OptionCase{"7", 1, true, "02"}));    // one digit is no option byte

// Masks of zero or several bits leave "85" unchanged even with every check ticked, so only a
// single-bit mask can move the text.
TEST_F(DongleSettingsTest, MaskOfNoSingleBitChangesNothing)
{
    w->dongleOptionsHex->setText("85");
    for (int bit = 0; bit < 8; bit++)
        w->dongleOptionCheck[bit]->setCheck(TRUE);
    for (uint8_t mask : {0x00, 0x03, 0x81, 0xFF}) {
        w->set_dongle_option_from_chkbox(mask);
        EXPECT_EQ(FXString("85"), w->dongleOptionsHex->getText()) << int(mask);
    }
}

// ---- Get ----

TEST_F(DongleSettingsTest, PlainGetSendsTheGetFrameAndEmptiesAllButTheKey)
{
    fill_page("83");
    // Checks are ticked first, to show that Get clears them with the texts.
    w->dongleOptionCheck[0]->setCheck(TRUE);
    w->dongleOptionCheck[1]->setCheck(TRUE);
    press(Quarnel::ID_DONGLE_GET);

    EXPECT_EQ((Bytes{0x68, 0x09, 0x09, 0x68, 0x53, 0xFB, 0x7A, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x01, 0xD8, 0x16}),
              sent(15));
    EXPECT_EQ(PENDING_DONGLE_GET, w->pendingRequest);
    // Get empties the page before the answer arrives, but keeps the key so an encrypted answer can
    // still be read.
    const DonglePage p = page();
    EXPECT_EQ("", p.manufacturer);
    EXPECT_EQ("", p.id);
    EXPECT_EQ("", p.version);
    EXPECT_EQ("", p.media);
    EXPECT_EQ("", p.options);
    EXPECT_EQ(kKeyText, p.key);
    EXPECT_EQ(std::vector<bool>(8, false), p.checks);
}

TEST_F(DongleSettingsTest, EncryptedGetIsOneBlockUnderTheKeyField)
{
    fill_page("84");
    press(Quarnel::ID_DONGLE_GET);

    // Bit 2 of "84" makes it the 29 byte encrypted frame. Without decrypt_cbc under the test's
    // key, the block would read back as noise.
    const Bytes frame = sent(29);
    ASSERT_EQ(29u, frame.size()) << hex(frame);
    EXPECT_TRUE(well_formed(frame));
    EXPECT_EQ((Bytes{0x68, 0x17, 0x17, 0x68, 0x53, 0xFB, 0x7A, 0x00, 0x00, 0x10, 0x04}), slice(frame, 0, 11));
    Bytes plain = {0x0F, 0x01};
    plain.resize(16, 0x2F);
    EXPECT_EQ(plain, decrypt_cbc(slice(frame, 11, 27)));
    // The answer will be encrypted with the same key: it is still there.
    EXPECT_EQ(FXString(kKeyText), w->dongleAesKey->getText());
    EXPECT_EQ(PENDING_DONGLE_GET, w->pendingRequest);
}

TEST_F(DongleSettingsTest, WirelessGetIsPlainWhateverTheOptions)
{
    fill_page("84");
    // On the wireless link a selected board is required, and the frame goes plain even with bit 2
    // set.
    w->wiredMode = 0;
    w->boardSelected = 1;
    press(Quarnel::ID_DONGLE_GET);
    EXPECT_EQ((Bytes{0x68, 0x09, 0x09, 0x68, 0x53, 0xFB, 0x7A, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x01, 0xD8, 0x16}),
              sent(15));
}

struct RequestCase {
    const char* name;
    FXSelector id;
};

class DongleSettingsNoBoard : public DongleSettingsTest, public ::testing::WithParamInterface<RequestCase> {};

// A wireless link with no board selected stops all three requests at the board check. Options,
// checks and the PENDING_STATS state all stay as they were.
TEST_P(DongleSettingsNoBoard, SendsAndChangesNothing)
{
    fill_page("85");
    w->dongleOptionCheck[2]->setCheck(TRUE);
    w->wiredMode = 0;
    w->boardSelected = 0;
    w->pendingRequest = PENDING_STATS;
    const DonglePage before = page();
    press(GetParam().id);

    EXPECT_EQ(std::vector<std::string>{"Please Select board."}, boxes.texts());
    EXPECT_TRUE(nothing_sent().empty());
    EXPECT_TRUE(before == page());
    EXPECT_EQ(PENDING_STATS, w->pendingRequest);
}

INSTANTIATE_TEST_SUITE_P(Requests, DongleSettingsNoBoard,
                         ::testing::Values(RequestCase{"Get", Quarnel::ID_DONGLE_GET},
                                           RequestCase{"Set", Quarnel::ID_DONGLE_SET},
                                           RequestCase{"RemoveEncryption", Quarnel::ID_DONGLE_REMOVE_ENC}),
                         [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// ---- Set ----

TEST_F(DongleSettingsTest, SetSendsTheRecordOfThePageTexts)
{
    // With "03", bit 2 is clear, so the frame is plain. L = 0x2A = 42 is 3 + 4 + 2 command bytes +
    // 33 record bytes.
    fill_page("03");
    const DonglePage before = page();
    press(Quarnel::ID_DONGLE_SET);

    const Bytes frame = sent(48);
    ASSERT_EQ(48u, frame.size()) << hex(frame);
    EXPECT_TRUE(well_formed(frame));
    EXPECT_EQ((Bytes{0x68, 0x2A, 0x2A, 0x68, 0x53, 0xFB, 0x7A, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x02}), slice(frame, 0, 13));
    // Record layout: option byte 0x03; Id No 12345678 as 78 56 34 12; manufacturer 0x2324 low byte
    // first; version 07; media 0x0E. The manufacturer, Id, version and media then repeat in that
    // order, and the key follows at offset 30.
    EXPECT_EQ((Bytes{0x03, 0x78, 0x56, 0x34, 0x12, 0x24, 0x23, 0x07, 0x0E, 0x24, 0x23, 0x78, 0x56, 0x34, 0x12, 0x07,
                     0x0E}),
              slice(frame, 13, 30));
    EXPECT_EQ((Bytes{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}),
              slice(frame, 30, 46));
    EXPECT_EQ(PENDING_DONGLE_SET, w->pendingRequest);
    // Unlike Get, Set leaves every field on the page as typed.
    EXPECT_TRUE(before == page());
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(DongleSettingsTest, ManufacturerWithoutLettersIsAccepted)
{
    fill_page("03");
    w->dongleManufacturer->setText("0x2324");
    press(Quarnel::ID_DONGLE_SET);
    const Bytes frame = sent(48);
    ASSERT_EQ(48u, frame.size()) << hex(frame);
    // The manufacturer sits at record offsets 5 and 6, that is frame bytes 18 and 19.
    EXPECT_EQ((Bytes{0x24, 0x23}), slice(frame, 13 + 5, 13 + 7));
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(DongleSettingsTest, EncryptedSetCarriesTheRecordInThreeBlocks)
{
    fill_page("07");
    press(Quarnel::ID_DONGLE_SET);

    const Bytes frame = sent(61);
    ASSERT_EQ(61u, frame.size()) << hex(frame);
    EXPECT_TRUE(well_formed(frame));
    // "07" sets bit 2. L = 0x37 = 55 is 3 + 4 + 48, and byte 9 is 0x30 = 48.
    EXPECT_EQ((Bytes{0x68, 0x37, 0x37, 0x68, 0x53, 0xFB, 0x7A, 0x00, 0x00, 0x30, 0x04}), slice(frame, 0, 11));
    const Bytes plain = decrypt_cbc(slice(frame, 11, 59));
    EXPECT_EQ((Bytes{0x0F, 0x02, 0x07, 0x78, 0x56, 0x34, 0x12, 0x24, 0x23, 0x07, 0x0E}), slice(plain, 0, 11));
    // The 35 bytes of command and record fill the block up to offset 35, followed by 13 bytes of
    // 0x2F.
    EXPECT_EQ(Bytes(13, 0x2F), slice(plain, 35, 48));
}

// Each case sets the manufacturer, media, options and key texts, presses id, and expects the
// single box text box.
struct RefusalCase {
    const char* name;
    const char* manufacturer;
    const char* media;
    const char* options;
    const char* key;
    FXSelector id;
    const char* box;
};

const char* const kManufacturerBox = "Input error\nManufacturer code must be in hex with leading 0x, ex: 0x622a";
const char* const kMediaBox = "Input error\nMedia code must be in hex with leading 0x, ex: 0x0E";
const char* const kAesBox = "Please key in the Dongle AES key";

class DongleSettingsRefusal : public DongleSettingsTest, public ::testing::WithParamInterface<RefusalCase> {};

// Ticked checks and PENDING_STATS make any change by the refused handler visible in the snapshot.
TEST_P(DongleSettingsRefusal, ShowsItsBoxAndSendsAndChangesNothing)
{
    const RefusalCase& c = GetParam();
    fill_page(c.options, c.key);
    w->dongleManufacturer->setText(c.manufacturer);
    w->dongleMedia->setText(c.media);
    w->dongleOptionCheck[0]->setCheck(TRUE);
    w->dongleOptionCheck[2]->setCheck(TRUE);
    w->pendingRequest = PENDING_STATS;
    const DonglePage before = page();
    press(c.id);

    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ(c.box, boxes.boxes()[0].text);
    EXPECT_EQ(app_title, boxes.boxes()[0].caption);
    EXPECT_TRUE(nothing_sent().empty());
    EXPECT_TRUE(before == page());
    EXPECT_EQ(PENDING_STATS, w->pendingRequest);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, DongleSettingsRefusal,
    ::testing::Values(
        RefusalCase{"CapitalX", "0X2324:HYD", "0x0e", "85", kKeyText, Quarnel::ID_DONGLE_SET, kManufacturerBox},
        RefusalCase{"NoPrefix", "2324:HYD", "0x0e", "85", kKeyText, Quarnel::ID_DONGLE_SET, kManufacturerBox},
        RefusalCase{"EmptyManufacturer", "", "0x0e", "85", kKeyText, Quarnel::ID_DONGLE_SET, kManufacturerBox},
        // The manufacturer is checked first.
        RefusalCase{"BothBad", "2324", "0e", "85", kKeyText, Quarnel::ID_DONGLE_SET, kManufacturerBox},
        RefusalCase{"MediaNoPrefix", "0x2324:HYD", "0e:Bus", "85", kKeyText, Quarnel::ID_DONGLE_SET, kMediaBox},
        RefusalCase{"MediaCapitalX", "0x2324:HYD", "0X0E", "85", kKeyText, Quarnel::ID_DONGLE_SET, kMediaBox},
        RefusalCase{"HiddenKeyWhileEncrypted", "0x2324:HYD", "0x0e", "85", "Crc16 for AES: 0x1234 ",
                    Quarnel::ID_DONGLE_SET, kAesBox},
        RefusalCase{"RemoveBadManufacturer", "0X2324", "0x0e", "85", kKeyText, Quarnel::ID_DONGLE_REMOVE_ENC,
                    kManufacturerBox},
        RefusalCase{"RemoveBadMedia", "0x2324", "", "85", kKeyText, Quarnel::ID_DONGLE_REMOVE_ENC, kMediaBox},
        RefusalCase{"RemoveHiddenKey", "0x2324", "0x0e", "85", "Crc16 for AES: 0x1234 ",
                    Quarnel::ID_DONGLE_REMOVE_ENC, kAesBox},
        // The masked key cannot encrypt the request either.
        RefusalCase{"MaskedKeyWhileEncrypted", "0x2324:HYD", "0x0e", "85", "********************************",
                    Quarnel::ID_DONGLE_SET, kAesBox},
        RefusalCase{"RemoveMaskedKey", "0x2324", "0x0e", "85", "********************************",
                    Quarnel::ID_DONGLE_REMOVE_ENC, kAesBox}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

struct KeyCase {
    const char* name;
    const char* options;
    int wiredMode;
    std::string key;
    Bytes keyBytes;
};

class DongleSettingsKey : public DongleSettingsTest, public ::testing::WithParamInterface<KeyCase> {};

// In a plain Set, a hidden or masked key field is sent as 16 bytes of 0x2A and no box appears. The
// wireless case with "87" goes plain as well.
TEST_P(DongleSettingsKey, KeyFieldOfThePlainRecord)
{
    const KeyCase& c = GetParam();
    fill_page(c.options, c.key.c_str());
    w->wiredMode = c.wiredMode;
    w->boardSelected = 1;
    press(Quarnel::ID_DONGLE_SET);
    const Bytes frame = sent(48);
    ASSERT_EQ(48u, frame.size()) << hex(frame);
    EXPECT_EQ(c.keyBytes, slice(frame, 30, 46));
    EXPECT_TRUE(boxes.boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DongleSettingsKey,
    ::testing::Values(KeyCase{"HiddenWithEncryptionOff", "03", 1, "Crc16 for AES: 0x1234 ", Bytes(16, 0x2A)},
                      KeyCase{"HiddenOnTheWirelessLink", "87", 0, "Crc16 for AES: 0xbeef ", Bytes(16, 0x2A)},
                      KeyCase{"MaskedKeepsTheKey", "03", 1, std::string(32, '*'), Bytes(16, 0x2A)},
                      KeyCase{"FortyDigits", "03", 1, kHex40, hex40_key(16)}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// ---- Remove Encryption ----

TEST_F(DongleSettingsTest, RemoveEncryptionGoesUnderTheOldKeyAndClearsBit2)
{
    // "85" has bit 2 set, so the request goes encrypted under the key field: 61 bytes with 30 04
    // at bytes 9 and 10.
    fill_page("85");
    w->dongleOptionCheck[0]->setCheck(TRUE);
    w->dongleOptionCheck[2]->setCheck(TRUE);
    press(Quarnel::ID_DONGLE_REMOVE_ENC);

    const Bytes frame = sent(61);
    ASSERT_EQ(61u, frame.size()) << hex(frame);
    EXPECT_TRUE(well_formed(frame));
    EXPECT_EQ((Bytes{0x30, 0x04}), slice(frame, 9, 11));
    const Bytes plain = decrypt_cbc(slice(frame, 11, 59));
    // The record carries 0x85 with bit 2 cleared, 0x81. The page takes the same value, clearing
    // only check 2.
    EXPECT_EQ((Bytes{0x0F, 0x02, 0x81}), slice(plain, 0, 3));
    EXPECT_EQ(FXString("81"), w->dongleOptionsHex->getText());
    EXPECT_FALSE(w->dongleOptionCheck[2]->getCheck());
    EXPECT_TRUE(w->dongleOptionCheck[0]->getCheck());
    EXPECT_EQ(PENDING_REMOVE_ENC, w->pendingRequest);

    // From now on the Dongle is asked in the clear.
    press(Quarnel::ID_DONGLE_GET);
    // Bit 2 is now clear, so the next Get is the 15 byte plain frame.
    EXPECT_EQ(15u, sent(15).size());
}

TEST_F(DongleSettingsTest, RemoveEncryptionOfAPlainDongleIsPlain)
{
    fill_page("81");
    press(Quarnel::ID_DONGLE_REMOVE_ENC);
    const Bytes frame = sent(48);
    ASSERT_EQ(48u, frame.size()) << hex(frame);
    // Frame byte 13 is the record's option byte. Bit 2 was already clear in 0x81, so it and the
    // page text stay "81".
    EXPECT_EQ(0x81, frame[13]);
    EXPECT_EQ(FXString("81"), w->dongleOptionsHex->getText());
}

// ---- texts no installer would type ----

TEST_F(DongleSettingsTest, HostileTextsInEveryFieldStillMakeWellFormedFrames)
{
    FXTextField* const fields[] = {w->dongleManufacturer, w->dongleIdNo,       w->dongleVersion,
                                   w->dongleMedia,        w->dongleOptionsHex, w->dongleAesKey};
    for (FXTextField* field : fields) {
        for (const HostileText& c : hostile_texts()) {
            SCOPED_TRACE(c.name);
            fill_page("03");
            std::string text = c.text;
            // The two code fields need their prefix to pass the input check.
            if (field == w->dongleManufacturer || field == w->dongleMedia)
                text = "0x" + text;
            field->setText(text.c_str());
            press(Quarnel::ID_DONGLE_SET);
            const Bytes frame = sent_frame();
            EXPECT_TRUE(frame.size() == 48u || frame.size() == 61u) << frame.size();
            EXPECT_TRUE(well_formed(frame));
            EXPECT_TRUE(boxes.boxes().empty());
        }
    }
}

// ---- against the simulated Dongle ----

class DongleSettingsSim : public SimWindowTest {
protected:
    void click_option(int bit, bool checked) { click_check(w->dongleOptionCheck[bit], checked); }

    // The record the simulated Dongle holds after the last Set, copied into Bytes for comparison.
    Bytes stored() const
    {
        const sim::DongleRecord r = model.dongleRecord();
        return Bytes(r.begin(), r.end());
    }
};

TEST_F(DongleSettingsSim, SetThenGetShowsWhatWasTyped)
{
    // The installer types the address and key and ticks the options of a
    // fresh page ("80"): M-Bus, radio, initiated.
    w->dongleManufacturer->setText("0x2324:HYD");
    w->dongleIdNo->setText("12345678");
    w->dongleVersion->setText("07");
    w->dongleMedia->setText("0x0e:Bus / System component");
    w->dongleAesKey->setText(kKeyText);
    // From "80", bits 0 and 1 give 0x83. Ticking "Dongle initiated" clears bit 7, giving "03".
    click_option(0, true);
    click_option(1, true);
    click_option(7, true);
    ASSERT_EQ(FXString("03"), w->dongleOptionsHex->getText());

    request(Quarnel::ID_DONGLE_SET);
    // The stored record has the same layout as the plain Set frame: option byte, address fields,
    // then the 16 key bytes.
    EXPECT_EQ((Bytes{0x03, 0x78, 0x56, 0x34, 0x12, 0x24, 0x23, 0x07, 0x0E, 0x24, 0x23, 0x78, 0x56, 0x34, 0x12, 0x07,
                     0x0E, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
                     0x0F}),
              stored());

    request(Quarnel::ID_DONGLE_GET);
    EXPECT_EQ(FXString("0x2324:HYD"), w->dongleManufacturer->getText());
    EXPECT_EQ(FXString("12345678"), w->dongleIdNo->getText());
    EXPECT_EQ(FXString("07"), w->dongleVersion->getText());
    EXPECT_EQ(FXString("0x0e:Bus / System component"), w->dongleMedia->getText());
    EXPECT_EQ(FXString("03"), w->dongleOptionsHex->getText());
    // Check 7 reads ticked because bit 7 of 0x03 is clear.
    const bool checks[8] = {true, true, false, false, false, false, false, true};
    for (int b = 0; b < 8; b++)
        EXPECT_EQ(checks[b], w->dongleOptionCheck[b]->getCheck() == TRUE) << b;
    // Outside service mode the key is not shown.
    EXPECT_EQ(FXString(aes_cmp), w->dongleAesKey->getText());
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(DongleSettingsSim, EncryptionOnThenOffAgain)
{
    w->dongleManufacturer->setText("0x2324:HYD");
    w->dongleIdNo->setText("12345678");
    w->dongleVersion->setText("07");
    w->dongleMedia->setText("0x0e:Bus / System component");
    w->dongleAesKey->setText(kKeyText);
    w->dongleOptionsHex->setText("03");
    request(Quarnel::ID_DONGLE_SET);

    // Switched on: the request goes under the key the Dongle now holds.
    click_option(2, true);
    // Bit 2 is now set in "07", so this Set goes encrypted under the key the Dongle took in the
    // first Set.
    request(Quarnel::ID_DONGLE_SET);
    EXPECT_EQ(0x07, stored()[0]);

    // The Dongle answers encrypted; the key field is still there to read it.
    request(Quarnel::ID_DONGLE_GET);
    EXPECT_EQ(FXString("07"), w->dongleOptionsHex->getText());
    EXPECT_EQ(FXString("12345678"), w->dongleIdNo->getText());
    EXPECT_TRUE(boxes.boxes().empty());

    // The answer masked the key; the installer types it again to remove the encryption.
    w->dongleAesKey->setText(kKeyText);
    // The Dongle still encrypts, so Remove goes under the re-typed key and stores 0x07 with bit 2
    // cleared, 0x03.
    request(Quarnel::ID_DONGLE_REMOVE_ENC);
    EXPECT_EQ(0x03, stored()[0]);
    EXPECT_EQ(FXString("03"), w->dongleOptionsHex->getText());

    // After the removal, Get goes plain and reads back "03" with check 2 clear.
    request(Quarnel::ID_DONGLE_GET);
    EXPECT_EQ(FXString("03"), w->dongleOptionsHex->getText());
    EXPECT_FALSE(w->dongleOptionCheck[2]->getCheck());
    EXPECT_TRUE(boxes.boxes().empty());
}

} // namespace

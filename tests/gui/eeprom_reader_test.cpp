// "Get EEPROM contents" and "Clear EEPROM display" over a pseudo-terminal
// whose other end the test plays: the request bytes as they go out, and the
// dump the answers leave on the page; then against the simulated Dongle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Frames.h"
#include "MeterRecord.h"
#include "QuarnelTest.h"
#include "SimWindowTest.h"

namespace {

const char kServiceIni[] = "COM  3;\n" QUARNEL_SERVICE_MARKER "\n";
const char kKey[] = "000102030405060708090a0b0c0d0e0f";

Bytes plain_request(uint8_t low, uint8_t high)
{
    // Page 1 gives the frame checked in PageOneGoesOutAsTheseBytes. Its length byte is 0x0B, for
    // C, A and the nine data bytes. Its address bytes are 80 00. Its checksum is 0x5C, the low
    // byte of 0x53+0xFB+0x7A+0x0F+0x05+0x80 = 0x25C.
    return long_frame(0x53, 0xFB, {0x7A, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x05, low, high});
}

// The 21 data bytes before encryption: the 16 from 0x0F on end in twelve fillers.
Bytes plain_image(uint8_t low, uint8_t high)
{
    // Bytes 3 and 4 hold 0x10 and 0x04 where the plain request has zeros; 0x10 equals the 16 bytes
    // that follow from 0x0F on.
    Bytes data = {0x7A, 0x00, 0x00, 0x10, 0x04, 0x0F, 0x05, low, high};
    data.resize(21, 0x2F);
    return data;
}

Bytes encrypted_request(uint8_t low, uint8_t high)
{
    const Bytes image = plain_image(low, high);
    // Only the 16 bytes from index 5 are encrypted, one block. The first five stay readable and
    // lead the data, which is then 5 + 16 = 21 bytes; with C and A added, the length byte becomes
    // 0x17.
    const Bytes cipher = cbc_encrypt(from_hex(kKey), Bytes(image.begin() + 5, image.end()));
    return long_frame(0x53, 0xFB, cat(Bytes(image.begin(), image.begin() + 5), cipher));
}

// 128 bytes that differ from page to page and from byte to byte.
Bytes page_bytes(uint16_t start)
{
    Bytes b;
    for (int i = 0; i < 128; i++)
        b.push_back(static_cast<uint8_t>((start >> 7) * 31 + i * 7));
    return b;
}

// The Dongle's answer: the 12-byte header, then 0x0F 0x0C, the start address
// low byte first and the bytes; in mode 4 filled with 0x2F and encrypted.
Bytes eeprom_answer(uint16_t start, const Bytes& bytes, bool encrypted)
{
    Bytes body = cat({{0x0F, 0x0C, static_cast<uint8_t>(start & 0xFF), static_cast<uint8_t>(start >> 8)}, bytes});
    uint8_t n = 0;
    if (encrypted) {
        // Rounds up to whole 16-byte blocks: 4 + 128 = 132 bytes become 144, so n reads 0x90.
        // Plain answers leave n at 0.
        body.resize((body.size() + 15) / 16 * 16, 0x2F);
        n = static_cast<uint8_t>(body.size());
        body = cbc_encrypt(from_hex(kKey), body);
    }
    // 0x78 0x56 0x34 0x12 is ID 12345678, low byte first; the last byte is the mode, 0x04 when
    // encrypted and 0x00 when plain.
    const Bytes header = {0x72, 0x78, 0x56, 0x34, 0x12, 0x24, 0x23, 0x07, 0x0E, 0x01, 0x00, n,
                          static_cast<uint8_t>(encrypted ? 0x04 : 0x00)};
    return long_frame(0x08, 0xFB, cat(header, body));
}

// How the page shows a block: an empty line, then eight rows of sixteen.
std::string dump_of(uint16_t start, const Bytes& bytes)
{
    // Each block opens with its own empty line, so dumps of several pages can simply be
    // concatenated to match the page text.
    std::string out = "\n";
    for (int row = 0; row < 8; row++) {
        char address[16];
        // Row addresses count on from the block's start: start 0x0180 at row 2 gives "0x01A0: ".
        // The bytes passed in must hold at least 128.
        std::snprintf(address, sizeof address, "0x%04X: ", start + 16 * row);
        out += address + hex(Bytes(bytes.begin() + 16 * row, bytes.begin() + 16 * row + 16)) + "\n";
    }
    return out;
}

class EepromReader : public PtyWindowTest {
protected:
    void SetUp() override
    {
        // Resets the frame parser so that a frame still held from an earlier test cannot take in
        // this test's answer bytes.
        MBUS_reset_parser();
        connect_com3(kServiceIni);
        ASSERT_NE(nullptr, w->eepromPageField);
        // This must be the same key that cbc_encrypt uses in the helpers above, or encrypted
        // requests and answers would not compare equal.
        w->dongleAesKey->setText(kKey);
    }

    void read_page(const char* page)
    {
        w->eepromPageField->setText(page);
        press(Quarnel::ID_EEPROM_GET);
    }
    // The Dongle answers; one poll run takes it in.
    void answer(uint16_t start, const Bytes& bytes, bool encrypted = false)
    {
        ASSERT_TRUE(pty.sendToTool(eeprom_answer(start, bytes, encrypted)));
        // One poll run is enough to read the whole answer and write it to the page.
        tick();
    }
    std::string dump() const { return w->eepromText->getText().text(); }
    std::string comm_status() const { return w->commStatusBar->getStatusLine()->getNormalText().text(); }
};

// ---------------------------------------------------------------- requests

struct RequestCase {
    const char* name;
    const char* page;
    const char* options;
    int wiredMode;
    uint8_t low;
    uint8_t high;
    bool encrypted;
};

class EepromRequest : public EepromReader, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(EepromRequest, AddressesThePageAndAwaitsItsBlock)
{
    const RequestCase& c = GetParam();
    // Encryption needs both option bit 0x04 and the wired link. "84" with wiredMode 1 encrypts,
    // while "03" (bit off) and "84" with wiredMode 0 both go out plain.
    w->dongleOptionsHex->setText(c.options);
    w->wiredMode = c.wiredMode;
    // A board is selected so that the radio-link case gets past the board check, which is tested
    // on its own below.
    w->boardSelected = 1;
    // Preset text, so the test can show that a request leaves the dump as it was.
    w->eepromText->setText("earlier");
    read_page(c.page);

    if (c.encrypted) {
        const Bytes frame = encrypted_request(c.low, c.high);
        EXPECT_EQ(hex(frame), hex(sent_frame()));
        // The plain image first, as the frame would be without encryption.
        std::vector<std::string> expected =
            tx_lines(cat({{0x68, 0x17, 0x17, 0x68, 0x53, 0xFB}, plain_image(c.low, c.high)}));
        expected.push_back("Encrypted:");
        for (const std::string& line : tx_lines(frame))
            expected.push_back(line);
        EXPECT_EQ(expected, trace_messages(w));
    } else {
        const Bytes frame = plain_request(c.low, c.high);
        EXPECT_EQ(hex(frame), hex(sent_frame()));
        EXPECT_EQ(tx_lines(frame), trace_messages(w));
    }
    EXPECT_EQ(PENDING_EEPROM, w->pendingRequest);
    EXPECT_EQ(COMM_BAR_WAIT_TEXT, comm_status());
    EXPECT_EQ("earlier", dump()) << "the dump is not emptied by a request";
    EXPECT_TRUE(boxes.boxes().empty());
    // Puts back the wired link, which the other tests of this fixture assume.
    w->wiredMode = 1;
}

// A page maps to page * 128, with the page number taken mod 256: 300 reads page 44 (0x1600), -1
// reads 255 (0x7F80), and empty or non-numeric text reads page 0.
INSTANTIATE_TEST_SUITE_P(
    Pages, EepromRequest,
    ::testing::Values(RequestCase{"Page0", "0", "80", 1, 0x00, 0x00, false},
                      RequestCase{"Page1", "1", "80", 1, 0x80, 0x00, false},
                      RequestCase{"Page255", "255", "80", 1, 0x80, 0x7F, false},
                      RequestCase{"Page300ReadsPage44", "300", "80", 1, 0x00, 0x16, false},
                      RequestCase{"EmptyFieldReadsPage0", "", "80", 1, 0x00, 0x00, false},
                      RequestCase{"MinusOneReadsPage255", "-1", "80", 1, 0x80, 0x7F, false},
                      RequestCase{"LeadingZeros", "007", "80", 1, 0x80, 0x03, false},
                      RequestCase{"NoNumber", "x", "80", 1, 0x00, 0x00, false},
                      RequestCase{"OptionBit2OffIsPlain", "1", "03", 1, 0x80, 0x00, false},
                      RequestCase{"RadioLinkIsPlain", "1", "84", 0, 0x80, 0x00, false},
                      RequestCase{"EncryptedPage0", "0", "84", 1, 0x00, 0x00, true},
                      RequestCase{"EncryptedPage1", "1", "84", 1, 0x80, 0x00, true},
                      RequestCase{"EncryptedPage255", "255", "84", 1, 0x80, 0x7F, true}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST_F(EepromReader, PageOneGoesOutAsTheseBytes)
{
    read_page("1");
    EXPECT_EQ(from_hex("68 0B 0B 68 53 FB 7A 00 00 00 00 0F 05 80 00 5C 16"), sent_frame());
}

TEST_F(EepromReader, WithoutABoardOnTheRadioLinkNothingIsSent)
{
    // On the radio link with no board chosen, the click stops at the message box, so nothing is
    // sent, traced or awaited.
    w->wiredMode = 0;
    w->boardSelected = 0;
    read_page("1");
    EXPECT_EQ(std::vector<std::string>{"Please Select board."}, boxes.texts());
    EXPECT_TRUE(nothing_sent().empty());
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
    EXPECT_TRUE(trace_messages(w).empty());
    w->wiredMode = 1;
}

// ---------------------------------------------------------------- the dump

TEST_F(EepromReader, PagesAreAppendedInTheOrderTheyArrive)
{
    // Asking for page 3 before page 2 shows that blocks are appended in arrival order, not sorted
    // by address.
    read_page("3");
    answer(0x0180, page_bytes(0x0180));
    // Each answer ends the wait and reports done before the next page is asked for.
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
    EXPECT_EQ(COMM_BAR_DONE_TEXT, comm_status());
    read_page("2");
    answer(0x0100, page_bytes(0x0100));
    EXPECT_EQ(dump_of(0x0180, page_bytes(0x0180)) + dump_of(0x0100, page_bytes(0x0100)), dump());
}

TEST_F(EepromReader, EncryptedBlocksAreDumpedDecrypted)
{
    // Option byte 0x84 on the wired link sends page 255 encrypted. The 144 decrypted bytes yield
    // exactly the 128-byte block, and the filler after it never reaches the dump.
    w->dongleOptionsHex->setText("84");
    read_page("255");
    answer(0x7F80, page_bytes(0x7F80), true);
    EXPECT_EQ(dump_of(0x7F80, page_bytes(0x7F80)), dump());
    EXPECT_EQ(COMM_BAR_DONE_TEXT, comm_status());
}

TEST_F(EepromReader, ClearEmptiesTheDumpAndSendsNothing)
{
    read_page("0");
    answer(0x0000, page_bytes(0x0000));
    ASSERT_FALSE(dump().empty());
    // Drains the page request, so the check after Clear sees only what Clear itself sends.
    sent_frame();
    // Snapshot of the trace: Clear must add no lines to it.
    const std::string trace = trace_text();

    press(Quarnel::ID_EEPROM_CLEAR);
    EXPECT_EQ("", dump());
    EXPECT_TRUE(nothing_sent().empty());
    EXPECT_EQ(trace, trace_text());
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);

    // A page read after Clear starts the dump afresh, with nothing left of page 0.
    read_page("1");
    answer(0x0080, page_bytes(0x0080));
    EXPECT_EQ(dump_of(0x0080, page_bytes(0x0080)), dump());
}

TEST_F(EepromReader, NoAnswerLeavesTheDumpAsItWas)
{
    read_page("0");
    answer(0x0000, page_bytes(0x0000));
    const std::string before = dump();
    read_page("1");
    // Two ticks past the wired answer limit let the wait run out without touching the earlier
    // page's dump.
    for (int i = 0; i < WIRED_ANSWER_TICKS + 2; i++)
        tick();
    EXPECT_EQ(COMM_BAR_TIMEOUT_TEXT, comm_status());
    EXPECT_EQ(before, dump());
}

// ---------------------------------------------------------------- against the simulated Dongle

class EepromFromSim : public SimWindowTest {
protected:
    EepromFromSim() : SimWindowTest(PollTimer::Stopped, 1, true) {}

    void read_pages(const std::vector<int>& pages)
    {
        for (int page : pages) {
            w->eepromPageField->setText(FXStringVal(page));
            request(Quarnel::ID_EEPROM_GET);
        }
    }
    // What the simulated Dongle holds on those pages, as the page shows it.
    std::string dump_of_pages(const std::vector<int>& pages) const
    {
        const Bytes eeprom = model.eeprom();
        std::string out;
        for (int page : pages) {
            // Page 255 starts at 32640 (0x7F80), which still fits in uint16_t; the slice takes its
            // 128 bytes from the model's memory.
            const uint16_t start = static_cast<uint16_t>(128 * page);
            out += dump_of(start, slice(eeprom, start, start + 128u));
        }
        return out;
    }
};

TEST_F(EepromFromSim, ThreePagesShowWhatTheDongleHolds)
{
    ASSERT_NE(nullptr, w->eepromText);
    const std::vector<int> pages = {0, 1, 255};
    read_pages(pages);
    EXPECT_EQ(dump_of_pages(pages), w->eepromText->getText().text());
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(EepromFromSim, EncryptedDongleIsReadInModeFour)
{
    sim::DongleRecord d = model.dongleRecord();
    // Setting the encryption option in the simulated Dongle's record makes the tool encrypt once
    // it reads these settings back.
    d[SIM_DR_OPTIONS] |= DONGLE_OPT_ENCRYPTION_MBUS;
    model.setDongleRecord(d);
    std::string key = hex(Bytes(d.begin() + SIM_DR_KEY, d.end()));
    // hex() separates bytes with spaces; the key field takes the digits without them.
    key.erase(std::remove(key.begin(), key.end(), ' '), key.end());
    w->dongleAesKey->setText(key.c_str());
    // Its settings tell the tool to encrypt; in service mode the key stays readable.
    request(Quarnel::ID_DONGLE_GET);
    ASSERT_TRUE(record_option_byte(w->dongleOptionsHex->getText().text()) & DONGLE_OPT_ENCRYPTION_MBUS);
    w->eepromText->setText("");
    // Clearing the log leaves only the three EEPROM requests to count.
    model.clearLog();

    const std::vector<int> pages = {300, 2, 128};
    read_pages(pages);
    // Page 300 wraps to 44, so the expected dump uses pages 44, 2 and 128.
    EXPECT_EQ(dump_of_pages({44, 2, 128}), w->eepromText->getText().text());
    size_t encryptedRequests = 0;
    for (const sim::DongleModel::LogEntry& e : model.log())
        if (e.direction == sim::DongleModel::Direction::IN && e.bytes.size() > 10 && e.bytes[10] == 0x04)
            encryptedRequests++;
    EXPECT_EQ(3u, encryptedRequests);
    EXPECT_TRUE(boxes.boxes().empty());
}

} // namespace

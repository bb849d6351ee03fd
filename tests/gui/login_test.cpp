// Login profiles through the window's buttons: what "Store Data" writes into
// the settings file, what "Login" puts back on the pages, what "Remove"
// cuts, every refusal with the file left byte for byte as it was, keys kept
// in their "no key" form, and hostile settings files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "FileSizeLimit.h"
#include "Frames.h"
#include "LoginTexts.h"
#include "QuarnelTest.h"

namespace {

// A settings text with this marker on the line after the port line opens the window in service
// mode, where keys show in hex; the round-trip and no-key tests check serviceMode is 1 after
// opening such a text.
const std::string kMarker = QUARNEL_SERVICE_MARKER;
// The port line that every settings text here begins with; its 8 characters count in text_of_size
// and in every expected file prefix.
const std::string kPort = "COM  1;\n";
const std::string kService = kPort + kMarker + "\n";
// The line that opens the profile section, with the line feed that ends the line before it. Store
// appends records right after it, so each stored file is checked to begin with kPort + kSection.
const std::string kSection = "\nUsers:\n";
// Three keys of 32 hex digits (16 bytes) each, all different, so a stored record and a restored
// page show which key went where.
const char* const kKeyText = "00112233445566778899AABBCCDDEEFF";
const char* const kIekText = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF";
const char* const kMeterKeyText = "0102030405060708090A0B0C0D0E0F10";

// Box texts the tests compare verbatim with what the modal recorder caught.
const char* const kWrongPasswordBox = "Wrong password";
const char* const kDamagedBox = "The profile of this user is damaged in the settings file.\nNothing was changed.";

// The eleven texts of one meter page, in the order fill_meter pairs them with the page's fields.
struct MeterTexts11 {
    const char *options, *install, *address, *manufacturer, *id, *version, *media, *t1, *t2, *iek, *key;
};

// Options 0f, install state 1 and M-Bus address 5 are stored as "0f0105", and T1 900 and T2 10 as
// "84030a00": 900 is 0x0384 and 10 is 0x000a, each low byte first.
const MeterTexts11 kMeterExample = {"0f",    "1",   "5",  "0x1234:DZT", "11223344",   "02",
                                    "0x07:Water", "900", "10", kIekText,     kMeterKeyText};

// Sets the six Dongle text fields only; the option check buttons keep whatever state they had.
void fill_dongle(Quarnel* w, const char* options, const char* manufacturer, const char* id, const char* version,
                 const char* media, const char* key)
{
    w->dongleOptionsHex->setText(options);
    w->dongleManufacturer->setText(manufacturer);
    w->dongleIdNo->setText(id);
    w->dongleVersion->setText(version);
    w->dongleMedia->setText(media);
    w->dongleAesKey->setText(key);
}

// Slot s counts from 0 up to METER_SLOTS - 1. The two arrays are walked in parallel, so the order
// of texts must match the order of fields.
void fill_meter(Quarnel* w, int s, const MeterTexts11& t)
{
    const char* const texts[] = {t.options, t.install, t.address, t.manufacturer, t.id, t.version,
                                 t.media,   t.t1,      t.t2,      t.iek,          t.key};
    FXTextField* const fields[] = {w->meterOptionsHex[s], w->meterInstallState[s], w->meterMbusAddress[s],
                                   w->meterManufacturer[s], w->meterIdNo[s],     w->meterVersion[s],
                                   w->meterMedia[s],        w->meterT1Period[s], w->meterT2Fraction[s],
                                   w->meterIek[s],          w->meterKey[s]};
    for (size_t i = 0; i < 11; i++)
        fields[i]->setText(texts[i]);
}

// Empties every text field and clears every option check, on the Dongle page and on each meter
// slot, so that anything a later Login shows came from the profile.
void clear_pages(Quarnel* w)
{
    fill_dongle(w, "", "", "", "", "", "");
    // The Dongle's option checks are cleared along with its texts, since a login restores them
    // too.
    for (FXCheckButton* c : w->dongleOptionCheck)
        c->setCheck(FALSE);
    // meter_page_fields gives the text fields of one slot, so a field added to a page is cleared
    // here without a change to this helper.
    for (int s = 0; s < METER_SLOTS; s++) {
        for (FXTextField* f : meter_page_fields(w, s))
            f->setText("");
        // Eight option bits per meter; the check array is indexed by bit first, then by slot.
        for (int b = 0; b < 8; b++)
            w->meterOptionCheck[b][s]->setCheck(FALSE);
    }
}

// Pages as an installer fills them: a gas Dongle with its key, and the water
// meter with its IEK and key in slot 1.
void fill_example_pages(Quarnel* w)
{
    // Stored as "05", eight "FF" bytes, then "3412" for manufacturer 0x1234, "78563412" for Id
    // 12345678, "07" for the version and "03" for Gas: numbers with their low byte first.
    fill_dongle(w, "05", "0x1234:DZT", "12345678", "07", "0x03:Gas", kKeyText);
    fill_meter(w, 1, kMeterExample);
}

// A record of filler digits, as a file stored earlier holds it.
std::string filler_record(const std::string& name, const std::string& password = "secret", size_t meters = 0)
{
    // Meter lines for slots 0 up to meters - 1: each line starts with "0" and its slot digit in
    // place of the filler's first two characters.
    std::vector<std::string> lines;
    for (size_t i = 0; i < meters; i++)
        lines.push_back("0" + std::to_string(i) + meter_filler('7').substr(2));
    return login_record(name, password_digits(password), dongle_filler('6'), lines);
}

// A settings text of exactly `size` characters: the port line, lines of
// "x" (none longer than the reader's line limit) and the section line.
std::string text_of_size(size_t size)
{
    // For size 1000: fill is 1000 - 8 - 8 = 984, giving nine 100-character lines (99 "x" and a
    // line feed) and 84 more "x". The section text begins with a line feed, which ends that last
    // line. Size must be at least 16, the port and section together.
    std::string text = kPort;
    const size_t fill = size - kPort.size() - kSection.size();
    for (size_t i = 0; i < fill / 100; i++)
        text += std::string(99, 'x') + "\n";
    text += std::string(fill % 100, 'x');
    return text + kSection;
}

// Each test opens its own window on its own settings file through open(); the buttons are pressed
// through the helpers below, and boxes catches every message box the window shows.
class LoginTest : public QuarnelTest {
protected:
    // The window on a settings file holding `ini`; no file at all with `noFile`.
    void open(const std::string& ini, bool noFile = false)
    {
        // With noFile the file is not written, so the window opens with no settings file at all.
        if (!noFile)
            config.writeIni(ini);
        // The poll timer stays stopped, so no timer run changes the pages or the trace while a
        // test works.
        w = open_quarnel(PollTimer::Stopped);
        // Called right after opening and before any press; the tests then expect trace() to hold
        // only the lines their own presses added.
        w->onCmdrs232INClear(nullptr, 0, nullptr);
    }
    void user(const std::string& name, const std::string& password)
    {
        w->userNameField->setText(name.c_str());
        w->passwordField->setText(password.c_str());
    }
    // Each helper presses one button of the login page: store a new profile, log in, remove.
    void store() { press(Quarnel::ID_NEW_DATA_LOGIN); }
    void login() { press(Quarnel::ID_SEL_LOGIN); }
    void remove() { press(Quarnel::ID_REMOVE_LOGIN); }
    // The trace lines the buttons leave, which tests compare with "New username" and "User
    // removed".
    std::vector<std::string> trace() const { return trace_messages(w); }

    ModalRecorder boxes;
};

// ---------------------------------------------------------------- what Store writes

TEST_F(LoginTest, StoreWritesTheExamplePagesByteForByte)
{
    // A file with just the port line: no section yet, so Store adds the section line before the
    // record.
    open(kPort);
    fill_example_pages(w);
    user("bob", "secret");
    store();

    // 105 + 3 + 215 characters
    const std::string record = "0143bob;" + password_digits("secret") + ";" +
                               "05FFFFFFFFFFFFFFFF3412785634120703" + stored_key_digits(from_hex(kKeyText)) + "\n" +
                               "010f0105FF4433221134120207FFFFFFFFFFFFFFFF84030a00" +
                               stored_key_digits(from_hex(kIekText)) + stored_key_digits(from_hex(kMeterKeyText)) +
                               "3030303030303030303030303030303030" + "FF" + std::string(64, '0') + "\n";
    EXPECT_EQ(kPort + kSection + record, config.readIni());
    EXPECT_TRUE(boxes.texts().empty());
    // A new profile traces "New username"; "User removed" appears only where an old record was
    // cut.
    EXPECT_EQ(std::vector<std::string>{"New username"}, trace());
}

// name labels the generated test; slots lists the meter pages filled besides the Dongle page.
struct LengthCase {
    const char* name;
    std::string user;
    std::vector<int> slots;
};

void PrintTo(const LengthCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoginRecordLength : public LoginTest, public ::testing::WithParamInterface<LengthCase> {};

// Each filled meter page adds one line; every line stays below the reader's
// line limit, so the file reads back whole.
TEST_P(LoginRecordLength, Is105AndTheNameAnd215PerMeterLine)
{
    // Each case tests one record shape; for ThreeMeters the record is 105 + 3 + 3 * 215 = 753
    // characters, 02f1 in hex.
    const LengthCase& c = GetParam();
    open(kPort);
    fill_example_pages(w);
    // With slot 1's Id No emptied, only the slots in c.slots end up in the record, as the line
    // count below requires.
    w->meterIdNo[1]->setText("");
    for (int s : c.slots)
        fill_meter(w, s, kMeterExample);
    user(c.user, "secret");
    store();
    ASSERT_TRUE(boxes.texts().empty()) << boxes.texts()[0];

    const std::string file = config.readIni();
    ASSERT_EQ(0u, file.find(kPort + kSection));
    const std::string record = file.substr(kPort.size() + kSection.size());
    // The 105 and each 215 include the line feed of their line, hence 104 and 214 as line sizes
    // below.
    const size_t length = 105 + c.user.size() + 215 * c.slots.size();
    EXPECT_EQ(length, record.size());
    // The first four characters of a record hold its full length, line feeds included, in hex.
    EXPECT_EQ(length, std::stoul(record.substr(0, 4), nullptr, 16));
    const std::vector<std::string> lines = split_lines(record);
    ASSERT_EQ(1 + c.slots.size(), lines.size());
    EXPECT_EQ(104 + c.user.size(), lines[0].size());
    for (size_t i = 0; i < c.slots.size(); i++) {
        EXPECT_EQ(214u, lines[1 + i].size());
        // Each meter line starts with its 0-based slot number as two digits, so slot 2 gives "02".
        EXPECT_EQ("0" + std::to_string(c.slots[i]), lines[1 + i].substr(0, 2));
    }
    for (const std::string& line : lines)
        EXPECT_LE(line.size(), size_t(CFG_LINE_MAX));
    // rdCfgFile returns 1 when the read worked; equal text proves no line was cut at CFG_LINE_MAX
    // and nothing was lost at the buffer size, even for the longest case of 98 + 4 * 215 + 105 =
    // 1063 characters.
    char read[CFG_BUFFER_SIZE];
    ASSERT_EQ(1, rdCfgFile(read, sizeof(read)));
    EXPECT_EQ(file, read);
}

// The third case uses the longest name Store takes, 98 characters; 99 is refused in the refusal
// cases.
INSTANTIATE_TEST_SUITE_P(Pages, LoginRecordLength,
                         ::testing::Values(LengthCase{"NoMeterShortName", "a", {}},
                                           LengthCase{"ThreeMeters", "bob", {0, 2, 3}},
                                           LengthCase{"AllMetersLongestName", std::string(98, 'n'), {0, 1, 2, 3}}),
                         [](const ::testing::TestParamInfo<LengthCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- lookup through the buttons

class LoginLookup : public LoginTest, public ::testing::WithParamInterface<bool> {};

// "bob" is the tail of "jimbob;", so a lookup that matched on the end of a name would find the
// wrong record; both storing orders are tried, and the records differ only in the Dongle Id No.
TEST_P(LoginLookup, BobNeverFindsJimbob)
{
    open(kPort);
    fill_example_pages(w);
    const bool bobFirst = GetParam();
    for (const char* name : bobFirst ? std::vector<const char*>{"bob", "jimbob"}
                                     : std::vector<const char*>{"jimbob", "bob"}) {
        w->dongleIdNo->setText(std::string(name) == "bob" ? "22222222" : "11111111");
        user(name, std::string(name) == "bob" ? "bobpw1" : "jimpw1");
        store();
    }
    ASSERT_TRUE(boxes.texts().empty());

    // Emptied first, so the Id shown afterwards can only have come from the profile.
    w->dongleIdNo->setText("");
    user("bob", "bobpw1");
    login();
    EXPECT_EQ(FXString("22222222"), w->dongleIdNo->getText());
    // A good login replaces the typed password with "Password: OK" and keeps the password's digits
    // in loginPasswordHex.
    EXPECT_EQ(FXString("Password: OK"), w->passwordField->getText());
    EXPECT_EQ(password_digits("bobpw1"), std::string(w->loginPasswordHex));

    user("jimbob", "jimpw1");
    login();
    EXPECT_EQ(FXString("11111111"), w->dongleIdNo->getText());
    EXPECT_TRUE(boxes.texts().empty());
}

INSTANTIATE_TEST_SUITE_P(Order, LoginLookup, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "BobFirst" : "JimbobFirst");
                         });

// ---------------------------------------------------------------- round trip

// A 33-byte Dongle record and a 107-byte meter answer as a Get brings them.
Bytes dongle_answer()
{
    // A 33-byte Dongle record; its last 16 bytes (17 to 32) are the key, which the round-trip test
    // reads back from the page.
    return from_hex("85 12 34 56 78 24 23 07 0E 24 23 78 56 34 12 07 0E "
                    "2B 7E 15 16 28 AE D2 A6 AB F7 15 88 09 CF 4F 3C");
}

// A 107-byte meter answer: slot, options, install state and address in bytes 0 to 3; T1 and T2 in
// 21 to 24, low byte first; IEK in 25 to 40 and key in 41 to 56.
Bytes meter_answer(uint8_t slot, uint8_t options, uint8_t install, uint8_t address, uint16_t t1, uint16_t t2)
{
    Bytes a(107, 0x00);
    a[0] = slot;
    a[1] = options;
    a[2] = install;
    a[3] = address;
    // The first byte depends on the slot, so each meter page shows its own values in these fields.
    const Bytes wired = {static_cast<uint8_t>(0x10 + slot), 0x22, 0x33, 0x44, 0xF4, 0x16, 0x3C, 0x07};
    std::copy(wired.begin(), wired.end(), a.begin() + 5);
    // For t1 = 900 (0x0384): byte 21 gets 0x84 and byte 22 gets 0x03.
    a[21] = static_cast<uint8_t>(t1);
    a[22] = static_cast<uint8_t>(t1 >> 8);
    a[23] = static_cast<uint8_t>(t2);
    a[24] = static_cast<uint8_t>(t2 >> 8);
    // For slot 1 the IEK runs 0x40 to 0x4F and the key 0xE0 down to 0xD1, so keys differ per slot
    // and between IEK and key.
    for (int i = 0; i < 16; i++) {
        a[25 + i] = static_cast<uint8_t>(0x40 * slot + i);
        a[41 + i] = static_cast<uint8_t>(0xF0 - 0x10 * slot - i);
    }
    return a;
}

// A profile with three meter pages comes back exactly, keys included
// (service mode shows them); the fourth page keeps what it showed, and
// removing the profile gives back the file as it was before the store.
TEST_F(LoginTest, RoundTripRestoresThreeMeterPagesAndRemoveGivesTheFileBack)
{
    // alice's record with two meter lines sits before the store, so the later Remove must cut only
    // bob and leave alice byte for byte.
    const std::string before = kService + kSection + filler_record("alice", "alice1", 2);
    open(before);
    ASSERT_EQ(1, w->serviceMode);

    Bytes dongle = dongle_answer();
    // Fed in as a Bus answer and three meter answers, so the pages hold what a Get would show
    // before the store.
    w->handleBus(dongle.data(), dongle.size());
    Bytes meters[3] = {meter_answer(0, 0x41, 1, 1, 900, 4), meter_answer(1, 0x0f, 252, 250, 65535, 10),
                       meter_answer(2, 0xc7, 255, 0, 0, 1)};
    for (Bytes& m : meters)
        w->handleMeter(m.data(), 107, 107);
    const DonglePageState dongleBefore = dongle_page_state(w);
    ASSERT_EQ("2B7E151628AED2A6ABF7158809CF4F3C", dongleBefore.key);
    MeterPageState pages[3];
    for (int s = 0; s < 3; s++)
        pages[s] = meter_page_state(w, s);

    user("bob", "secret");
    store();
    ASSERT_TRUE(boxes.texts().empty());

    // Slot 3 gets texts of its own, including some Store would refuse; the profile has no line for
    // slot 3, so Login must leave them as typed.
    clear_pages(w);
    fill_meter(w, 3, {"12", "3", "4", "0x0001:AAA", "123", "9", "0x", "5", "6", "77", "88"});
    const MeterPageState fourth = meter_page_state(w, 3);
    // Typed longer than six characters, and Login still takes it since it begins with the stored
    // "secret".
    user("bob", "secret and more");
    login();

    EXPECT_TRUE(boxes.texts().empty());
    EXPECT_EQ(FXString("Password: OK"), w->passwordField->getText());
    EXPECT_EQ(dongleBefore, dongle_page_state(w));
    for (int s = 0; s < 3; s++)
        EXPECT_EQ(pages[s], meter_page_state(w, s)) << "slot " << s;
    EXPECT_EQ(fourth, meter_page_state(w, 3));

    user("bob", "secret");
    remove();
    EXPECT_TRUE(boxes.texts().empty());
    // Remove restores the file exactly, so Store added nothing but bob's record behind the
    // section.
    EXPECT_EQ(before, config.readIni());
    EXPECT_EQ((std::vector<std::string>{"New username", "User removed"}), trace());
}

// ---------------------------------------------------------------- CR LF line ends

// Where the tool comes from, the settings file is written in text mode, so
// on disk its lines end with CR LF. Profiles stored there log in and are
// removed as here; the file is written back with line feeds.
TEST_F(LoginTest, ProfilesStoredWithCrLfLineEndsLogInAndOneIsRemoved)
{
    // Two profiles are stored here with line feeds, then the whole file is rewritten with CR LF
    // ends.
    open(kPort);
    fill_example_pages(w);
    user("bob", "secret");
    store();
    const std::string withBob = config.readIni();
    ASSERT_EQ(0u, withBob.find(kPort + kSection));
    clear_pages(w);
    fill_dongle(w, "03", "0x4321:ABC", "87654321", "09", "0x07:Water", kKeyText);
    MeterTexts11 meter = kMeterExample;
    meter.id = "55667788";
    fill_meter(w, 2, meter);
    user("alice", "alice1");
    store();
    ASSERT_TRUE(boxes.texts().empty());
    const std::string stored = config.readIni();
    // Everything the second Store appended: alice's record in its line-feed form.
    const std::string alice = stored.substr(withBob.size());
    // From here the file on disk has CR LF line ends, as one written in text mode has.
    config.writeIni(crlf_line_ends(stored));

    clear_pages(w);
    user("bob", "secret");
    login();
    EXPECT_TRUE(boxes.texts().empty());
    EXPECT_EQ(FXString("Password: OK"), w->passwordField->getText());
    EXPECT_EQ(FXString("12345678"), w->dongleIdNo->getText());
    EXPECT_EQ(FXString("11223344"), w->meterIdNo[1]->getText());
    clear_pages(w);
    user("alice", "alice1");
    login();
    EXPECT_TRUE(boxes.texts().empty());
    EXPECT_EQ(FXString("Password: OK"), w->passwordField->getText());
    EXPECT_EQ(FXString("87654321"), w->dongleIdNo->getText());
    EXPECT_EQ(FXString("55667788"), w->meterIdNo[2]->getText());

    user("bob", "secret");
    remove();
    EXPECT_TRUE(boxes.texts().empty());
    // Remove writes the file back with line feeds only, so what remains is alice's record exactly
    // as it was stored.
    EXPECT_EQ(kPort + kSection + alice, config.readIni());
    clear_pages(w);
    user("alice", "alice1");
    login();
    EXPECT_EQ(FXString("87654321"), w->dongleIdNo->getText());
    user("bob", "secret");
    login();
    // bob is gone, so Login now finds no user and shows this box.
    EXPECT_EQ(std::vector<std::string>{"User not found."}, boxes.texts());
    EXPECT_EQ((std::vector<std::string>{"New username", "New username", "User removed"}), trace());
}

// ---------------------------------------------------------------- storing a user again, removing

TEST_F(LoginTest, StoreAgainWithThePasswordLeavesOneRecordAtTheEnd)
{
    // bob is stored with three meter lines and alice after him, so the new record can only land
    // behind alice if the old one was cut.
    const std::string alice = filler_record("alice", "alice1");
    open(kPort + kSection + filler_record("bob", "secret", 3) + alice);
    fill_example_pages(w);
    user("bob", "secret");
    store();

    // Storing over an existing user with its password shows this box and traces "User removed",
    // not "New username".
    EXPECT_EQ(std::vector<std::string>{"USERNAME FOUND ; -OK"}, boxes.texts());
    EXPECT_EQ(std::vector<std::string>{"User removed"}, trace());
    const std::string file = config.readIni();
    ASSERT_EQ(0u, file.find(kPort + kSection + alice));
    const std::string rest = file.substr((kPort + kSection + alice).size());
    EXPECT_EQ(0u, rest.find("0143bob;"));
    // 323 = 105 + 3 + 215: bob's new record with the one meter page of the example, the old three
    // meter lines gone.
    EXPECT_EQ(323u, rest.size());

    w->dongleIdNo->setText("");
    login();
    EXPECT_EQ(FXString("12345678"), w->dongleIdNo->getText());
}

// user and password are what is typed before Remove; name labels the generated test.
struct RemoveCase {
    const char* name;
    std::string user;
    std::string password;
};

void PrintTo(const RemoveCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoginRemove : public LoginTest, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(LoginRemove, CutsExactlyTheRecordOfTheUser)
{
    // Three users in a file opened in service mode; the removed one is chosen per case.
    const std::vector<std::pair<std::string, std::string>> users = {
        {"alice", "alice1"}, {"bob", "secret"}, {"c3", "hexhex"}};
    std::string head = kService + kSection;
    std::string text = head, expected = head;
    for (const auto& u : users) {
        // Meter lines per user: 5 % 3 = 2 for alice, 0 for bob, 2 for c3, so records of different
        // lengths are cut.
        const std::string r = filler_record(u.first, u.second, u.first.size() % 3);
        text += r;
        if (u.first != GetParam().user)
            expected += r;
    }
    open(text);
    user(GetParam().user, GetParam().password);
    remove();
    EXPECT_TRUE(boxes.texts().empty());
    EXPECT_EQ(expected, config.readIni());
    EXPECT_EQ(std::vector<std::string>{"User removed"}, trace());
    // loginPasswordHex holds the digits of the password as typed, eight characters included in the
    // longer case.
    EXPECT_EQ(password_digits(GetParam().password), std::string(w->loginPasswordHex));
}

// The Middle and LongerPasswordTyped cases both remove bob, one with an exact password and one
// with two characters more.
INSTANTIATE_TEST_SUITE_P(Users, LoginRemove,
                         ::testing::Values(RemoveCase{"First", "alice", "alice1"},
                                           RemoveCase{"Middle", "bob", "secret"},
                                           RemoveCase{"LastLeavesTheTextUpToItsStart", "c3", "hexhex"},
                                           RemoveCase{"LongerPasswordTyped", "bob", "secret!!"}),
                         [](const ::testing::TestParamInfo<RemoveCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- what Store takes and what it refuses

TEST_F(LoginTest, StoreFillingTheSettingsTextExactlyIsTaken)
{
    // The text and the 323 characters of the record leave room for the
    // reader's line feed and the terminating zero, and nothing more.
    open(text_of_size(CFG_BUFFER_SIZE - 2 - 323));
    // The settings text was sized so that this 323-character record fits exactly.
    fill_example_pages(w);
    user("bob", "secret");
    store();
    EXPECT_TRUE(boxes.texts().empty());
    // CFG_BUFFER_SIZE - 2 characters on disk; the reader's added line feed and the terminating
    // zero fill the rest of its buffer.
    EXPECT_EQ(size_t(CFG_BUFFER_SIZE - 2), config.readIni().size());
    w->dongleIdNo->setText("");
    // Login after a store that filled the file checks that the record at the very end still reads
    // back whole.
    login();
    EXPECT_EQ(FXString("12345678"), w->dongleIdNo->getText());
}

// Slot 3 gets an install state of 999, an address of -4, an Id of seven digits and no keys: page
// values that are neither checked nor stored.
TEST_F(LoginTest, StoreLooksOnlyAtFilledMeterPages)
{
    open(kPort);
    fill_example_pages(w);
    // "Meter 4" would be in a box if these values were checked; none appears.
    fill_meter(w, 3, {"00", "999", "-4", "0x1234:DZT", "1234567", "02", "0x07", "900", "10", "", ""});
    user(std::string(98, 'n'), "secret");
    store();
    EXPECT_TRUE(boxes.texts().empty());
    // One meter line, the example's slot 1, behind the longest name: 105 + 98 + 215 characters.
    EXPECT_EQ(105u + 98u + 215u, config.readIni().size() - kPort.size() - kSection.size());
}

// The button a case presses.
enum class Op { Store, Login, Remove };

// One refused press: the file it runs on, what is typed, an optional change to the example pages,
// the boxes expected and what the password field and its digits must hold afterwards.
struct RefusalCase {
    const char* name;
    Op op;
    std::string ini;
    bool noFile;
    std::string user;
    std::string password;
    void (*change)(Quarnel*); // to the example pages; may be null
    std::vector<std::string> boxes;
    const char* passwordAfter; // null: as typed
    const char* passwordHexAfter; // null: not looked at
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

// alice with no meter lines, then bob with one; Remove and Login cases run on this file.
const std::string kWithBob = kPort + kSection + filler_record("alice", "alice1") + filler_record("bob", "secret", 1);
// bob's record gets a length field one below its true length, and jim follows so that a record
// lies behind the damaged one.
std::string with_bob_damaged()
{
    std::string bob = filler_record("bob", "secret", 1);
    bob.replace(0, 4, "00f1"); // one short of its 0x0f2 characters
    return kPort + kSection + filler_record("alice", "alice1") + bob + filler_record("jim", "jimjim");
}

std::vector<RefusalCase> refusal_cases()
{
    // One character past what the reader takes, so the file is refused before any record is looked
    // at.
    const std::string bigFile = text_of_size(CFG_BUFFER_SIZE - 1);
    // One character more than the text StoreFillingTheSettingsTextExactlyIsTaken uses, so the
    // example record no longer fits.
    const std::string noRoom = text_of_size(CFG_BUFFER_SIZE - 2 - 323 + 1);
    // A record line with no "Users:" section line before it.
    const std::string noSection = kPort + "0069bob;" + password_digits("secret") + ";\n";
    const std::string fileError = "File error\nError msg:Unable to open file\n";
    const std::string keyIn = "Key in Username and Password\nPassword must be exactly 6 char long.";
    const std::string dongleBox = "Dongle Man.Id, Id no, Ver and Media must be keyed in!\n";
    const std::string nameBox = "User Name must be one line of at most 98 characters.";
    // "Meter 2" is slot index 1, where the example meter sits; the box counts pages from 1.
    const std::string byteBox = "Meter 2: Install state and M-Bus address must be numbers from 0 to 255.";
    // Each store case changes one thing from a store that would otherwise succeed, so its box can
    // have only that cause.
    return {
        // Store
        {"StoreNoFile", Op::Store, "", true, "bob", "secret", nullptr, {fileError}, nullptr, nullptr},
        {"StoreFileTooBig", Op::Store, bigFile, false, "bob", "secret", nullptr,
         {"File error\nError msg:File too big\n"}, nullptr, nullptr},
        {"StoreManufacturerFiveCharacters", Op::Store, kPort, false, "bob", "secret",
         [](Quarnel* w) { w->dongleManufacturer->setText("0x123"); }, {dongleBox}, nullptr, nullptr},
        {"StoreIdSevenDigits", Op::Store, kPort, false, "bob", "secret",
         [](Quarnel* w) { w->dongleIdNo->setText("1234567"); }, {dongleBox}, nullptr, nullptr},
        {"StoreVersionOneDigit", Op::Store, kPort, false, "bob", "secret",
         [](Quarnel* w) { w->dongleVersion->setText("7"); }, {dongleBox}, nullptr, nullptr},
        {"StoreMediaThreeCharacters", Op::Store, kPort, false, "bob", "secret",
         [](Quarnel* w) { w->dongleMedia->setText("0x0"); }, {dongleBox}, nullptr, nullptr},
        {"StoreSemicolonInName", Op::Store, kPort, false, "bo;b", "secret", nullptr,
         {"Chararter ; is illigal in User Name!"}, nullptr, nullptr},
        {"StoreEmptyName", Op::Store, kPort, false, "", "secret", nullptr, {keyIn}, nullptr, nullptr},
        {"StorePasswordFive", Op::Store, kPort, false, "bob", "secre", nullptr, {keyIn}, nullptr, nullptr},
        {"StorePasswordSeven", Op::Store, kPort, false, "bob", "secrets", nullptr, {keyIn}, nullptr, nullptr},
        {"StoreName99", Op::Store, kPort, false, std::string(99, 'n'), "secret", nullptr, {nameBox}, nullptr,
         nullptr},
        {"StoreNameWithLineBreak", Op::Store, kPort, false, "bob\nsmith", "secret", nullptr, {nameBox}, nullptr,
         nullptr},
        {"StoreInstallState256", Op::Store, kPort, false, "bob", "secret",
         [](Quarnel* w) { w->meterInstallState[1]->setText("256"); }, {byteBox}, nullptr, nullptr},
        {"StoreAddress256", Op::Store, kPort, false, "bob", "secret",
         [](Quarnel* w) { w->meterMbusAddress[1]->setText("256"); }, {byteBox}, nullptr, nullptr},
        {"StoreAddressNegative", Op::Store, kPort, false, "bob", "secret",
         [](Quarnel* w) { w->meterMbusAddress[1]->setText("-1"); }, {byteBox}, nullptr, nullptr},
        {"StoreAddressWrappingIn16Bits", Op::Store, kPort, false, "bob", "secret",
         [](Quarnel* w) { w->meterMbusAddress[1]->setText("65541"); }, {byteBox}, nullptr, nullptr},
        {"StoreExistingUserWrongPassword", Op::Store, kWithBob, false, "bob", "secre7", nullptr,
         {kWrongPasswordBox}, nullptr, nullptr},
        {"StoreWouldPassTheBuffer", Op::Store, noRoom, false, "bob", "secret", nullptr,
         {"Not enough room in the settings file for this profile."}, nullptr, nullptr},
        {"StoreOverADamagedRecord", Op::Store, with_bob_damaged(), false, "bob", "secret", nullptr, {kDamagedBox},
         nullptr, nullptr},
        // Login
        {"LoginNoFile", Op::Login, "", true, "bob", "secret", nullptr, {fileError}, nullptr, nullptr},
        {"LoginNoSection", Op::Login, noSection, false, "bob", "secret", nullptr,
         {"Users: NOT found\nFile:\n" + noSection}, nullptr, nullptr},
        {"LoginUserNotFound", Op::Login, kWithBob, false, "bo", "secret", nullptr, {"User not found."}, "", nullptr},
        {"LoginEmptyName", Op::Login, kWithBob, false, "", "secret", nullptr, {"User not found."}, "", nullptr},
        {"LoginWrongPassword", Op::Login, kWithBob, false, "bob", "secreT", nullptr, {"Password error."}, "", ""},
        {"LoginPasswordShort", Op::Login, kWithBob, false, "bob", "secre", nullptr, {"Password error."}, "", ""},
        {"LoginDamagedRecord", Op::Login, with_bob_damaged(), false, "bob", "secret", nullptr, {kDamagedBox},
         nullptr, nullptr},
        // Remove
        {"RemoveNoFile", Op::Remove, "", true, "bob", "secret", nullptr, {fileError}, nullptr, nullptr},
        {"RemoveNoSection", Op::Remove, noSection, false, "bob", "secret", nullptr,
         {"Users: NOT found\nFile:\n" + noSection}, nullptr, nullptr},
        {"RemoveUserNotFound", Op::Remove, kWithBob, false, "jimbob", "secret", nullptr, {"User name not found"},
         nullptr, nullptr},
        {"RemoveWrongPassword", Op::Remove, kWithBob, false, "bob", "secre7", nullptr, {kWrongPasswordBox}, nullptr,
         nullptr},
        {"RemoveDamagedRecord", Op::Remove, with_bob_damaged(), false, "bob", "secret", nullptr, {kDamagedBox},
         nullptr, nullptr},
    };
}

// Every case runs in its own window on its own file.
class LoginRefusal : public LoginTest, public ::testing::WithParamInterface<RefusalCase> {};

// Every refusal shows its box and leaves the settings file byte for byte.
TEST_P(LoginRefusal, ShowsItsBoxAndLeavesTheFile)
{
    // Stored page states are taken after the change, so the checks below compare against what the
    // refused press found.
    const RefusalCase& c = GetParam();
    open(c.ini, c.noFile);
    fill_example_pages(w);
    if (c.change)
        c.change(w);
    const DonglePageState dongle = dongle_page_state(w);
    const MeterPageState meter = meter_page_state(w, 1);
    user(c.user, c.password);
    switch (c.op) {
    case Op::Store: store(); break;
    case Op::Login: login(); break;
    case Op::Remove: remove(); break;
    }

    EXPECT_EQ(c.boxes, boxes.texts());
    // Every box carries the application title as its caption.
    for (const ModalRecorder::Box& b : boxes.boxes())
        EXPECT_EQ(app_title, b.caption);
    // Where no file existed, a refused press must not create one.
    if (c.noFile) {
        EXPECT_FALSE(config.iniExists());
    } else {
        EXPECT_EQ(c.ini, config.readIni());
    }
    // No refusal leaves a trace line, since those announce a changed profile.
    EXPECT_TRUE(trace().empty());
    // Login refusals that reach the password check empty the field; the other refusals leave the
    // typed password.
    EXPECT_EQ(FXString(c.passwordAfter ? c.passwordAfter : c.password.c_str()), w->passwordField->getText());
    if (c.passwordHexAfter) {
        EXPECT_EQ(std::string(c.passwordHexAfter), std::string(w->loginPasswordHex));
    }
    // A refused press changes neither page.
    EXPECT_EQ(dongle, dongle_page_state(w));
    EXPECT_EQ(meter, meter_page_state(w, 1));
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginRefusal, ::testing::ValuesIn(refusal_cases()),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- a file that cannot be written

struct WriteFailCase {
    const char* name;
    Op op;
    std::string ini;
};

void PrintTo(const WriteFailCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each case runs in a window whose file can be read but not written.
class LoginWriteFails : public LoginTest, public ::testing::WithParamInterface<WriteFailCase> {};

// A change that did not reach the disk is not reported as done: the box
// names the file and the reason, no success line is traced, and the profiles
// stay as they were.
TEST_P(LoginWriteFails, ShowsWhyAndLeavesTheProfiles)
{
    const WriteFailCase& c = GetParam();
    open(c.ini);
    fill_example_pages(w);
    user("bob", "secret");
    {
        // The limit holds only inside this block, so the file can be read back normally
        // afterwards; 16 bytes are fewer than any of these files, so the write fails with the
        // box's "File too large".
        FileSizeLimit limit(16);
        if (c.op == Op::Store)
            store();
        else
            remove();
    }
    EXPECT_EQ(std::vector<std::string>{"Settings file not written:\n" + config.iniPath() + "\nFile too large"},
              boxes.texts());
    EXPECT_TRUE(trace().empty());
    // The failed write left the file on disk as it was.
    EXPECT_EQ(c.ini, config.readIni());
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginWriteFails,
                         ::testing::Values(WriteFailCase{"StoreNewUser", Op::Store, kPort},
                                           WriteFailCase{"StoreExistingUser", Op::Store, kWithBob},
                                           WriteFailCase{"Remove", Op::Remove, kWithBob}),
                         [](const ::testing::TestParamInfo<WriteFailCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- a file that cannot be read

const char* op_name(Op op)
{
    // Gives the labels used in the names of the LoginReadFails tests.
    return op == Op::Store ? "Store" : op == Op::Login ? "Login" : "Remove";
}

void PrintTo(Op op, std::ostream* os)
{
    *os << op_name(op);
}

// Each button runs once against a settings file whose first read fails.
class LoginReadFails : public LoginTest, public ::testing::WithParamInterface<Op> {};

// A read that fails is shown and nothing is written: Store would otherwise
// write back what it read before the failure and lose every profile behind
// it. The file linked to /proc/self/mem opens, but its first read fails (a
// read that fails part-way is the settings reader's own test).
TEST_P(LoginReadFails, ShowsWhyAndWritesNothing)
{
    open(kWithBob);
    // The settings path now points at /proc/self/mem; opening it works, but a read at its start
    // fails with "Input/output error".
    config.linkIni("/proc/self/mem");
    fill_example_pages(w);
    const DonglePageState dongle = dongle_page_state(w);
    const MeterPageState meter = meter_page_state(w, 1);
    user("bob", "secret");
    switch (GetParam()) {
    case Op::Store: store(); break;
    case Op::Login: login(); break;
    case Op::Remove: remove(); break;
    }
    EXPECT_EQ(std::vector<std::string>{"Settings file not read:\n" + config.iniPath() + "\nInput/output error"},
              boxes.texts());
    // The link still being there means no press replaced the file with one of its own.
    EXPECT_EQ("/proc/self/mem", config.iniLinkTarget()) << "the file was written";
    EXPECT_TRUE(trace().empty());
    // The typed password is kept, since no record was looked at.
    EXPECT_EQ(FXString("secret"), w->passwordField->getText());
    EXPECT_EQ(dongle, dongle_page_state(w));
    EXPECT_EQ(meter, meter_page_state(w, 1));
}

INSTANTIATE_TEST_SUITE_P(Buttons, LoginReadFails, ::testing::Values(Op::Store, Op::Login, Op::Remove),
                         [](const ::testing::TestParamInfo<Op>& info) { return std::string(op_name(info.param)); });

// ---------------------------------------------------------------- a user stored twice

const char* const kTwiceBox =
    "This user name is stored again with another password.\nNothing was stored: remove that profile first.";

// Files of earlier versions may hold two records of one user. A Store that
// left the second one would append the new profile behind it, where Login
// and Remove never look.
TEST_F(LoginTest, StoreOverAUserStoredTwiceWithOnePasswordLeavesOnlyTheNewProfile)
{
    const std::string alice = filler_record("alice", "alice1");
    // bob is stored before alice and again after her, both with "secret", with one and two meter
    // lines.
    open(kPort + kSection + filler_record("bob", "secret", 1) + alice + filler_record("bob", "secret", 2));
    fill_example_pages(w);
    user("bob", "secret");
    store();
    EXPECT_EQ(std::vector<std::string>{"USERNAME FOUND ; -OK"}, boxes.texts());
    EXPECT_EQ((std::vector<std::string>{"User removed"}), trace());

    const std::string file = config.readIni();
    ASSERT_EQ(0u, file.find(kPort + kSection + alice)) << file;
    // What follows alice must be one record: its length field equals everything that is left.
    const std::string rest = file.substr(kPort.size() + kSection.size() + alice.size());
    EXPECT_EQ("bob;", rest.substr(4, 4));
    // Both old records of bob are gone; a record still behind alice would make the rest longer
    // than its field says.
    EXPECT_EQ(std::stoul(rest.substr(0, 4), nullptr, 16), rest.size()) << "one record of bob, the new one";

    clear_pages(w);
    user("bob", "secret");
    login();
    EXPECT_EQ(FXString("12345678"), w->dongleIdNo->getText());
    // Login reads the new record: the example Dongle Id and the example meter in slot 1.
    EXPECT_EQ(FXString("11223344"), w->meterIdNo[1]->getText());
}

TEST_F(LoginTest, StoreOverAUserStoredTwiceWithAnotherPasswordChangesNothing)
{
    // bob's second record has the password "other1", so a store typed with "secret" matches only
    // one of them.
    const std::string before = kPort + kSection + filler_record("bob", "secret", 1) + filler_record("alice", "alice1") +
                               filler_record("bob", "other1");
    open(before);
    fill_example_pages(w);
    user("bob", "secret");
    store();
    EXPECT_EQ(std::vector<std::string>{kTwiceBox}, boxes.texts());
    EXPECT_TRUE(trace().empty());
    EXPECT_EQ(before, config.readIni());
}

// ---------------------------------------------------------------- keys stored as "no key"

struct NoKeyCase {
    const char* name;
    const char* dongleKey;
    const char* iek;
    const char* key;
};

void PrintTo(const NoKeyCase& c, std::ostream* os)
{
    *os << c.name;
}

// In service mode, where a key would show in hex: a key stored in its "no
// key" form comes back masked, and the pages then send "key unchanged"
// instead of sixteen bytes nobody typed.
class LoginNoKey : public PtyWindowTest, public ::testing::WithParamInterface<NoKeyCase> {
protected:
    // The parser is reset and the window is connected to a pseudo-terminal on COM3, opened in
    // service mode, so each Set's frame can be read back with sent_frame.
    void SetUp() override
    {
        MBUS_reset_parser();
        connect_com3("COM  3;\n" + kMarker + "\n");
    }
};

TEST_P(LoginNoKey, ComesBackMaskedAndIsSentAsKeyUnchanged)
{
    // Service mode shows keys in hex, the case where storing a typed key would matter.
    ASSERT_EQ(1, w->serviceMode);
    fill_dongle(w, "03", "0x1234:DZT", "12345678", "07", "0x03:Gas", GetParam().dongleKey);
    MeterTexts11 meter = kMeterExample;
    meter.iek = GetParam().iek;
    meter.key = GetParam().key;
    fill_meter(w, 0, meter);
    w->userNameField->setText("bob");
    w->passwordField->setText("secret");
    press(Quarnel::ID_NEW_DATA_LOGIN);
    ASSERT_TRUE(boxes.texts().empty());
    const std::vector<std::string> lines = split_lines(config.readIni());
    // Six lines: port, marker, the empty line ending before "Users:", the section line, the Dongle
    // line and the meter line.
    ASSERT_EQ(6u, lines.size());
    // The Dongle key is the last 32 digits of its line and is stored as all "F".
    EXPECT_EQ(std::string(32, 'F'), lines[4].substr(lines[4].size() - 32));
    // The meter line's IEK and key begin after its first 50 characters, 01 0f 01 05 FF 44332211
    // 3412 02 07, eight FF and 84030a00, and are both stored as all "F".
    EXPECT_EQ(std::string(64, 'F'), lines[5].substr(50, 64));

    // Real keys are typed before Login, so the masks below can only come from the stored "no key"
    // form.
    w->dongleAesKey->setText(kKeyText);
    w->meterIek[0]->setText(kIekText);
    w->meterKey[0]->setText(kMeterKeyText);
    press(Quarnel::ID_SEL_LOGIN);
    ASSERT_TRUE(boxes.texts().empty());
    EXPECT_EQ(FXString(aes_cmp), w->dongleAesKey->getText());
    EXPECT_EQ(FXString(aes_cmp), w->meterIek[0]->getText());
    EXPECT_EQ(FXString(aes_cmp), w->meterKey[0]->getText());

    press(Quarnel::ID_DONGLE_SET);
    const Bytes dongleFrame = sent_frame();
    ASSERT_EQ(48u, dongleFrame.size()) << hex(dongleFrame);
    // The Dongle Set carries sixteen bytes of 0x2A at offsets 30 to 45 in place of a key.
    EXPECT_EQ(Bytes(16, 0x2A), slice(dongleFrame, 30, 46));
    press(Quarnel::ID_METER1_SET);
    const Bytes meterFrame = sent_frame();
    ASSERT_EQ(90u, meterFrame.size()) << hex(meterFrame);
    // The meter Set carries 32 bytes of 0x2A at offsets 38 to 69, in place of the IEK and key.
    EXPECT_EQ(Bytes(32, 0x2A), slice(meterFrame, 38, 70));
}

// Four kinds of typed text that are no hex key: empty, the mask, checksum lines and hex one digit
// short; each must be stored as "no key".
INSTANTIATE_TEST_SUITE_P(
    Keys, LoginNoKey,
    ::testing::Values(NoKeyCase{"Empty", "", "", ""},
                      NoKeyCase{"Masked", "********************************", "********************************",
                                "********************************"},
                      NoKeyCase{"Checksums", "Crc16 for AES: 0x1234 ", "Crc16 for IEK: 0xbeef ",
                                "Crc16 for key: 0x0001 "},
                      NoKeyCase{"OneDigitShort", "00112233445566778899AABBCCDDEEF", "0", "F"}),
    [](const ::testing::TestParamInfo<NoKeyCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- hostile settings files

// True when `after` is `before` with one record of `name` cut out: a range
// that starts a line of the section with four hex digits, the name and
// ";", ends with a line feed, and holds no other user's first line.
bool one_record_cut(const std::string& before, const std::string& after, const std::string& name)
{
    // Without a section line or without a shorter text afterwards, no record was cut.
    const size_t section = before.find("Users:");
    if (after.size() >= before.size() || section == std::string::npos)
        return false;
    const size_t length = before.size() - after.size();
    // Points past "Users:", at the line feed that ends that line; a record hit must leave four
    // characters after this point.
    const size_t first = section + 6;
    const std::string tag = name + ";";
    // Each place of "name;" past the section is tried. A hit inside "jimbob;" for bob fails the
    // line-start test, because the four characters before "bob;" then follow "jim", not a line
    // feed.
    for (size_t at = before.find(tag, first); at != std::string::npos; at = before.find(tag, at + 1)) {
        if (at < first + 4)
            continue;
        const size_t start = at - 4;
        // Later hits start further on, so once the range would run past the text no later hit can
        // fit.
        if (start + length > before.size())
            break;
        const std::string range = before.substr(start, length);
        const bool lineStart = start == first || before[start - 1] == '\n';
        const bool lengthDigits = std::all_of(range.begin(), range.begin() + 4,
                                              [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
        if (lineStart && lengthDigits && range.back() == '\n' &&
            range.find(';', range.find('\n')) == std::string::npos &&
            before.substr(0, start) + before.substr(start + length) == after)
            return true;
    }
    return false;
}

TEST_F(LoginTest, HostileSettingsNeverCrashLoginOrRemoveNorCutOutsideTheRecord)
{
    open(kPort);
    const std::vector<std::string> names = {"bob", "jimbob", "c3"};
    // A fixed seed, so each of the 60 generated texts is the same on every run and a failure can
    // be repeated.
    std::mt19937 rng(4711);
    int removed = 0;
    for (int round = 0; round < 60; round++) {
        const std::string text = hostile_settings_text(rng, names, 3000);
        // Two names per text: "bob", which also ends "jimbob", and "c3".
        for (const std::string& name : {std::string("bob"), std::string("c3")}) {
            SCOPED_TRACE("round " + std::to_string(round) + " " + name);
            // Each name starts from the generated text, so one name's Remove does not change what
            // the other one is tried on.
            config.writeIni(text);
            // Remove is judged against the text as the reader hands it over:
            // a line past the reader's limit is cut there, whoever writes the
            // text back.
            std::vector<char> buffer(CFG_BUFFER_SIZE);
            ASSERT_EQ(1, rdCfgFile(buffer.data(), CFG_BUFFER_SIZE));
            const std::string asRead = buffer.data();
            user(name, "secret");
            login();
            // Login must never write the file, whatever it finds in it.
            ASSERT_EQ(text, config.readIni()) << "Login changed the file";
            user(name, "secret");
            remove();
            const std::string after = config.readIni();
            // An unchanged file means Remove refused; only texts that changed are checked for the
            // cut.
            if (after == text)
                continue;
            removed++;
            ASSERT_TRUE(one_record_cut(asRead, after, name)) << "before:\n" << asRead << "\nafter:\n" << after;
        }
        // Boxes are cleared each round, since most hostile texts make the buttons show one.
        boxes.clear();
    }
    // More than 20 cuts across the 120 tries shows the one_record_cut check really ran.
    EXPECT_GT(removed, 20);
}

} // namespace

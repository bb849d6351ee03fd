// Login profiles: "Store Data" keeps the Dongle page and the filled meter
// pages under a user name and password in the settings file, "Login" puts
// them back on the pages, "Remove" deletes a profile. Nothing is sent to a
// device. The settings file is written once per change, whole, and only
// with a text the reader takes back: a profile is never half written, and
// no refusal loses the profiles already stored.
#include <cstring>
#include <string>
#include <vector>

#include "LoginRecord.h"
#include "Quarnel.h"
#include "SettingsFolder.h"

// The profile key: keys and password blocks of every profile are encrypted
// under it, so it must stay what it was when the profiles were stored.
static const char loginkey[] = QUARNEL_LOGIN_KEY;

static const char DAMAGED_TEXT[] = "The profile of this user is damaged in the settings file.\nNothing was changed.";
static const char TWICE_TEXT[] =
    "This user name is stored again with another password.\nNothing was stored: remove that profile first.";

// Address texts as complete as Store needs them: "0x" and four digits, eight
// digits, two digits, "0x" and two digits.
static bool address_filled(const FXString& manufacturer, const FXString& id, const FXString& version,
                           const FXString& media)
{
    return manufacturer.length() > 5 && id.length() == 8 && version.length() == 2 && media.length() > 3;
}

static bool meter_slot_filled(const Quarnel& w, int s)
{
    return address_filled(w.meterManufacturer[s]->getText(), w.meterIdNo[s]->getText(), w.meterVersion[s]->getText(),
                          w.meterMedia[s]->getText());
}

// The record's password digits, put where Login and Remove leave them.
static void take_password_digits(Quarnel& w, const std::string& text, const LoginRecord& record)
{
    std::memcpy(w.loginPasswordHex, text.data() + record.passwordAt, LOGIN_BLOCK_DIGITS);
    w.loginPasswordHex[LOGIN_BLOCK_DIGITS] = '\0';
}

// The checks Remove makes on a found record before it is cut, also made by
// Store before it replaces one. Shows the box (`wrongPassword` when the
// password differs) and gives false when the record must stay.
static bool record_removable(Quarnel& w, const std::string& text, const LoginRecord& record,
                             const char* wrongPassword = "Wrong password")
{
    if (!record.passwordReadable) {
        w.errorBox("%s", DAMAGED_TEXT);
        return false;
    }
    take_password_digits(w, text, record);
    if (!login_password_matches(w.loginPasswordHex, w.passwordField->getText().text(), loginkey)) {
        w.errorBox("%s", wrongPassword);
        return false;
    }
    if (!record.extentSound) {
        w.errorBox("%s", DAMAGED_TEXT);
        return false;
    }
    return true;
}

// Files of earlier versions may hold a user twice. Every record of the name
// behind the first goes too when it has the same password, or the new
// record, stored at the end, would never be the one found; one with another
// password belongs to somebody else, and Store then changes nothing.
static bool cut_further_records(Quarnel& w, std::string* text, const std::string& name)
{
    for (size_t at = login_find(*text, name); at != std::string::npos; at = login_find(*text, name)) {
        const LoginRecord further = login_record_at(*text, at, name.size());
        if (!record_removable(w, *text, further, TWICE_TEXT))
            return false;
        text->erase(further.start, further.length);
    }
    return true;
}

// False, after the box that says why, when the settings file was not read
// whole: a text cut short by a failed read must not be taken, nor written
// back, for the file.
static bool read_settings(Quarnel& w)
{
    std::string reason;
    if (rdCfgFile(w.cfgBuf, CFG_BUFFER_SIZE, &reason))
        return true;
    if (reason.empty())
        w.errorBox("File error\nError msg:%s", w.cfgBuf);
    else
        w.errorBox("Settings file not read:\n%s\n%s", settings_file_path().c_str(), reason.c_str());
    return false;
}

// The text shown whole, as the box promises, not cut to errorBox's buffer.
static void users_not_found(Quarnel& w)
{
    FXMessageBox::error(&w, MBOX_OK, app_title, "Users: NOT found\nFile:\n%s", w.cfgBuf);
}

// The settings text for Login and Remove, which need its "Users:" section;
// false (after the box that says why) when the file cannot be read or has
// no such section.
static bool read_users_section(Quarnel& w, std::string* text)
{
    if (!read_settings(w))
        return false;
    *text = w.cfgBuf;
    if (login_section_start(*text) == std::string::npos) {
        users_not_found(w);
        return false;
    }
    return true;
}

// False, after a box naming the file and the system's reason, when the file
// was not replaced; it then still holds what it held before.
static bool write_settings(Quarnel& w, const std::string& text)
{
    std::memcpy(w.cfgBuf, text.c_str(), text.size() + 1);
    std::string reason;
    if (wrCfgFile(w.cfgBuf, &reason))
        return true;
    w.errorBox("Settings file not written:\n%s\n%s", settings_file_path().c_str(), reason.c_str());
    return false;
}

long Quarnel::onCmdNewDataLogin(FXObject*, FXSelector, void*)
{
    if (!read_settings(*this))
        return 1;
    if (!address_filled(dongleManufacturer->getText(), dongleIdNo->getText(), dongleVersion->getText(),
                        dongleMedia->getText())) {
        errorBox("Dongle Man.Id, Id no, Ver and Media must be keyed in!\n");
        return 1;
    }
    const std::string name = userNameField->getText().text();
    if (name.find(';') != std::string::npos) {
        errorBox("Chararter ; is illigal in User Name!");
        return 1;
    }
    const FXString password = passwordField->getText();
    if (name.empty() || password.length() != LOGIN_PASSWORD_LENGTH) {
        errorBox("Key in Username and Password\nPassword must be exactly 6 char long.");
        return 1;
    }
    // The record has room for 98 characters of name on its first line; a
    // pasted line break would split that line, and the record could never
    // be found again.
    if (name.size() > LOGIN_NAME_MAX || name.find('\n') != std::string::npos) {
        errorBox("User Name must be one line of at most %d characters.", LOGIN_NAME_MAX);
        return 1;
    }
    // Install state and address are one byte each in the record; a larger
    // number would come back as another one.
    for (int s = 0; s < METER_SLOTS; s++) {
        uint8_t value = 0;
        if (meter_slot_filled(*this, s) && (!login_byte_value(meterInstallState[s]->getText().text(), &value) ||
                                            !login_byte_value(meterMbusAddress[s]->getText().text(), &value))) {
            errorBox("Meter %d: Install state and M-Bus address must be numbers from 0 to 255.", s + 1);
            return 1;
        }
    }

    std::string text = cfgBuf;
    if (login_section_start(text) == std::string::npos)
        text += "\n" LOGIN_SECTION "\n";
    // A user stored again gives up the old record, but only with its password.
    const size_t found = login_find(text, name);
    if (found != std::string::npos) {
        const LoginRecord old = login_record_at(text, found, name.size());
        if (!record_removable(*this, text, old))
            return 1;
        text.erase(old.start, old.length);
        if (!cut_further_records(*this, &text, name))
            return 1;
    }

    const FXString options = dongleOptionsHex->getText();
    const FXString manufacturer = dongleManufacturer->getText();
    const FXString id = dongleIdNo->getText();
    const FXString version = dongleVersion->getText();
    const FXString media = dongleMedia->getText();
    const FXString key = dongleAesKey->getText();
    const DongleTexts dongle = {options.text(), manufacturer.text(), id.text(),
                                version.text(), media.text(),        key.text()};
    std::vector<std::string> meters;
    for (int s = 0; s < METER_SLOTS; s++) {
        if (!meter_slot_filled(*this, s))
            continue;
        std::vector<FXString> f;
        for (FXTextField* field : {meterOptionsHex[s], meterInstallState[s], meterMbusAddress[s], meterManufacturer[s],
                                   meterIdNo[s], meterVersion[s], meterMedia[s], meterT1Period[s], meterT2Fraction[s],
                                   meterIek[s], meterKey[s]})
            f.push_back(field->getText());
        const MeterTexts texts = {f[0].text(), f[1].text(), f[2].text(), f[3].text(), f[4].text(), f[5].text(),
                                  f[6].text(), f[7].text(), f[8].text(), f[9].text(), f[10].text()};
        meters.push_back(login_meter_digits(static_cast<uint8_t>(s), texts, loginkey));
    }
    const std::string record = login_record_text(name, login_password_digits(password.text(), loginkey),
                                                 login_dongle_digits(dongle, loginkey), meters);
    // The record must start a line to be found again.
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    text += record;
    if (!cfg_text_fits(text.c_str())) {
        errorBox("Not enough room in the settings file for this profile.");
        return 1;
    }

    if (!write_settings(*this, text))
        return 1;
    if (found != std::string::npos) {
        writeToRS232IN("User removed\n");
        errorBox("USERNAME FOUND ; -OK");
    } else {
        writeToRS232IN("New username\n");
    }
    return 1;
}

long Quarnel::onCmdSelLogin(FXObject*, FXSelector, void*)
{
    std::string text;
    if (!read_users_section(*this, &text))
        return 1;
    const std::string name = userNameField->getText().text();
    const size_t found = login_find(text, name);
    if (found == std::string::npos) {
        passwordField->setText("");
        errorBox("User not found.");
        return 1;
    }
    const LoginRecord record = login_record_at(text, found, name.size());
    if (!record.passwordReadable) {
        errorBox("%s", DAMAGED_TEXT);
        return 1;
    }
    take_password_digits(*this, text, record);
    if (!login_password_matches(loginPasswordHex, passwordField->getText().text(), loginkey)) {
        loginPasswordHex[0] = '\0';
        passwordField->setText("");
        errorBox("Password error.");
        return 1;
    }
    if (!record.layoutSound) {
        errorBox("%s", DAMAGED_TEXT);
        return 1;
    }
    passwordField->setText("Password: OK");

    // A key stored as "no key" comes back masked, which the pages send as
    // "key unchanged"; its sixteen 0xFF are no key to put in a field.
    uint8_t dongle[LOGIN_DONGLE_IMAGE_SIZE];
    bool keyGiven = false;
    login_dongle_image(text.c_str() + record.dongleAt, loginkey, dongle, &keyGiven);
    handleBus(dongle, sizeof dongle);
    if (!keyGiven)
        dongleAesKey->setText(aes_cmp, false);

    for (size_t at : record.meterAt) {
        uint8_t meter[LOGIN_METER_IMAGE_SIZE];
        bool iekGiven = false;
        login_meter_image(text.c_str() + at, loginkey, meter, &iekGiven, &keyGiven);
        handleMeter(meter, LOGIN_METER_IMAGE_SIZE, LOGIN_METER_IMAGE_SIZE);
        const uint8_t slot = meter[0];
        if (slot >= METER_SLOTS)
            continue;
        if (!iekGiven)
            meterIek[slot]->setText(aes_cmp, false);
        if (!keyGiven)
            meterKey[slot]->setText(aes_cmp, false);
    }
    return 1;
}

long Quarnel::onCmdRemoveLogin(FXObject*, FXSelector, void*)
{
    std::string text;
    if (!read_users_section(*this, &text))
        return 1;
    const std::string name = userNameField->getText().text();
    const size_t found = login_find(text, name);
    if (found == std::string::npos) {
        errorBox("User name not found");
        return 1;
    }
    const LoginRecord record = login_record_at(text, found, name.size());
    if (!record_removable(*this, text, record))
        return 1;
    text.erase(record.start, record.length);
    if (write_settings(*this, text))
        writeToRS232IN("User removed\n");
    return 1;
}

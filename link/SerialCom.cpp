// The WIRED link: port search, connect (remembering the port in the
// settings file) and disconnect.
#include <cstdio>
#include <cstring>
#include <string>

#include "Quarnel.h"
#include "SettingsFolder.h"

// Disconnects first, then probes COM1 up to COM_PORT_MAX in order and lists each port that
// answers; the list is rebuilt from empty, so ports gone since the last search drop out.
long Quarnel::onCmdComSearch(FXObject*, FXSelector, void*)
{
    onCmdDisconnect(nullptr, 0, nullptr);
    comPortList->clearItems();
    int found = 0;
    for (int n = 1; n <= COM_PORT_MAX; n++) {
        char name[16];
        std::snprintf(name, sizeof(name), "COM%d", n);
        if (!serial_probe(name))
            continue;
        char item[16];
        // The number is padded to two places, e.g. 3 gives "COM  3" and 12 gives "COM 12";
        // onCmdConnect strips the spaces again to get the device name.
        std::snprintf(item, sizeof(item), "COM %2.d", n);
        comPortList->appendItem(item);
        found++;
    }
    comPortList->setNumVisible(found);
    return 1;
}

// The settings text with its first line made the port line: a port line
// already there is replaced, otherwise the port line goes in front so the
// next start finds it; the rest stays as it was.
static std::string with_port_line(const char* text, const char* portLine)
{
    const char* lineEnd = std::strchr(text, '\n');
    size_t firstLength = lineEnd ? static_cast<size_t>(lineEnd - text) : std::strlen(text);
    const void* semicolon = std::memchr(text, ';', firstLength);
    // Only a first line that starts with COM and holds a semicolon counts as a port line: with
    // port line "COM 5;\n", "COM 3;\nrest" becomes "COM 5;\nrest" and "rest" becomes "COM
    // 5;\nrest".
    bool isPortLine = std::strncmp(text, "COM", 3) == 0 && semicolon != nullptr;
    if (!isPortLine)
        return std::string(portLine) + text;
    const char* rest = lineEnd ? lineEnd + 1 : text + firstLength;
    return std::string(portLine) + rest;
}

// Resetting the handle is what later checks of comHandle rely on to see that no port is open.
void Quarnel::closeComPort()
{
    serial_close(comHandle);
    comHandle = SERIAL_INVALID_HANDLE;
}

long Quarnel::onCmdConnect(FXObject*, FXSelector, void*)
{
    // What a line brought before is no part of what it brings now.
    startWalkAfresh();
    // An open port is closed before the new one is tried, so a failed connect leaves the tool
    // unconnected rather than on the old port.
    if (comHandle != SERIAL_INVALID_HANDLE) {
        closeComPort();
        serialConnected = 0;
        showConnStatus("Serial not connected.");
    }
    const FXint current = comPortList->getCurrentItem();
    if (current < 0) {
        errorBox("Serial Error\nCOM port %s not found", "");
        return 1;
    }
    const FXString item = comPortList->getItemText(current);

    char portLine[32];
    std::snprintf(portLine, sizeof(portLine), "%s;\n", item.text());
    // The port is only remembered; connecting does not depend on it.
    std::string reason;
    // With no reason given, the reader's message is in cfgBuf itself and goes to an error box;
    // otherwise the failure is only traced.
    if (!rdCfgFile(cfgBuf, CFG_BUFFER_SIZE, &reason)) {
        if (reason.empty()) {
            errorBox("File error\nError msg:%s", cfgBuf);
        } else {
            const std::string line = "Settings file not read: " + settings_file_path() + ": " + reason + "\n";
            writeToRS232IN(line.c_str());
        }
    } else if (!wrCfgFile(with_port_line(cfgBuf, portLine).c_str(), &reason)) {
        const std::string line = "Settings file not written: " + settings_file_path() + ": " + reason + "\n";
        writeToRS232IN(line.c_str());
    }

    char name[16];
    size_t length = 0;
    // Spaces are dropped from the list text to give the device name, e.g. "COM  3" becomes "COM3";
    // at most 15 characters are kept.
    for (const char* c = item.text(); *c && length + 1 < sizeof(name); c++)
        if (*c != ' ')
            name[length++] = *c;
    name[length] = '\0';

    SerialOpenStatus status = SERIAL_OPEN_OK;
    comHandle = serial_open(name, &status);
    if (comHandle == SERIAL_INVALID_HANDLE) {
        if (status == SERIAL_OPEN_NOT_FOUND)
            errorBox("Serial Error\nCOM port %s not found", item.text());
        else
            errorBox("Serial Error\nError opening COM port %s", item.text());
        return 1;
    }
    SerialSettings settings;
    if (!serial_get_settings(comHandle, &settings)) {
        errorBox("Serial Error\nError getting serial parameters.");
        // Each failure after the open closes the port again, so serialConnected stays 0 with no
        // handle left open.
        closeComPort();
        return 1;
    }
    // Only the second baud list entry selects 115200; any other selection gives 2400.
    const bool fast = baudRateList->getCurrentItem() == 1;
    lineBaud = fast ? 115200 : 2400;
    // Clears the busy-until time so lineTakesAnswer does not hold answers back for writes of an
    // earlier connection.
    lineFreeAtMs = 0;
    if (!serial_set_line(comHandle, &settings, lineBaud)) {
        errorBox("Serial Error\nError setting serial parameters.");
        closeComPort();
        return 1;
    }
    if (!serial_set_timeouts(comHandle)) {
        errorBox("Serial Error\nError setting timeouts.");
        closeComPort();
        return 1;
    }
    // Set only once open, settings and timeouts have all succeeded.
    serialConnected = 1;
    const FXString baud = baudRateList->getItemText(baudRateList->getCurrentItem());
    char connected[128];
    std::snprintf(connected, sizeof(connected), "Connected to serial %s - %s Baud", item.text(), baud.text());
    showConnStatus(connected);
    char line[128];
    std::snprintf(line, sizeof(line), "Serial connected:%s - %s Baud\n", item.text(), baud.text());
    writeToRS232IN(line);
    return 1;
}

long Quarnel::onCmdDisconnect(FXObject*, FXSelector, void*)
{
    startWalkAfresh();
    // Only a connected port is closed; the comm bar is reset to ready either way.
    if (serialConnected) {
        serialConnected = 0;
        closeComPort();
        showConnStatus("Serial not connected.");
    }
    showCommStatus(COMM_BAR_READY_TEXT);
    return 1;
}

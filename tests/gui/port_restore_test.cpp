/*
 * Checks how the main window fills its COM port list, at creation and on COM search, and which
 * port it preselects from a settings file. The fixture maps every COM number either to a fresh
 * pseudo-terminal or to a path that does not exist. It then writes the optional ini, and only
 * after that constructs and creates the window, so the list reflects exactly that setup. The cases
 * show the file's first line must be exactly an item's text followed by a semicolon; otherwise the
 * first item stays selected.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FoxTest.h"
#include "PtyPair.h"
#include "Quarnel.h"
#include "TempConfig.h"

namespace {

std::string current_item(FXListBox* list)
{
    FXint current = list->getCurrentItem();
    return current < 0 ? std::string("<none>") : std::string(list->getItemText(current).text());
}

// COM ports the test chooses: each a pseudo-terminal, every other COM name
// a link to nothing, so the machine's own serial devices stay out of the list.
class PortRestore : public ::testing::Test {
protected:
    void presentPorts(const std::vector<int>& ports)
    {
        // Clearing first closes the previous pseudo-terminals. Mapping every number up to
        // COM_PORT_MAX then keeps any earlier link from surviving.
        ptys.clear();
        for (int n = 1; n <= COM_PORT_MAX; n++) {
            if (std::find(ports.begin(), ports.end(), n) != ports.end()) {
                ptys.push_back(std::make_unique<PtyPair>());
                config.mapComPort(n, ptys.back()->slavePath());
            } else {
                config.mapComPort(n, config.settingsDir() + "/no-such-device");
            }
        }
    }
    void start(const std::vector<int>& ports, const std::string* ini)
    {
        // Ports and ini must exist before the window is built, because the search and restore run
        // when the window is created.
        presentPorts(ports);
        if (ini)
            config.writeIni(*ini);
        w = new Quarnel(test_app());
        w->create();
        pump_events();
    }
    void TearDown() override { delete w; }

    TempConfig config;
    std::vector<std::unique_ptr<PtyPair>> ptys;
    Quarnel* w = nullptr;
};

TEST_F(PortRestore, SearchListsThePortsInOrderAndShowsThemAll)
{
    start({1, 9, 10, 99, 100}, nullptr);
    // Items are sorted by number, not as text: 9 before 10 and 99 before 100. The names are
    // padded, as in "COM  1", "COM 10" and "COM 100".
    EXPECT_EQ((std::vector<std::string>{"COM  1", "COM  9", "COM 10", "COM 99", "COM 100"}),
              list_items(w->comPortList));
    EXPECT_EQ(5, w->comPortList->getNumVisible());
    EXPECT_EQ(0, w->comPortList->getCurrentItem());
    // Listing the ports neither connects nor opens a handle.
    EXPECT_EQ(0, w->serialConnected);
    EXPECT_EQ(SERIAL_INVALID_HANDLE, w->comHandle);
}

TEST_F(PortRestore, SearchComFindsThePortsPresentNow)
{
    start({3, 10}, nullptr);
    ASSERT_EQ((std::vector<std::string>{"COM  3", "COM 10"}), list_items(w->comPortList));

    presentPorts({7});
    // A search rebuilds the list from the ports present now, dropping any that are gone.
    w->handle(w, FXSEL(SEL_COMMAND, Quarnel::ID_COM_SEARCH), nullptr);
    EXPECT_EQ(std::vector<std::string>{"COM  7"}, list_items(w->comPortList));
    EXPECT_EQ(1, w->comPortList->getNumVisible());

    presentPorts({});
    w->handle(w, FXSEL(SEL_COMMAND, Quarnel::ID_COM_SEARCH), nullptr);
    EXPECT_EQ(0, w->comPortList->getNumItems());
    // With no ports the list is empty and has no current item.
    EXPECT_EQ(-1, w->comPortList->getCurrentItem());
}

// Without our own links the machine's ports join the list (ttyS0-31 as
// COM33 and up); ours still come first, in order, and every item is visible.
TEST(PortRestoreSearch, MappedPortsComeFirstAmongTheMachinesOwn)
{
    TempConfig config;
    PtyPair com3, com10;
    config.mapComPort(3, com3.slavePath());
    config.mapComPort(10, com10.slavePath());
    for (int n = 1; n <= 32; n++)  // a USB adapter of the machine would precede ours
        if (n != 3 && n != 10)
            config.mapComPort(n, config.settingsDir() + "/no-such-device");
    Quarnel* w = new Quarnel(test_app());
    w->create();
    pump_events();
    std::vector<std::string> items = list_items(w->comPortList);
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ("COM  3", items[0]);
    EXPECT_EQ("COM 10", items[1]);
    // All items must be visible, however many the machine adds.
    EXPECT_EQ(w->comPortList->getNumItems(), w->comPortList->getNumVisible());
    delete w;
}

struct RestoreCase {
    const char* name;
    std::vector<int> ports;
    bool hasFile;
    std::string ini;
    std::string current;
};

class PortRestoreFromFile : public PortRestore, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(PortRestoreFromFile, PreselectsThePortOfTheFirstLine)
{
    const RestoreCase& c = GetParam();
    start(c.ports, c.hasFile ? &c.ini : nullptr);
    EXPECT_EQ(c.current, current_item(w->comPortList));
    EXPECT_EQ(static_cast<FXint>(c.ports.size()), w->comPortList->getNumItems());
    // The baud rate never comes from the file.
    EXPECT_EQ(0, w->baudRateList->getCurrentItem());
}

// The port number is matched whole: "COM 10;" never selects COM 100, and the reverse holds too.
// Text after the first line is ignored, as are a missing line end, a baud rate and a port no
// longer present.
INSTANTIATE_TEST_SUITE_P(
    Files, PortRestoreFromFile,
    ::testing::Values(
        RestoreCase{"PortLineOfPort3", {2, 3}, true, "COM  3;\n", "COM  3"},
        RestoreCase{"PortLineWithoutLineEnd", {2, 3}, true, "COM  3;", "COM  3"},
        RestoreCase{"Port100NotTakenForPort10", {10, 100}, true, "COM 100;\n", "COM 100"},
        RestoreCase{"Port10NotTakenForPort100", {2, 10, 100}, true, "COM 10;\n", "COM 10"},
        RestoreCase{"MarkerAndLoginsFollow", {2, 3}, true, "COM  3;\n@kzr_30492617;\nUsers:\nbob\n", "COM  3"},
        RestoreCase{"BaudRateInTheFileIsIgnored", {2, 3}, true, "COM  3;\n115200\n", "COM  3"},
        RestoreCase{"NoSemicolon", {2, 3}, true, "COM  3\n", "COM  2"},
        RestoreCase{"SemicolonOnlyOnALaterLine", {2, 3}, true, "COM  3\nfoo;\n", "COM  2"},
        RestoreCase{"NotBeginningWithCOM", {2, 3}, true, "Users:\nCOM  3;\n", "COM  2"},
        RestoreCase{"LeadingBlank", {2, 3}, true, " COM  3;\n", "COM  2"},
        RestoreCase{"LowerCase", {2, 3}, true, "com  3;\n", "COM  2"},
        RestoreCase{"NotTheItemForm", {2, 3}, true, "COM3;\n", "COM  2"},
        RestoreCase{"PortNoLongerPresent", {2, 7}, true, "COM  3;\n", "COM  2"},
        RestoreCase{"NoFile", {2, 3}, false, "", "COM  2"},
        RestoreCase{"EmptyFile", {2, 3}, true, "", "COM  2"},
        RestoreCase{"NoPortFound", {}, true, "COM  3;\n", "<none>"}),
    [](const ::testing::TestParamInfo<RestoreCase>& info) { return std::string(info.param.name); });

} // namespace

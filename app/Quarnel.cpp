/*
 * Sets up the main window. The message map routes each widget's command, update and timer message
 * to a handler. The constructor creates icons, menus, status lines and the tab book, then the
 * pages, and then starts the poll timer. Its order matters: buildMenusAndStatusLines creates
 * tabBook and the status bars, which the page builders and showConnStatus rely on. create()
 * realizes the window and grows it to what its pages need. The destructor ends the current link,
 * cancels the three timers and frees objects the widget tree does not own. The handlers share
 * errorBox and the two status setters.
 */
#include "Quarnel.h"

#include <cstring>

#include "icons.h"

// app_name becomes the main window's title, app_title the title of the About box and the error
// boxes, and app_ver one line of the About box.
const char app_name[] = "Kestrane Dongle wired/wireless install tool - Ver 2.18";
const char app_title[] = "Kestrane Dongle wired/wireless install tool";
const char app_ver[] = "QV - Ver 2.18";
const char aes_cmp[] = "********************************";

// These asserts stop the build when the ID enumeration shifts. The map reaches the 32 meter option
// boxes as ID_CHKBOX_OPTION0_METER1 + 0 to + 31: option 0 for meters 1 to 4, then option 1, and so
// on. That block must therefore stay contiguous, from 149 through 180.
static_assert(Quarnel::ID_ABOUT == 60, "message IDs continue the toolkit's at 60");
static_assert(Quarnel::ID_TIMER == 106, "poll timer ID");
static_assert(Quarnel::ID_CHKBOX_OPTION0_METER1 == 149, "meter option IDs");
// Several IDs appear twice in the map. SEL_COMMAND runs the action when the control is used, and
// SEL_UPDATE asks the enabling handlers at each idle moment. A control reaches a handler only when
// its target is this window and its type and ID match an entry. Without an entry the control does
// nothing.
static_assert(Quarnel::ID_CHKSUM == 184, "last message ID");

// clang-format off
FXDEFMAP(Quarnel) QuarnelMap[] = {
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CONNECT, Quarnel::onCmdConnect),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_DISCONNECT, Quarnel::onCmdDisconnect),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_COM_SEARCH, Quarnel::onCmdComSearch),
    FXMAPFUNC(SEL_TIMEOUT, Quarnel::ID_TIMER, Quarnel::onTimer),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_RS232IN_CLEAR, Quarnel::onCmdrs232INClear),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_DONGLE_OPTION0, Quarnel::onCmdChkBoxDongleOption0),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_DONGLE_OPTION1, Quarnel::onCmdChkBoxDongleOption1),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_DONGLE_OPTION2, Quarnel::onCmdChkBoxDongleOption2),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_DONGLE_OPTION3, Quarnel::onCmdChkBoxDongleOption3),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_DONGLE_OPTION4, Quarnel::onCmdChkBoxDongleOption4),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_DONGLE_OPTION5, Quarnel::onCmdChkBoxDongleOption5),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_DONGLE_OPTION6, Quarnel::onCmdChkBoxDongleOption6),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_DONGLE_OPTION7, Quarnel::onCmdChkBoxDongleOption7),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_DONGLE_GET, Quarnel::onCmdDongleGet),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_DONGLE_SET, Quarnel::onCmdDongleSet),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_DONGLE_REMOVE_ENC, Quarnel::onCmdDongleRemoveEnc),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_MOPTION1, Quarnel::onCmdMOption1),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_MOPTION2, Quarnel::onCmdMOption2),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_MOPTION3, Quarnel::onCmdMOption3),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_MOPTION4, Quarnel::onCmdMOption4),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_METER1_GET, Quarnel::onCmdMeter1Get),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_METER2_GET, Quarnel::onCmdMeter2Get),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_METER3_GET, Quarnel::onCmdMeter3Get),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_METER4_GET, Quarnel::onCmdMeter4Get),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_METER1_SET, Quarnel::onCmdMeter1Set),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_METER2_SET, Quarnel::onCmdMeter2Set),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_METER3_SET, Quarnel::onCmdMeter3Set),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_METER4_SET, Quarnel::onCmdMeter4Set),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_METER1_DEL, Quarnel::onCmdMeter1Del),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_METER2_DEL, Quarnel::onCmdMeter2Del),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_METER3_DEL, Quarnel::onCmdMeter3Del),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_METER4_DEL, Quarnel::onCmdMeter4Del),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 0, Quarnel::onCmdChkBoxOption0Meter1),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 1, Quarnel::onCmdChkBoxOption0Meter2),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 2, Quarnel::onCmdChkBoxOption0Meter3),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 3, Quarnel::onCmdChkBoxOption0Meter4),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 4, Quarnel::onCmdChkBoxOption1Meter1),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 5, Quarnel::onCmdChkBoxOption1Meter2),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 6, Quarnel::onCmdChkBoxOption1Meter3),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 7, Quarnel::onCmdChkBoxOption1Meter4),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 8, Quarnel::onCmdChkBoxOption2Meter1),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 9, Quarnel::onCmdChkBoxOption2Meter2),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 10, Quarnel::onCmdChkBoxOption2Meter3),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 11, Quarnel::onCmdChkBoxOption2Meter4),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 12, Quarnel::onCmdChkBoxOption3Meter1),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 13, Quarnel::onCmdChkBoxOption3Meter2),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 14, Quarnel::onCmdChkBoxOption3Meter3),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 15, Quarnel::onCmdChkBoxOption3Meter4),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 16, Quarnel::onCmdChkBoxOption4Meter1),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 17, Quarnel::onCmdChkBoxOption4Meter2),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 18, Quarnel::onCmdChkBoxOption4Meter3),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 19, Quarnel::onCmdChkBoxOption4Meter4),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 20, Quarnel::onCmdChkBoxOption5Meter1),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 21, Quarnel::onCmdChkBoxOption5Meter2),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 22, Quarnel::onCmdChkBoxOption5Meter3),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 23, Quarnel::onCmdChkBoxOption5Meter4),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 24, Quarnel::onCmdChkBoxOption6Meter1),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 25, Quarnel::onCmdChkBoxOption6Meter2),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 26, Quarnel::onCmdChkBoxOption6Meter3),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 27, Quarnel::onCmdChkBoxOption6Meter4),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 28, Quarnel::onCmdChkBoxOption7Meter1),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 29, Quarnel::onCmdChkBoxOption7Meter2),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 30, Quarnel::onCmdChkBoxOption7Meter3),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_OPTION0_METER1 + 31, Quarnel::onCmdChkBoxOption7Meter4),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_STATS, Quarnel::onCmdStats),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CNV_HYDROMETER, Quarnel::onCmdCnvHydrometer),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_TRANSFER0, Quarnel::onCmdTransfer0),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_TRANSFER1, Quarnel::onCmdTransfer1),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_TRANSFER2, Quarnel::onCmdTransfer2),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_TRANSFER3, Quarnel::onCmdTransfer3),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_TRANSFER4, Quarnel::onCmdTransfer4),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_TRANSFER5, Quarnel::onCmdTransfer5),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_TRANSFER6, Quarnel::onCmdTransfer6),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_TRANSFER7, Quarnel::onCmdTransfer7),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_TRANSFER8, Quarnel::onCmdTransfer8),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_TRANSFER9, Quarnel::onCmdTransfer9),
    // radio stick, control enabling and About
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_SEL_WIRED, Quarnel::onCmdSelWired),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_SEL_WIRELESS, Quarnel::onCmdSelWireless),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_FIND, Quarnel::onCmdFind),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CLEAR, Quarnel::onCmdClear),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_SELECT, Quarnel::onCmdSelect),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_SEND_AES_TO_USB, Quarnel::onCmdSendAEStoUSB),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_LOG_START, Quarnel::onCmdLogStart),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_LOG_STOP, Quarnel::onCmdLogStop),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_ABOUT, Quarnel::onCmdAbout),
    FXMAPFUNC(SEL_UPDATE, Quarnel::ID_CONNECT, Quarnel::onUpdConnect),
    FXMAPFUNC(SEL_UPDATE, Quarnel::ID_DISCONNECT, Quarnel::onUpdDisconnect),
    FXMAPFUNC(SEL_UPDATE, Quarnel::ID_COM_SEARCH, Quarnel::onUpdComSearch),
    FXMAPFUNC(SEL_UPDATE, Quarnel::ID_FIND, Quarnel::onUpdFind),
    FXMAPFUNC(SEL_UPDATE, Quarnel::ID_SELECT, Quarnel::onUpdSelect),
    FXMAPFUNC(SEL_UPDATE, Quarnel::ID_CLEAR, Quarnel::onUpdClear),
    FXMAPFUNC(SEL_UPDATE, Quarnel::ID_SEND_AES_TO_USB, Quarnel::onUpdSendAEStoUSB),
    FXMAPFUNC(SEL_UPDATE, Quarnel::ID_LOG_START, Quarnel::onUpdLogStart),
    FXMAPFUNC(SEL_UPDATE, Quarnel::ID_LOG_STOP, Quarnel::onUpdLogStop),
    // "Tx cmds" page, carrier and serial numbers
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_TX_SND_NKE, Quarnel::onCmdTxSND_NKE),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_TX_RESET_APP, Quarnel::onCmdTxResetApp),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_TX_DATA_REQ, Quarnel::onCmdTxDataReq),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_TX_ALARM_REQ, Quarnel::onCmdTxAlarmReq),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_TX_ALARM_RST, Quarnel::onCmdTxAlarmRst),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_TX_WATCH_SET, Quarnel::onCmdTxWatchSet),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_VALVE_CTRL, Quarnel::onCmdValveCtrl),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_NEW_ADDR, Quarnel::onCmdNewAddr),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_DEVICE, Quarnel::onCmdDevice),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_BATT_DAYS, Quarnel::onCmdBattDays),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_READ_OUT, Quarnel::onCmdReadOut),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_TX_NEW_WATCH_SET, Quarnel::onCmdTxNewWatchSet),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_SET_RADIO_SERIAL_NO, Quarnel::onCmdSetRadioSerialNo),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_SET_RADIO_SERNO_DIRECT, Quarnel::onCmdSetRadioSerNo_direct),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_GET_RADIO_SERIAL_NO, Quarnel::onCmdGetRadioSerialNo),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_GET_RADIO_SERNO_DIRECT, Quarnel::onCmdGetRadioSerNo_direct),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_SET_DONGLE_SERIAL_NO, Quarnel::onCmdSetDongleSerialNo),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_GET_DONGLE_SERIAL_NO, Quarnel::onCmdGetDongleSerialNo),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_SET_CARRIER, Quarnel::onCmdSetCarrier),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CLR_CARRIER, Quarnel::onCmdClrCarrier),
    // auto test
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_VALVE, Quarnel::onCmdChkBoxValve),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_TIME, Quarnel::onCmdChkBoxTime),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKBOX_REQUD2, Quarnel::onCmdChkBoxREQUD2),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_AUTO_TEST, Quarnel::onCmdAutoTest),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_AUTO_STOP, Quarnel::onCmdAutoStop),
    FXMAPFUNC(SEL_TIMEOUT, Quarnel::ID_AUTO_TEST_TIMER, Quarnel::onAutoTestTimer),
    // login profiles
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_NEW_DATA_LOGIN, Quarnel::onCmdNewDataLogin),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_SEL_LOGIN, Quarnel::onCmdSelLogin),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_REMOVE_LOGIN, Quarnel::onCmdRemoveLogin),
    // firmware update
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_UPG_GET_FILE, Quarnel::onCmdUpgGetFile),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_UPGRADE, Quarnel::upgrade),
    FXMAPFUNC(SEL_TIMEOUT, Quarnel::ID_SW_UPDATE_TIMER, Quarnel::onSwUpdateTimer),
    // EEPROM reader and converters
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_EEPROM_GET, Quarnel::onCmdEEPROMGet),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_EEPROM_CLEAR, Quarnel::onCmdEEPROMClear),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_AES128_DECRYPT, Quarnel::onCmdAes128Decrypt),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_AES128_ENCRYPT, Quarnel::onCmdAes128Encrypt),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CRC16_CNV, Quarnel::onCmdCrc16Cnv),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CHKSUM, Quarnel::onCmdChkSum),
};
// clang-format on

FXIMPLEMENT(Quarnel, FXMainWindow, QuarnelMap, ARRAYNUMBER(QuarnelMap))

Quarnel::Quarnel(FXApp* app)
    : FXMainWindow(app, app_name, nullptr, nullptr, DECOR_ALL, 0, 0, 860, 640)
{
    // IMAGE_ALPHACOLOR makes each GIF's pixels of gray (192, 192, 192) transparent. Both icons are
    // deleted in the destructor.
    bigIcon = new FXGIFIcon(app, KestraneLogo, FXRGB(192, 192, 192), IMAGE_ALPHACOLOR);
    miniIcon = new FXGIFIcon(app, KestraneIcon, FXRGB(192, 192, 192), IMAGE_ALPHACOLOR);
    setIcon(bigIcon);
    setMiniIcon(miniIcon);

    // buildMenusAndStatusLines has to come first, because it creates tabBook, which every page
    // builder adds to. It also creates the status bars that showConnStatus writes. The pages then
    // follow in tab order, since the book shows tabs in the order they are added.
    buildMenusAndStatusLines();
    buildMainPage();
    buildDonglePage();
    buildMeterPages();
    buildTracePage();

    // Every other state member starts at its initial value where it is declared.
    showConnStatus("Serial not connected.");
    // The first poll comes POLL_FIRST_MS after start. A FOX timeout fires once, so any later poll
    // depends on onTimer adding it again.
    getApp()->addTimeout(this, ID_TIMER, POLL_FIRST_MS);
}

void Quarnel::create()
{
    // The default sizes read below come from the laid-out pages and their fonts, so they are taken
    // only after the windows have been created.
    FXMainWindow::create();
    // The pages were laid out for a smaller system font than most Linux
    // desktops give: the window grows to what its pages need (as far as the
    // screen allows), so that no button lies outside it.
    const FXWindow* root = getApp()->getRootWindow();
    // The window never shrinks below its opening 860 by 640 and never grows past the screen on its
    // own. Pages needing 1000 on a 1920-wide screen give max(860, min(1000, 1920)) = 1000. Pages
    // needing 700 keep 860.
    const FXint width = FXMAX(getWidth(), FXMIN(getDefaultWidth(), root->getWidth()));
    const FXint height = FXMAX(getHeight(), FXMIN(getDefaultHeight(), root->getHeight()));
    resize(width, height);
    // PLACEMENT_SCREEN centres the grown window on the screen.
    show(PLACEMENT_SCREEN);
}

Quarnel::~Quarnel()
{
    // Leaving the WIRELESS application tells the stick to deselect its
    // board and closes it before the window goes.
    if (wiredMode == 1)
        onCmdDisconnect(nullptr, 0, nullptr);
    else
        onCmdSelWired(nullptr, 0, nullptr);
    // A timer left pending on a deleted window would fire into freed memory.
    getApp()->removeTimeout(this, ID_TIMER);
    getApp()->removeTimeout(this, ID_SW_UPDATE_TIMER);
    getApp()->removeTimeout(this, ID_AUTO_TEST_TIMER);

    // The icons, the menu panes and the font are not freed with the widget tree, so they are
    // deleted here. This happens after the handlers above, which may still use the window, have
    // run.
    delete bigIcon;
    delete miniIcon;
    delete fileMenu;
    delete helpMenu;
    delete traceFont;
}

void Quarnel::buildMenusAndStatusLines()
{
    // The menu bar and status bar are created before the contents frame, so the packer gives them
    // their top and bottom strips first. The contents frame then fills what is left.
    FXMenuBar* menuBar = new FXMenuBar(this, LAYOUT_SIDE_TOP | LAYOUT_FILL_X);

    statusBar = new FXStatusBar(this, LAYOUT_SIDE_BOTTOM | LAYOUT_FILL_X | STATUSBAR_WITH_DRAGCORNER);
    new FXLabel(statusBar, "  Communication:");
    // A second status bar nested in the first gives a second line: the outer one's status line
    // shows the connection text, and this one the communication text.
    commStatusBar = new FXStatusBar(statusBar, LAYOUT_SIDE_BOTTOM | LAYOUT_FILL_X);

    fileMenu = new FXMenuPane(this);
    // Quit is sent to the application object, not to this window.
    new FXMenuCommand(fileMenu, "&quit\tctrl-q", nullptr, getApp(), FXApp::ID_QUIT);
    new FXMenuCommand(fileMenu, "&Dongle Update\tctrl-l", nullptr, this, ID_UPG_GET_FILE);
    new FXMenuTitle(menuBar, "&File", nullptr, fileMenu);
    helpMenu = new FXMenuPane(this);
    new FXMenuCommand(helpMenu, "&about\tctrl-a", nullptr, this, ID_ABOUT);
    new FXMenuTitle(menuBar, "&Help", nullptr, helpMenu, LAYOUT_RIGHT);

    // Zero padding and spacing let the tab book reach the frame's edges.
    FXHorizontalFrame* contents = new FXHorizontalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0);
    // Every page builder adds a tab item and then its page frame here. The book pairs each tab
    // with the child that follows it, so that order must hold in every builder.
    tabBook = new FXTabBook(contents, this, ID_TABBOOK,
                            PACK_UNIFORM_WIDTH | PACK_UNIFORM_HEIGHT | LAYOUT_FILL_X | LAYOUT_FILL_Y | LAYOUT_RIGHT);
}

void Quarnel::showConnStatus(const char* text)
{
    // The text is copied into connStatusText and truncated to that buffer's size, so callers may
    // pass a temporary string.
    std::snprintf(connStatusText, sizeof(connStatusText), "%s", text);
    statusBar->getStatusLine()->setNormalText(connStatusText);
}

void Quarnel::showCommStatus(const char* text)
{
    // Unlike showConnStatus, this keeps no copy of its own; the status line stores the text it is
    // given.
    commStatusBar->getStatusLine()->setNormalText(text);
}

void Quarnel::errorBox(const char* fmt, ...)
{
    // Formats like printf into 1024 bytes and cuts longer text. The result is passed through "%s",
    // so a percent sign in it is shown rather than read as a format. The box is modal and returns
    // once OK is pressed.
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    FXMessageBox::error(this, MBOX_OK, app_title, "%s", text);
}

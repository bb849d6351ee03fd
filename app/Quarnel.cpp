#include "Quarnel.h"

#include <cstring>

#include "icons.h"

const char app_name[] = "Kestrane Dongle wired/wireless install tool - Ver 2.18";
const char app_title[] = "Kestrane Dongle wired/wireless install tool";
const char app_ver[] = "QV - Ver 2.18";
const char aes_cmp[] = "********************************";

static_assert(Quarnel::ID_ABOUT == 60, "message IDs continue the toolkit's at 60");
static_assert(Quarnel::ID_TIMER == 106, "poll timer ID");
static_assert(Quarnel::ID_CHKBOX_OPTION0_METER1 == 149, "meter option IDs");
static_assert(Quarnel::ID_CHKSUM == 184, "last message ID");

// clang-format off
FXDEFMAP(Quarnel) QuarnelMap[] = {
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_CONNECT, Quarnel::onCmdConnect),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_DISCONNECT, Quarnel::onCmdDisconnect),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_COM_SEARCH, Quarnel::onCmdComSearch),
    FXMAPFUNC(SEL_TIMEOUT, Quarnel::ID_TIMER, Quarnel::onTimer),
    FXMAPFUNC(SEL_COMMAND, Quarnel::ID_RS232IN_CLEAR, Quarnel::onCmdrs232INClear),
};
// clang-format on

FXIMPLEMENT(Quarnel, FXMainWindow, QuarnelMap, ARRAYNUMBER(QuarnelMap))

Quarnel::Quarnel(FXApp* app)
    : FXMainWindow(app, app_name, nullptr, nullptr, DECOR_ALL, 0, 0, 860, 640)
{
    bigIcon = new FXGIFIcon(app, KestraneLogo, FXRGB(192, 192, 192), IMAGE_ALPHACOLOR);
    miniIcon = new FXGIFIcon(app, KestraneIcon, FXRGB(192, 192, 192), IMAGE_ALPHACOLOR);
    setIcon(bigIcon);
    setMiniIcon(miniIcon);

    buildMenusAndStatusLines();
    buildMainPage();
    buildDonglePage();
    buildTracePage();

    // Every other state member starts at its initial value where it is declared.
    std::strcpy(connStatusText, "Serial not connected.");
    showConnStatus();
    getApp()->addTimeout(this, ID_TIMER, POLL_FIRST_MS);
}

void Quarnel::create()
{
    FXMainWindow::create();
    show(PLACEMENT_SCREEN);
}

Quarnel::~Quarnel()
{
    onCmdDisconnect(nullptr, 0, nullptr);
    // A timer left pending on a deleted window would fire into freed memory.
    getApp()->removeTimeout(this, ID_TIMER);
    getApp()->removeTimeout(this, ID_SW_UPDATE_TIMER);
    getApp()->removeTimeout(this, ID_AUTO_TEST_TIMER);

    delete bigIcon;
    delete miniIcon;
    delete fileMenu;
    delete helpMenu;
    delete traceFont;
}

void Quarnel::buildMenusAndStatusLines()
{
    FXMenuBar* menuBar = new FXMenuBar(this, LAYOUT_SIDE_TOP | LAYOUT_FILL_X);

    statusBar = new FXStatusBar(this, LAYOUT_SIDE_BOTTOM | LAYOUT_FILL_X | STATUSBAR_WITH_DRAGCORNER);
    new FXLabel(statusBar, "  Communication:");
    commStatusBar = new FXStatusBar(statusBar, LAYOUT_SIDE_BOTTOM | LAYOUT_FILL_X);

    fileMenu = new FXMenuPane(this);
    new FXMenuCommand(fileMenu, "&quit\tctrl-q", nullptr, getApp(), FXApp::ID_QUIT);
    new FXMenuCommand(fileMenu, "&Dongle Update\tctrl-l", nullptr, this, ID_UPG_GET_FILE);
    new FXMenuTitle(menuBar, "&File", nullptr, fileMenu);
    helpMenu = new FXMenuPane(this);
    new FXMenuCommand(helpMenu, "&about\tctrl-a", nullptr, this, ID_ABOUT);
    new FXMenuTitle(menuBar, "&Help", nullptr, helpMenu, LAYOUT_RIGHT);

    FXHorizontalFrame* contents = new FXHorizontalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0);
    tabBook = new FXTabBook(contents, this, ID_TABBOOK,
                            PACK_UNIFORM_WIDTH | PACK_UNIFORM_HEIGHT | LAYOUT_FILL_X | LAYOUT_FILL_Y | LAYOUT_RIGHT);
}

void Quarnel::showConnStatus()
{
    statusBar->getStatusLine()->setNormalText(connStatusText);
}

void Quarnel::showCommStatus(const char* text)
{
    commStatusBar->getStatusLine()->setNormalText(text);
}

void Quarnel::errorBox(const char* fmt, ...)
{
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    FXMessageBox::error(this, MBOX_OK, app_title, "%s", text);
}

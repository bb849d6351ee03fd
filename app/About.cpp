// The About box: the program, its version, the radio stick's version and the
// FOX library the program runs with.
#include <cstdio>

#include "Quarnel.h"

long Quarnel::onCmdAbout(FXObject*, FXSelector, void*)
{
    FXDialogBox about(this, app_title, DECOR_TITLE | DECOR_BORDER, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    new FXLabel(&about, "", bigIcon, FRAME_GROOVE | LAYOUT_SIDE_LEFT | LAYOUT_CENTER_Y);
    FXVerticalFrame* column = new FXVerticalFrame(&about, LAYOUT_SIDE_RIGHT | LAYOUT_FILL_X | LAYOUT_FILL_Y, 0,
                                                  0, 0, 0, 10, 10, 10, 10);
    new FXLabel(column, app_title, nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X);
    new FXHorizontalSeparator(column, SEPARATOR_GROOVE | LAYOUT_FILL_X);
    new FXLabel(column, app_ver, nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X);
    new FXLabel(column, usbVersionText, nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X);
    // The library the program runs with, which need not be the one it was
    // built against.
    char text[512];
    std::snprintf(text, sizeof(text), "%s\n%s\n%s\nThis tool uses the FOX Toolkit version %d.%d.%d.\n", app_title,
                  QUARNEL_OWNERSHIP, QUARNEL_WEB_ADDRESS, fxversion[0], fxversion[1], fxversion[2]);
    new FXLabel(column, text, nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X);
    FXButton* ok = new FXButton(column, "&OK", nullptr, &about, FXDialogBox::ID_ACCEPT,
                                BUTTON_INITIAL | BUTTON_DEFAULT | LAYOUT_CENTER_X | FRAME_RAISED | FRAME_THICK, 0, 0,
                                0, 0, 32, 32, 2, 2);
    about.create();
    ok->setFocus();
    about.execute(PLACEMENT_CURSOR);
    return 1;
}

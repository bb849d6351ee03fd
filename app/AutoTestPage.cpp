// The service page "Auto test": the rounds, the three tests with their error
// counts, the REQ_UD2 test's packet counts, and start and stop. The meter
// under test is the one at the "Tx cmds" page's address.
#include "Quarnel.h"

// Builds the "Auto test" tab as a tab item followed by its page frame in tabBook, with a settings
// group above a run group. The settings group holds the typed rounds count, preset to 1, beside a
// read-only finished count. Below it come the valve and date/time check boxes with read-only error
// counts, then the REQ_UD2 check box with read-only requested, received and missed packet counts
// and percents. The check boxes and the start and stop buttons send their IDs to this window, and
// the map routes each one to its own handler.
void Quarnel::buildAutoTestPage()
{
    const FXuint matrixStyle = MATRIX_BY_COLUMNS | FRAME_THICK;
    const FXuint fieldStyle = TEXTFIELD_NORMAL | JUSTIFY_RIGHT;
    const FXuint buttonStyle = FRAME_RAISED | FRAME_THICK;

    autoTestTab = new FXTabItem(tabBook, "Auto test", nullptr, TAB_TOP_NORMAL, 0, 0, 0, 0, 2, 2, 2, 2);
    autoTestPage =
        new FXVerticalFrame(tabBook, FRAME_RAISED | FRAME_THICK | LAYOUT_FILL, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    autoTestSettingsGroup = new FXGroupBox(autoTestPage, "Auto Test settings", FRAME_RIDGE | LAYOUT_FILL_X, 0, 0, 0,
                                           0, 4, 4, 4, 4, 4, 4);
    autoTestSpareFrame = new FXHorizontalFrame(autoTestSettingsGroup, PACK_UNIFORM_WIDTH | LAYOUT_FILL_X, 0, 0, 0, 0,
                                               4, 4, 4, 4, 4, 4);

    // Results are shown, never typed.
    auto result = [fieldStyle](FXComposite* parent, FXint columns) {
        FXTextField* f = new FXTextField(parent, columns, nullptr, 0, fieldStyle, 0, 0, 0, 0, 2, 2, 2, 2);
        f->setEditable(false);
        return f;
    };
    auto label = [](FXComposite* parent, const char* text) {
        new FXLabel(parent, text, nullptr, LABEL_NORMAL, 0, 0, 0, 0, 2, 2, 2, 2);
    };
    // Each check box gets this window as target, so toggling it sends its ID and reaches the
    // matching handler in the map.
    auto check = [this](FXComposite* parent, const char* text, FXSelector id) {
        return new FXCheckButton(parent, text, this, id, CHECKBUTTON_NORMAL, 0, 0, 0, 0, 2, 2, 2, 2);
    };

    // Four columns hold a single row: the rounds label and field, then the finished label and its
    // read-only field. The left padding of 16 on each field sets it apart from its label.
    FXMatrix* rounds = new FXMatrix(autoTestSettingsGroup, 4, matrixStyle, 0, 0, 0, 0, 0, 7, 5, 5, 4, 4);
    new FXLabel(rounds, "Set no of test rounds:", nullptr, JUSTIFY_LEFT, 0, 0, 0, 0, 0, 0, 2, 2);
    testRoundsField = new FXTextField(rounds, 6, nullptr, 0, fieldStyle, 0, 0, 0, 0, 16, 0, 0, 0);
    new FXLabel(rounds, "   Finished:", nullptr, JUSTIFY_LEFT, 0, 0, 0, 0, 0, 0, 2, 2);
    roundsFinishedField = new FXTextField(rounds, 6, nullptr, 0, fieldStyle, 0, 0, 0, 0, 16, 0, 0, 0);
    roundsFinishedField->setEditable(false);

    // Three columns per row: check box, label, error count. The two groups of three calls below
    // fill exactly two rows.
    FXMatrix* tests = new FXMatrix(autoTestSettingsGroup, 3, matrixStyle, 0, 0, 0, 0, 0, 22, 0, 0, 4, 4);
    check_box_valve = check(tests, "Valve test", ID_CHKBOX_VALVE);
    label(tests, "     Errors valve test:");
    valveErrorsField = result(tests, 10);
    check_box_time = check(tests, "Date/Time", ID_CHKBOX_TIME);
    label(tests, "     Errors DateTime test:");
    dateTimeErrorsField = result(tests, 10);

    FXMatrix* requd2 = new FXMatrix(autoTestSettingsGroup, 3, matrixStyle, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    check_box_requd2 = check(requd2, "REQ_UD2 test", ID_CHKBOX_REQUD2);
    // Two empty labels fill the rest of the check box's row, so that the "requested" label starts
    // the next row in the first column.
    label(requd2, "");
    label(requd2, "");
    label(requd2, "REQ_UD2 Packets requested:");
    requd2RequestedField = result(requd2, 10);
    // This label takes the third cell of the requested row and heads the percent column beneath
    // it. The received and missed rows each end in a percent field.
    label(requd2, "  Percent:");
    label(requd2, "REQ_UD2 Packets received:");
    requd2ReceivedField = result(requd2, 10);
    requd2ReceivedPercentField = result(requd2, 10);
    label(requd2, "REQ_UD2 Packets missed:");
    requd2MissedField = result(requd2, 10);
    requd2MissedPercentField = result(requd2, 10);
    testRoundsField->setText("1");

    autoTestRunGroup =
        new FXGroupBox(autoTestPage, "Do Auto Test", FRAME_RIDGE | LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    autoTestStartFrame = new FXHorizontalFrame(autoTestRunGroup, PACK_UNIFORM_WIDTH | LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4,
                                               4, 4, 4, 4);
    new FXButton(autoTestStartFrame, " Auto test ", nullptr, this, ID_AUTO_TEST, buttonStyle, 0, 0, 0, 0, 2, 2, 2, 2);
    // Start and stop sit in separate frames, each filling the group's width.
    autoTestStopFrame = new FXHorizontalFrame(autoTestRunGroup, PACK_UNIFORM_WIDTH | LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4,
                                              4, 4, 4, 4);
    new FXButton(autoTestStopFrame, " Stop test ", nullptr, this, ID_AUTO_STOP, buttonStyle, 0, 0, 0, 0, 2, 2, 2, 2);
}

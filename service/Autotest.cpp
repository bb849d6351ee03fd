// The auto test: an endurance test of one meter's valve, clock and data
// updates, paced by the meter's acknowledges, a one-shot timer and the
// answers to its data requests; and the two meter commands it shares with
// the "Tx cmds" page.
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "Autotest.h"
#include "MeterRecord.h"
#include "Quarnel.h"
#include "meter_commands.h"

// The read-out templates, by selection: each record's DIF carries the data
// field "selection for readout".
#define SELECT DIF_READOUT_SELECTION
static const struct {
    uint8_t length;
    uint8_t bytes[4];
} READ_OUT_TEMPLATES[READ_OUT_SELECTIONS] = {
    {2, {SELECT, VIF_VOLUME_L}},
    {2, {SELECT | DIF_ERROR_STATE, VIF_VOLUME_L}},
    {2, {SELECT | DIF_STORAGE_1, VIF_VOLUME_L}},
    {3, {SELECT, VIF_VOLUME_L | VIF_EXTENSION, VIFE_UNCORRECTED}},
    {3, {SELECT | DIF_STORAGE_1, VIF_VOLUME_L | VIF_EXTENSION, VIFE_UNCORRECTED}},
    {2, {SELECT, VIF_ENERGY_KWH}},
    {4, {SELECT | DIF_EXTENSION, DIFE_SUBUNIT_1, VIF_EXTENSION_FD, VIFE_FD_DIGITAL_OUTPUT}}, // valve position
    {3, {SELECT, VIF_EXTENSION_FD, VIFE_FD_CONFIGURATION_MASK}},
    {2, {SELECT, VIF_FABRICATION_NO}},
    {3, {SELECT | DIF_EXTENSION, DIFE_TARIFF_3, VIF_BATTERY_DAYS}},
    {2, {SELECT, VIF_DATE_TIME}},
};
#undef SELECT

void Quarnel::atst_valve_output(uint8_t command, uint8_t address)
{
    const uint8_t records[4] = {DIF_INT8, VIF_EXTENSION_FD, VIFE_FD_VALVE_CONTROL, command};
    sendMeterRequest(address, records, sizeof(records), METER_REQUEST_TEST_ACCESS, METER_REQUEST_TEST_STATUS);
}

void Quarnel::atst_read_out(uint8_t selection, uint8_t address)
{
    // A selection past the table has no template to send.
    if (selection >= READ_OUT_SELECTIONS)
        return;
    sendMeterRequest(address, READ_OUT_TEMPLATES[selection].bytes, READ_OUT_TEMPLATES[selection].length,
                     METER_REQUEST_TEST_ACCESS, METER_REQUEST_TEST_STATUS);
}

// ---- choosing the tests ----

long Quarnel::onCmdChkBoxValve(FXObject*, FXSelector, void*)
{
    if (!check_box_valve) {
        errorBox("check_box_valve == NULL");
        return 1;
    }
    valveTestOn = check_box_valve->getCheck() == TRUE ? 1 : 0;
    return 1;
}

long Quarnel::onCmdChkBoxTime(FXObject*, FXSelector, void*)
{
    if (!check_box_time) {
        errorBox("check_box_time == NULL");
        return 1;
    }
    dateTimeTestOn = check_box_time->getCheck() == TRUE ? 1 : 0;
    return 1;
}

// The REQ_UD2 test runs alone: while it is chosen the other two are off.
long Quarnel::onCmdChkBoxREQUD2(FXObject*, FXSelector, void*)
{
    if (!check_box_requd2) {
        errorBox("check_box_requd2 == NULL");
        return 1;
    }
    const bool others = check_box_time && check_box_valve;
    if (check_box_requd2->getCheck() == TRUE) {
        if (others) {
            check_box_time->setCheck(FALSE, false);
            check_box_valve->setCheck(FALSE, false);
            check_box_time->disable();
            check_box_valve->disable();
            valveTestOn = 0;
            dateTimeTestOn = 0;
        }
        requd2TestOn = 1;
    } else {
        requd2TestOn = 0;
        if (others) {
            check_box_time->enable();
            check_box_valve->enable();
        }
    }
    return 1;
}

// ---- start and stop ----

int Quarnel::testRounds() const
{
    const FXString text = testRoundsField->getText();
    const long long n = std::strtoll(text.text(), nullptr, 10);
    // Far beyond any test's length; the bounds keep the count-down defined.
    if (n > INT_MAX)
        return INT_MAX;
    if (n <= INT_MIN)
        return INT_MIN + 1;
    return static_cast<int>(n);
}

long Quarnel::onCmdAutoTest(FXObject*, FXSelector, void*)
{
    if (!testRoundsField || !txAddressField)
        return 1;
    autoTestAddress = txTargetAddress();
    autoTestState = ATST_STATE_START;
    autoTestWaitCount = ATST_WAIT_COUNT;
    writeToRS232IN("\n");
    writeToRS232IN("Start Autotest\n");
    autoTestRoundsLeft = testRounds();
    FXTextField* const results[] = {roundsFinishedField,  valveErrorsField,           dateTimeErrorsField,
                                    requd2RequestedField, requd2ReceivedField,        requd2MissedField,
                                    requd2ReceivedPercentField, requd2MissedPercentField};
    for (FXTextField* field : results)
        field->setText("", false);
    ValveErrors = 0;
    DateTimeErrors = 0;
    TxRequd2Packages = 0;
    RxRequd2Packages = 0;
    // The answer to this read starts the first round (after the first
    // start of a program run, the reads of the other three slots first).
    get_meter_data(0);
    return 1;
}

long Quarnel::onCmdAutoStop(FXObject*, FXSelector, void*)
{
    autoTestState = ATST_STATE_OFF;
    getApp()->removeTimeout(this, ID_AUTO_TEST_TIMER);
    writeToRS232IN("Autotest STOPPED by user\n");
    return 1;
}

// ---- what paces the test ----

// A lone acknowledge: the meter took the command; its answer is asked for
// after the wait. In a round's first state the first acknowledge asks at once.
void Quarnel::atst_ack_0xe5()
{
    if (autoTestState == ATST_STATE_START && autoTestWaitCount == ATST_WAIT_COUNT) {
        autoTestWaitCount = ATST_WAIT_COUNT - 1;
        atst_data_req(autoTestAddress);
        return;
    }
    getApp()->addTimeout(this, ID_AUTO_TEST_TIMER, ATST_ANSWER_WAIT_MS);
}

long Quarnel::onAutoTestTimer(FXObject*, FXSelector, void*)
{
    char line[32];
    std::snprintf(line, sizeof(line), "Timeout, count=%u\n", autoTestWaitCount);
    writeToRS232IN(line);
    atst_data_req(autoTestAddress);
    return 1;
}

// ---- the steps ----


namespace {

// A valve step: the state the answer must show, the lines traced when it
// does (the second may be absent), the WAIT text, and the forced
// transition's line and command. The last step goes on to AFTER-VALVE.
struct ValveStep {
    uint8_t expected;
    const char* ok;
    const char* started;
    const char* wait;
    const char* forcing;
    uint8_t command;
};

const ValveStep VALVE_STEPS[] = {
    {VALVE_STATE_CLOSED, "Valve CLOSED - OK\n", "\"Open valve without waiting for keypress\" Started\n",
     "Valve WAIT 1\n", "Forcing: Open valve without waiting for keypress\n", VALVE_CMD_OPEN},
    {VALVE_STATE_OPEN, "\"Open valve without waiting for keypress\" - OK\n", "Closing for next test\n",
     "Valve WAIT 2\n", "Forcing: Closing for next test\n", VALVE_CMD_CLOSE},
    {VALVE_STATE_CLOSED, "Closed - do next test\n", "\"Wait for key press to open\" Started\n", "Valve WAIT 3\n",
     "Forcing: Wait for key press to open\n", VALVE_CMD_OPEN_ON_KEY},
    {VALVE_STATE_WAIT_KEY, "\"Now Waiting for key press to open\" - OK\n",
     "\"Open valve without waiting for keypress\" Started\n", "Valve WAIT 4\n",
     "Forcing: Open valve without waiting for keypress\n", VALVE_CMD_OPEN},
    {VALVE_STATE_OPEN, "\"Open valve without waiting for keypress\" - OK\n", nullptr, "Valve WAIT 5\n", nullptr, 0},
};

} // namespace

static_assert(sizeof(VALVE_STEPS) / sizeof(VALVE_STEPS[0]) == ATST_STATE_VALVE_LAST - ATST_STATE_VALVE_FIRST + 1,
              "one entry per valve step");

void Quarnel::atst_ongoing(uint8_t* frame, uint16_t length)
{
    // The first start of a program run reads all four meter slots, each
    // answer asking for the next; the pages then hold what the test looks up.
    if (autoTestState == ATST_STATE_START && autoTestWaitCount == ATST_WAIT_COUNT && read4meters <= 2) {
        read4meters++;
        get_meter_data(read4meters);
        return;
    }

    const int valveAt = find_valve_data(frame, length);
    const bool valveStep = autoTestState >= ATST_STATE_VALVE_FIRST && autoTestState <= ATST_STATE_VALVE_LAST;
    if (valveAt == ATST_NOT_FOUND && autoTestState != ATST_STATE_START && (valveTestOn || valveStep)) {
        writeToRS232IN("Warning: No valve data found!\n");
        return;
    }
    const int valve = valveAt == ATST_NOT_FOUND ? -1 : frame[valveAt + sizeof(VALVE_RECORD)];
    const int slot = length > FRAME_A ? meterSlotFor(frame[FRAME_A]) : -1;

    if (autoTestState == ATST_STATE_START)
        atstStartRound();
    else if (valveStep)
        atstValveStep(frame, length, valve);
    else if (autoTestState == ATST_STATE_TEST_DATE || autoTestState == ATST_STATE_PRESENT_TIME)
        atstDateTimeStep(frame, length);
    else if (autoTestState == ATST_STATE_REQUD2)
        atstRequd2Answer(frame, length, slot);
}

void Quarnel::atstStartRound()
{
    if (valveTestOn) {
        writeToRS232IN("*** VALVE TEST STARTED *** \"Close valve\"\n");
        autoTestState = ATST_STATE_VALVE_FIRST;
        atst_valve_output(VALVE_CMD_CLOSE, autoTestAddress);
    } else if (dateTimeTestOn) {
        writeToRS232IN("*** Date and Time test Started *** set date to: December 24, 2006 18:30:25\n");
        autoTestState = ATST_STATE_TEST_DATE;
        atst_watch_set_fixed_date(1, autoTestAddress);
    } else if (requd2TestOn) {
        writeToRS232IN("*** REQ_UD2 test Started ***\n");
        autoTestState = ATST_STATE_REQUD2;
        atst_data_req(autoTestAddress);
    } else {
        autoTestState = ATST_STATE_OFF;
        getApp()->removeTimeout(this, ID_AUTO_TEST_TIMER);
        FXMessageBox::information(this, MBOX_OK, app_title, "Autotest Stopped - no test selected");
        writeToRS232IN("Autotest Stopped - no test selected\n");
    }
}

// WAIT: one answer less to go, and a new data request after the wait.
// True when that was the step's last answer: the step has failed.
bool Quarnel::atstStepFailed(const char* waitText)
{
    autoTestWaitCount--;
    if (autoTestWaitCount == 0)
        return true;
    writeToRS232IN(waitText);
    getApp()->addTimeout(this, ID_AUTO_TEST_TIMER, ATST_ANSWER_WAIT_MS);
    return false;
}

// The FAIL line names the state and the hour the answer's first record shows
// when it is the date and time; a frame too short to hold that byte shows 0.
void Quarnel::atstTraceFail(const char* kind, const uint8_t* frame, uint16_t length)
{
    const unsigned hour = length > ATST_FAIL_HOUR_AT ? frame[ATST_FAIL_HOUR_AT] : 0;
    char line[64];
    std::snprintf(line, sizeof(line), "%s FAIL state=%u, hour=%u\n", kind, autoTestState, hour);
    writeToRS232IN(line);
}

void Quarnel::atstNextValveStep(const char* first, const char* second, uint8_t command)
{
    autoTestState++;
    autoTestWaitCount = ATST_WAIT_COUNT;
    writeToRS232IN(first);
    if (second)
        writeToRS232IN(second);
    atst_valve_output(command, autoTestAddress);
}

void Quarnel::atstValveStep(const uint8_t* frame, uint16_t length, int valve)
{
    const ValveStep& step = VALVE_STEPS[autoTestState - ATST_STATE_VALVE_FIRST];
    const bool last = autoTestState == ATST_STATE_VALVE_LAST;
    if (valve == step.expected) {
        if (!last) {
            atstNextValveStep(step.ok, step.started, step.command);
            return;
        }
        writeToRS232IN(step.ok);
        atstAfterValve();
        return;
    }
    if (!atstStepFailed(step.wait))
        return;
    atstTraceFail("Valve", frame, length);
    print_errors(ID_CHKBOX_VALVE);
    if (last)
        atstAfterValve();
    else
        atstNextValveStep(step.forcing, nullptr, step.command);
}

void Quarnel::atstAfterValve()
{
    if (!dateTimeTestOn) {
        atstRoundEnd();
        return;
    }
    writeToRS232IN("\"*** Date and Time test TESTTIME Started ***\" set date to: December 24, 2006 18:30:25\n");
    autoTestState = ATST_STATE_TEST_DATE;
    autoTestWaitCount = ATST_WAIT_COUNT;
    atst_watch_set_fixed_date(1, autoTestAddress);
}

void Quarnel::atstDateTimeStep(uint8_t* frame, uint16_t length)
{
    if (autoTestState == ATST_STATE_TEST_DATE) {
        if (check_read_date_time(frame, length, 1)) {
            autoTestState = ATST_STATE_PRESENT_TIME;
            writeToRS232IN("Date and Time TESTTIME OK\n");
            autoTestWaitCount = ATST_WAIT_COUNT;
            atst_watch_set_fixed_date(0, autoTestAddress);
            writeToRS232IN("*** Date and Time test, ACTUEL TIME Started ***\n");
            return;
        }
        if (!atstStepFailed("Date-Time WAIT 1\n"))
            return;
        atstTraceFail("Date Time", frame, length);
        print_errors(ID_CHKBOX_TIME);
        writeToRS232IN("Forcing: Date and Time, ACTUEL TIME\n");
        autoTestWaitCount = ATST_WAIT_COUNT;
        atst_watch_set_fixed_date(0, autoTestAddress);
        autoTestState = ATST_STATE_PRESENT_TIME;
        return;
    }
    if (check_read_date_time(frame, length, 0)) {
        writeToRS232IN("Date and Time test, ACTUEL TIME OK\n");
        atstRoundEnd();
        return;
    }
    if (!atstStepFailed("Date-Time WAIT 2\n"))
        return;
    atstTraceFail("Date Time", frame, length);
    print_errors(ID_CHKBOX_TIME);
    autoTestWaitCount = ATST_WAIT_COUNT;
    atstRoundEnd();
}

void Quarnel::atstEndOfTest()
{
    autoTestState = ATST_STATE_OFF;
    writeToRS232IN("\n");
    writeToRS232IN("######### EndOfTest ########\n");
}

// The round's end: the next round begins with a data request at once,
// whose answer starts it.
void Quarnel::atstRoundEnd()
{
    autoTestRoundsLeft--;
    test_round_done();
    if (autoTestRoundsLeft <= 0) {
        atstEndOfTest();
        return;
    }
    getApp()->addTimeout(this, ID_AUTO_TEST_TIMER, ATST_NEXT_ROUND_MS);
    autoTestState = ATST_STATE_START;
    autoTestWaitCount = ATST_WAIT_COUNT;
    char line[96];
    std::snprintf(line, sizeof(line), "*** Next test round started. Tests rounds remaining: %u ***\n",
                  static_cast<unsigned>(autoTestRoundsLeft));
    writeToRS232IN(line);
}

// One answer of the REQ_UD2 test is one round; the first only sets the
// reference date. The next request follows one T1 period and a second
// later, T1 being that of the meter slot holding the answer's address (none
// holding it: no period, the second alone).
void Quarnel::atstRequd2Answer(const uint8_t* frame, uint16_t length, int slot)
{
    if (!check_date_time(frame, length)) {
        char line[128];
        std::snprintf(line, sizeof(line),
                      "ERROR DateTime NOT changed (msg missed from optionboard to dongle). Tx:%d Rx:%d\n",
                      TxRequd2Packages, RxRequd2Packages);
        writeToRS232IN(line);
    }
    print_errors(ID_CHKBOX_REQUD2);
    test_round_done();
    autoTestRoundsLeft--;
    if (autoTestRoundsLeft < 0) {
        atstEndOfTest();
        return;
    }
    const unsigned t1 = slot >= 0 ? record_decimal(meterT1Period[slot]->getText().text()) : 0;
    getApp()->addTimeout(this, ID_AUTO_TEST_TIMER, (t1 + 1) * 1000);
    TxRequd2Packages++;
}

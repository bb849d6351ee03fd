// The one main window: owns every widget and the run-time state the link,
// configuration and service code share. Every handler is a member, reached
// through QuarnelMap; the member definitions live with the subsystem that
// owns them (app/, link/, config/, service/).
#pragma once

#include <fx.h>
#include <cstdint>
#include <memory>
#include <vector>

#include "FirmwareImage.h"
#include "LocalTime.h"
#include "SerialPort.h"
#include "TraceText.h"
#include "build_config.h"
#include "dongle_codes.h"
#include "mbus.h"
#include "utilityfunctions.h"

extern const char app_name[];
extern const char app_title[];
extern const char app_ver[];
extern const char aes_cmp[];

#define COMM_BAR_READY_TEXT "Ready"
#define COMM_BAR_WAIT_TEXT "Waiting."
#define COMM_BAR_TIMEOUT_TEXT "  ...timeout"
#define COMM_BAR_DONE_TEXT "  ...Done"
#define COMM_BAR_SEARCH_TEXT "  ...Searcing"

#define REALTIME_ROWS 10
#define METER_SLOTS 4
#define METER_OPTION_ITEMS 10
#define COM_PORT_MAX 100
#define WIRED_ANSWER_TICKS 20
#define WIRELESS_ANSWER_TICKS 200
#define POLL_FIRST_MS 1000
#define POLL_PERIOD_MS 100
#define POLL_READ_SIZE 256
// A frame still incomplete when the line has brought nothing for this long
// is given up, as M-Bus receivers resynchronise on an idle line. Longer than
// any pause inside a frame a peer makes, and than two poll periods.
#define LINE_SILENCE_MS 500
// A byte on the line at 8E1: start bit, eight data bits, parity, stop bit.
#define LINE_BITS_PER_BYTE 11
// How much of what the tool wrote before may still be on its way when the
// meter emulation starts an answer: a poll period, as a request read in a
// run may have come while the answer before it was leaving.
#define METER_ANSWER_ALLOWANCE_MS POLL_PERIOD_MS

// Where a byte the frame walk takes has been: just read, or read again
// from a frame given up; of those, the ones the trace already shows.
enum ByteOrigin : uint8_t { BYTE_FRESH = 0, BYTE_READ_AGAIN = 1, BYTE_TRACED_AGAIN = 2 };
struct WalkByte {
    uint8_t value;
    uint8_t origin;
    // Its place among all the bytes the link has brought, from 0.
    uint64_t seq;
};

// The bytes read since the tool sent a frame of its own while a frame from
// before the send was held: the peer's acknowledge or answer, which bytes
// that never become a frame must not swallow.
struct SinceSend {
    bool open = false;
    // The place of the first byte read after the send.
    uint64_t from = 0;
    uint16_t count = 0;
    uint8_t bytes[MBUS_MESSAGE_SIZE] = {};
};

// The auto test's states (autoTestState): off, the start of a round, the
// five valve steps, the two clock checks, and the data request test.
enum auto_test_states : uint8_t {
    ATST_STATE_OFF = 0,
    ATST_STATE_START = 1,
    ATST_STATE_VALVE_FIRST = 2,
    ATST_STATE_VALVE_LAST = 6,
    ATST_STATE_TEST_DATE = 7,
    ATST_STATE_PRESENT_TIME = 8,
    ATST_STATE_REQUD2 = 9
};

// The firmware update's states (updateState): what the next tick of its
// timer, or the next acknowledge, does.
enum update_states : uint8_t {
    UPDATE_IDLE = 0,
    UPDATE_START = 1,   // image loaded: the start message goes next
    UPDATE_BLOCKS = 2,  // each acknowledge brings the next block, then the finalize
    UPDATE_RESTART = 3  // finalize sent: the Dongle flashes and restarts, and is polled until it answers
};

class Quarnel : public FXMainWindow {
    FXDECLARE(Quarnel)

protected:
    Quarnel() {}

public:
    enum {
        ID_ABOUT = FXMainWindow::ID_LAST,
        ID_TABBOOK,
        ID_SEL_WIRED,
        ID_SEL_WIRELESS,
        ID_PASSWORD,
        ID_NEW_DATA_LOGIN,
        ID_SEL_LOGIN,
        ID_REMOVE_LOGIN,
        ID_CONNECT,
        ID_DISCONNECT,
        ID_COM_SEARCH,
        ID_FIND,
        ID_CLEAR,
        ID_SELECT,
        ID_STATS,
        ID_CNV_HYDROMETER,
        ID_CHKBOX_DONGLE_OPTION0,
        ID_CHKBOX_DONGLE_OPTION1,
        ID_CHKBOX_DONGLE_OPTION2,
        ID_CHKBOX_DONGLE_OPTION3,
        ID_CHKBOX_DONGLE_OPTION4,
        ID_CHKBOX_DONGLE_OPTION5,
        ID_CHKBOX_DONGLE_OPTION6,
        ID_CHKBOX_DONGLE_OPTION7,
        ID_SEND_AES_TO_USB,
        ID_DONGLE_GET,
        ID_DONGLE_SET,
        ID_DONGLE_REMOVE_ENC,
        ID_MOPTION1,
        ID_MOPTION2,
        ID_MOPTION3,
        ID_MOPTION4,
        ID_METER1_GET,
        ID_METER2_GET,
        ID_METER3_GET,
        ID_METER4_GET,
        ID_METER1_SET,
        ID_METER2_SET,
        ID_METER3_SET,
        ID_METER4_SET,
        ID_METER1_DEL,
        ID_METER2_DEL,
        ID_METER3_DEL,
        ID_METER4_DEL,
        ID_EEPROM_GET,
        ID_EEPROM_CLEAR,
        ID_TIMER,
        ID_TX_SND_NKE,
        ID_TX_RESET_APP,
        ID_TX_DATA_REQ,
        ID_TX_ALARM_REQ,
        ID_TX_ALARM_RST,
        ID_TX_WATCH_SET,
        ID_VALVE_CTRL,
        ID_NEW_ADDR,
        ID_DEVICE,
        ID_BATT_DAYS,
        ID_READ_OUT,
        ID_TX_NEW_WATCH_SET,
        ID_RS232IN_CLEAR,
        ID_LOG_START,
        ID_LOG_STOP,
        ID_UPG_GET_FILE,
        ID_UPGRADE,
        ID_SW_UPDATE_TIMER,
        ID_CHKBOX_VALVE,
        ID_CHKBOX_TIME,
        ID_CHKBOX_REQUD2,
        ID_AUTO_TEST,
        ID_AUTO_STOP,
        ID_AUTO_TEST_TIMER,
        ID_TRANSFER0,
        ID_TRANSFER1,
        ID_TRANSFER2,
        ID_TRANSFER3,
        ID_TRANSFER4,
        ID_TRANSFER5,
        ID_TRANSFER6,
        ID_TRANSFER7,
        ID_TRANSFER8,
        ID_TRANSFER9,
        ID_SET_RADIO_SERIAL_NO,
        ID_SET_RADIO_SERNO_DIRECT,
        ID_GET_RADIO_SERIAL_NO,
        ID_GET_RADIO_SERNO_DIRECT,
        ID_SET_DONGLE_SERIAL_NO,
        ID_GET_DONGLE_SERIAL_NO,
        ID_SET_CARRIER,
        ID_CLR_CARRIER,
        // bit b of meter m: ID_CHKBOX_OPTION0_METER1 + 4*b + (m-1)
        ID_CHKBOX_OPTION0_METER1,
        ID_CHKBOX_OPTION7_METER4 = ID_CHKBOX_OPTION0_METER1 + 31,
        ID_AES128_DECRYPT,
        ID_AES128_ENCRYPT,
        ID_CRC16_CNV,
        ID_CHKSUM,
        ID_LAST
    };

    // ---- window-level objects ----
    FXGIFIcon* bigIcon = nullptr;
    FXGIFIcon* miniIcon = nullptr;
    FXMenuPane* fileMenu = nullptr;
    FXMenuPane* helpMenu = nullptr;
    FXStatusBar* statusBar = nullptr;
    FXStatusBar* commStatusBar = nullptr;
    FXTabBook* tabBook = nullptr;
    FXFont* traceFont = nullptr;

    // ---- Main page ----
    FXTabItem* mainTab = nullptr;
    FXVerticalFrame* mainPage = nullptr;
    FXRadioButton* wiredRadio = nullptr;
    FXRadioButton* wirelessRadio = nullptr;
    FXTextField* userNameField = nullptr;
    FXTextField* passwordField = nullptr;
    FXGroupBox* wiredGroup = nullptr;
    FXListBox* comPortList = nullptr;
    FXListBox* baudRateList = nullptr;
    FXGroupBox* wirelessGroup = nullptr;
    FXListBox* boardList = nullptr;
    FXTextField* boardField = nullptr;
    FXTextField* rtTimeStamp[REALTIME_ROWS] = {};
    FXTextField* rtCField[REALTIME_ROWS] = {};
    FXTextField* rtManufacturer[REALTIME_ROWS] = {};
    FXTextField* rtIdNo[REALTIME_ROWS] = {};
    FXTextField* rtVersion[REALTIME_ROWS] = {};
    FXTextField* rtMedia[REALTIME_ROWS] = {};
    FXTextField* rtRssi[REALTIME_ROWS] = {};
    FXListBox* rtTargetMeter[REALTIME_ROWS] = {};
    FXCheckButton* cnvHydCheck = nullptr;

    // ---- Dongle page ----
    FXTabItem* dongleTab = nullptr;
    FXVerticalFrame* donglePage = nullptr;
    FXGroupBox* dongleSettingsGroup = nullptr;
    FXGroupBox* dongleActionsGroup = nullptr;
    FXHorizontalFrame* dongleActionsFrame = nullptr;
    FXTextField* dongleManufacturer = nullptr;
    FXTextField* dongleIdNo = nullptr;
    FXTextField* dongleVersion = nullptr;
    FXTextField* dongleMedia = nullptr;
    FXCheckButton* dongleOptionCheck[8] = {};
    FXTextField* dongleOptionsHex = nullptr;
    FXTextField* dongleAesKey = nullptr;
    FXTextField* dongleVersionField = nullptr;

    // ---- meter pages, one per slot ----
    FXTabItem* meterTab[METER_SLOTS] = {};
    FXVerticalFrame* meterPage[METER_SLOTS] = {};
    FXTextField* meterManufacturer[METER_SLOTS] = {};
    FXTextField* meterIdNo[METER_SLOTS] = {};
    FXTextField* meterVersion[METER_SLOTS] = {};
    FXTextField* meterMedia[METER_SLOTS] = {};
    FXCheckButton* meterOptionCheck[8][METER_SLOTS] = {};
    FXTextField* meterOptionsHex[METER_SLOTS] = {};
    FXListBox* meterOptionList[METER_SLOTS] = {};
    FXTextField* meterInstallState[METER_SLOTS] = {};
    FXTextField* meterMbusAddress[METER_SLOTS] = {};
    FXTextField* meterT1Period[METER_SLOTS] = {};
    FXTextField* meterT2Fraction[METER_SLOTS] = {};
    FXTextField* meterIek[METER_SLOTS] = {};
    FXTextField* meterKey[METER_SLOTS] = {};
    FXTextField* optionBoardInfo[METER_SLOTS] = {};
    FXTextField* optionBoardDateTime[METER_SLOTS] = {};

    // ---- "Tx cmds" page (service mode; null otherwise) ----
    FXTabItem* txCmdsTab = nullptr;
    FXVerticalFrame* txCmdsPage = nullptr;
    FXGroupBox* extraButtonsGroup = nullptr;
    FXHorizontalFrame* txAddressRow = nullptr;
    FXHorizontalFrame* txButtonRow = nullptr;
    FXHorizontalFrame* txCommandRow = nullptr;
    FXTextField* txAddressField = nullptr;
    FXListBox* alarmResetTypeList = nullptr;
    FXListBox* alarmBitList = nullptr;
    FXListBox* valveList = nullptr;
    FXTextField* newAddressField = nullptr;
    FXTextField* deviceField = nullptr;
    FXListBox* battDaysModeList = nullptr;
    FXTextField* battDaysField = nullptr;
    FXListBox* readoutList = nullptr;
    FXTextField* actualTimeField = nullptr;
    FXTextField* newTimeField = nullptr;
    FXTextField* radioHardwareField = nullptr;
    FXTextField* radioSerialField = nullptr;
    FXTextField* dongleHardwareField = nullptr;
    FXTextField* dongleSerialField = nullptr;

    // ---- "Auto test" page (service mode; null otherwise) ----
    FXTabItem* autoTestTab = nullptr;
    FXVerticalFrame* autoTestPage = nullptr;
    FXGroupBox* autoTestSettingsGroup = nullptr;
    FXHorizontalFrame* autoTestSpareFrame = nullptr;
    FXGroupBox* autoTestRunGroup = nullptr;
    FXHorizontalFrame* autoTestStartFrame = nullptr;
    FXHorizontalFrame* autoTestStopFrame = nullptr;
    FXTextField* testRoundsField = nullptr;
    FXTextField* roundsFinishedField = nullptr;
    FXCheckButton* check_box_valve = nullptr;
    FXCheckButton* check_box_time = nullptr;
    FXCheckButton* check_box_requd2 = nullptr;
    FXTextField* valveErrorsField = nullptr;
    FXTextField* dateTimeErrorsField = nullptr;
    FXTextField* requd2RequestedField = nullptr;
    FXTextField* requd2ReceivedField = nullptr;
    FXTextField* requd2ReceivedPercentField = nullptr;
    FXTextField* requd2MissedField = nullptr;
    FXTextField* requd2MissedPercentField = nullptr;

    // ---- "EEPROM" and "Convert" pages (service mode; null otherwise) ----
    FXTabItem* eepromTab = nullptr;
    FXText* eepromText = nullptr;
    FXTabItem* convertTab = nullptr;
    FXVerticalFrame* eepromPage = nullptr;
    FXGroupBox* eepromActionsGroup = nullptr;
    FXHorizontalFrame* eepromActionsFrame = nullptr;
    FXTextField* eepromPageField = nullptr;
    FXTextField* convKeyField = nullptr;
    FXTextField* convIvField = nullptr;
    FXText* convInputText = nullptr;
    FXText* convOutputText = nullptr;

    // ---- Trace page ----
    FXTabItem* traceTab = nullptr;
    TraceText* traceText = nullptr;
    FXTextField* logFilterField = nullptr;
    FXLabel* logFilterLabel = nullptr;

    // ---- shared state ----
    int wiredMode = 1;
    SerialHandle comHandle = SERIAL_INVALID_HANDLE;
    int serialConnected = 0;
    uint8_t pendingRequest = 0;
    uint8_t answerTicks = WIRED_ANSWER_TICKS;
    // The meter emulation's answers dropped since the last poll run's report.
    unsigned pollRunDropped = 0;
    // The clock (ms, only running forward) of line silence and of the line's
    // pace; tests set one of their own.
    long long (*linkClock)() = monotonic_ms;
    // The serial line's baud rate while connected, and when what the tool
    // has written on it will have left at that rate.
    unsigned lineBaud = 0;
    long long lineFreeAtMs = 0;
    // When the link last brought a byte.
    long long lastByteAtMs = 0;
    // The frame the walk holds, byte by byte with where each byte has been.
    // The parser keeps it in the frame buffer, where every sender builds its
    // frame; this copy outlives that. heldCount is what the walk left held
    // (0: no frame).
    WalkByte held[MBUS_MESSAGE_SIZE] = {};
    uint16_t heldCount = 0;
    // Every byte the link has brought, counted.
    uint64_t linkBytesRead = 0;
    // The tool's own frames sent, counted, and their count when the link
    // was last read.
    unsigned long framesSent = 0;
    unsigned long framesSentAtLastRead = 0;
    SinceSend sinceSend;
    char cfgBuf[CFG_BUFFER_SIZE] = {};
    uint8_t serviceMode = 0;
    char connStatusText[128] = {};
    char usbVersionText[32] = {};
    int boardSelected = 0;
    uint8_t loggingActive = 0;
    char loginPasswordHex[33] = {};
    uint8_t autoTestState = ATST_STATE_OFF;
    int autoTestRoundsLeft = 0;
    uint8_t autoTestWaitCount = 0;
    uint8_t autoTestAddress = 0;
    int valveTestOn = 0;
    int dateTimeTestOn = 0;
    int requd2TestOn = 0;
    uint8_t updateState = UPDATE_IDLE;
    std::unique_ptr<uint8_t[]> updateImage;
    uint32_t updateBytesLeft = 0;
    FXProgressBar* updateProgressBar = nullptr;
    FXTextField* updateStatusField = nullptr;
    FXButton* upgradeButton = nullptr;

public:
    explicit Quarnel(FXApp* app);
    virtual void create();
    virtual ~Quarnel();

    // ---- construction steps (app/) ----
    void buildMenusAndStatusLines();
    void buildMainPage();
    void restoreComPort();
    void buildRealtimeTable(FXComposite* parent);
    void buildDonglePage();
    void buildMeterPages();
    void buildTracePage();
    void buildServiceTraceControls(FXComposite* row);

    // ---- sender and trace log (link/) ----
    void writeToRS232IN(const char* text);
    void writeDataToRS232OUT(const uint8_t* data, int n);
    void writeDataToRS232IN(const uint8_t* data, int n);
    // A frame the tool itself sends, with the serial layer's own bound.
    void COMwrite(const uint8_t* data, int length);
    // Traces a frame and writes it to the open link: the tool's own frames
    // and the meter emulation's answers alike.
    void writeFrame(const uint8_t* data, int length);
    // Writes a frame whole on the serial line, or traces why it did not go.
    void writeSerialFrame(const uint8_t* data, int length);
    void traceShortWrite(long written, int length);
    // An answer of the wired link's meter emulation: written only when the
    // line has carried what went before, else dropped and counted.
    void writeMeterAnswer(const uint8_t* data, int length);
    bool lineTakesAnswer();
    // Dumps in lines of 32 bytes, as every frame is traced.
    void writeTxLines(const uint8_t* data, int length);
    void writeRxLines(const uint8_t* data, int length);
    void writeDumpLine(const char* prefix, const char* format, const uint8_t* data, int n);
    void writeDumpLines(void (Quarnel::*dump)(const uint8_t*, int), const uint8_t* data, int length);
    void WriteEncryptDataToDisp(const uint8_t* data, uint8_t length, uint8_t address);
    // The connection line: kept in connStatusText and shown.
    void showConnStatus(const char* text);
    void showCommStatus(const char* text);
    void errorBox(const char* fmt, ...) FX_PRINTF(2, 3);

    // ---- requests to the Dongle (link/) ----
    bool chk_board_selected();
    bool dongleRequestEncrypted() const;
    // Builds a request in MBUS_message, plain or (when `encryptedLength` is
    // not 0 and the Dongle's options ask for it) in mode 4 under the Dongle
    // key; takes the frame and resets the parser. Sending is left to the
    // caller, since some empty their page first. Null when the parameters do
    // not fit.
    uint8_t* buildDongleRequest(uint8_t code, const uint8_t* params, uint8_t paramCount,
                                uint8_t encryptedLength, uint16_t* frameLength);
    // Build, send and await `pending` (PENDING_NONE when no answer is awaited).
    void sendDongleRequest(uint8_t code, const uint8_t* params, uint8_t paramCount, uint8_t encryptedLength,
                           uint8_t pending);

    // ---- Dongle settings (config/) ----
    void set_dongle_option_from_chkbox(uint8_t mask);
    int SetDongleParameters(bool removeEncryption);

    // ---- meter slots, options and presets (config/) ----
    void get_meter_data(uint8_t slot);
    void set_meter_data(uint8_t slot);
    void del_meter_data(uint8_t slot);
    void set_option(uint8_t slot);
    void set_option_from_chkbox(uint8_t slot, uint8_t mask);

    // ---- statistics table (config/) ----
    void transfer_meter_data(char row);

    // ---- answer decoders (link/) ----
    // Each shows only what lies inside the `held` bytes it is given: the
    // payload bytes a frame holds, or the whole image of a login profile.
    void handleBus(uint8_t* record, unsigned held);
    // n chooses the form (the frame's L, or 107 for a login image); only the
    // `held` bytes the caller really has from `answer` on are read.
    void handleMeter(uint8_t* answer, uint8_t n, unsigned held);
    void handleStats(uint8_t* payload, unsigned held);
    void handleEEPROM(uint8_t* payload, unsigned held);

    // ---- field helpers that need the window ----
    int convert_RSSI(uint8_t raw) const;
    bool log_filtered(const uint8_t* id) const;
    void logForwardedTelegram(const uint8_t* frame, uint16_t count);

    // ---- wired link and poll loop (link/) ----
    void closeComPort();
    // A reaction to one parse result: a frame, a lone acknowledge or a run
    // of zero bytes; `bytes` are the bytes read that gave it.
    typedef void (Quarnel::*FrameReaction)(MBUS_parse_result result, const uint8_t* bytes, long n);
    void walkFrames(const uint8_t* bytes, long n, FrameReaction react);
    void walkBytes(std::vector<WalkByte>& work, FrameReaction react);
    // Puts the frame the walk left held back into the parser, which a send
    // since may have reset.
    void resumeHeldFrame();
    // Gives up any frame held: the link's bytes are read afresh.
    void startWalkAfresh();
    std::vector<WalkByte> heldFromEarlierRead(size_t frameStart, bool traced) const;
    void rewalkHeldFrame(std::vector<WalkByte>& work, size_t& i, size_t next, size_t frameStart, bool traced,
                         std::vector<WalkByte> earlier);
    // Walks `work`, then gives up whatever frame is still held, until
    // nothing is.
    void walkUntilNothingHeld(std::vector<WalkByte> work, FrameReaction react);
    // Opens sinceSend when a send has found a frame held since the link was
    // last read.
    void noteSendSinceLastRead();
    // The index in `bytes` (this read) of the last byte of a whole frame
    // that begins with the first byte read after the send; SIZE_MAX when
    // there is none.
    size_t wholeFrameSinceSendAt(const uint8_t* bytes, long n);
    // The bytes held from before the send, given up as any frame is, then
    // the frame read since the send, handled.
    void takeFrameSinceSend(FrameReaction react);
    // The first `count` bytes of `held` are a frame given up: its bytes
    // from the one after its start, to be read again; those read since the
    // send only when `sinceSendToo`.
    std::vector<WalkByte> heldToGiveUp(uint16_t count, bool sinceSendToo) const;
    // True when the line's silence made it give up a frame held.
    bool endHeldFrameOnSilence(FrameReaction react);
    // True when the run read something or changed a widget or the wait.
    bool pollWired();
    // The meter answers the line could not carry, as one trace line.
    void reportDroppedWrites();
    void reactWired(MBUS_parse_result result, const uint8_t* bytes, long n);
    void reportNotConnected();
    void countEmptyTick(uint8_t fullTicks, int baseDots);
    void answerAsMeter(uint8_t control);
    void finishUpdate();
    // Decodes and dispatches the long frame in MBUS_message; 0 when the
    // answer was an error code or is not supported.
    int handleReceivedMBUSmessage();
    // Decrypts a mode-4 answer of `n` bytes in place and traces it again.
    void decryptAnswer(uint8_t* frame, uint16_t n);

    // ---- radio stick, control enabling and About (link/, app/) ----
    long onCmdSelWired(FXObject*, FXSelector, void*);
    long onCmdSelWireless(FXObject*, FXSelector, void*);
    void showStickDialog(const char* title, const char* headline, const char* message);
    void showNotFoundError();
    void showNotOpenError();
    void showNoBoardError();
    void getUSBVersion();
    long onCmdFind(FXObject*, FXSelector, void*);
    long onCmdSelect(FXObject*, FXSelector, void*);
    long onCmdClear(FXObject*, FXSelector, void*);
    long onCmdSendAEStoUSB(FXObject*, FXSelector, void*);
    bool stickRefusesLogging();
    long onCmdLogStart(FXObject*, FXSelector, void*);
    long onCmdLogStop(FXObject*, FXSelector, void*);
    // `held`: the payload bytes the answer really has, up to its checksum.
    void handleScan(const uint8_t* payload, unsigned held);
    void handleUSBVersion(const uint8_t* payload, unsigned held);
    bool pollStick();
    void reactStick(MBUS_parse_result result, const uint8_t* bytes, long n);
    long onUpdConnect(FXObject*, FXSelector, void*);
    long onUpdDisconnect(FXObject*, FXSelector, void*);
    long onUpdComSearch(FXObject*, FXSelector, void*);
    long onUpdFind(FXObject*, FXSelector, void*);
    long onUpdSelect(FXObject*, FXSelector, void*);
    long onUpdClear(FXObject*, FXSelector, void*);
    long onUpdSendAEStoUSB(FXObject*, FXSelector, void*);
    long onUpdLogStart(FXObject*, FXSelector, void*);
    long onUpdLogStop(FXObject*, FXSelector, void*);
    long onCmdAbout(FXObject*, FXSelector, void*);

    // ---- "Tx cmds" page, meter commands, carrier, serial numbers (config/, service/) ----
    void buildTxCmdsPage();
    // The primary address typed in "Address ", as one byte.
    uint8_t txTargetAddress() const;
    // The first meter slot whose address field reads as `address` (decimal,
    // modulo 256, an empty field reading 0); -1 when no slot does.
    int meterSlotFor(uint8_t address) const;
    // The key text of the encrypted form when the first slot holding
    // `address` has the options "07"; false for the plain form.
    bool meterRequestKey(uint8_t address, FXString* key) const;
    // Takes the frame just built, resets the parser and writes it out.
    void sendBuiltFrame();
    void sendShortMeterFrame(uint8_t control);
    // A command's data records to `address`: plain behind CI 0x51, or in one
    // mode-4 block under the slot's key behind `timeRecord` (the present
    // time when null), with the access number and status given.
    void sendMeterRequest(uint8_t address, const uint8_t* records, uint8_t count, uint8_t access = 0,
                          uint8_t status = 0, const uint8_t* timeRecord = nullptr);
    // The radio serial-number commands' slot: the first whose address text
    // is the "Address " text exactly; -1 (after the box) when none is.
    int radioSlotOrWarn();
    // The hardware and serial number of a "Save" button, 16 bytes; false
    // (after the box) unless both texts are 8 bytes long.
    bool serialNumbersOrWarn(FXTextField* hardware, FXTextField* serial, uint8_t* numbers);
    // `held`: the payload bytes the frame really has; the text ends there.
    void handleDongleVer(uint8_t* text, unsigned held = VERSION_TEXT_SIZE);
    void atst_valve_output(uint8_t command, uint8_t address);
    void atst_read_out(uint8_t selection, uint8_t address);

    long onCmdTxSND_NKE(FXObject*, FXSelector, void*);
    long onCmdTxResetApp(FXObject*, FXSelector, void*);
    long onCmdTxDataReq(FXObject*, FXSelector, void*);
    long onCmdTxAlarmReq(FXObject*, FXSelector, void*);
    long onCmdTxWatchSet(FXObject*, FXSelector, void*);
    long onCmdTxAlarmRst(FXObject*, FXSelector, void*);
    long onCmdValveCtrl(FXObject*, FXSelector, void*);
    long onCmdNewAddr(FXObject*, FXSelector, void*);
    long onCmdDevice(FXObject*, FXSelector, void*);
    long onCmdBattDays(FXObject*, FXSelector, void*);
    long onCmdReadOut(FXObject*, FXSelector, void*);
    long onCmdTxNewWatchSet(FXObject*, FXSelector, void*);
    long onCmdSetCarrier(FXObject*, FXSelector, void*);
    long onCmdClrCarrier(FXObject*, FXSelector, void*);
    long onCmdSetRadioSerialNo(FXObject*, FXSelector, void*);
    long onCmdSetRadioSerNo_direct(FXObject*, FXSelector, void*);
    long onCmdGetRadioSerialNo(FXObject*, FXSelector, void*);
    long onCmdGetRadioSerNo_direct(FXObject*, FXSelector, void*);
    long onCmdSetDongleSerialNo(FXObject*, FXSelector, void*);
    long onCmdGetDongleSerialNo(FXObject*, FXSelector, void*);

    // ---- auto test (service/) ----
    void buildAutoTestPage();
    void atst_ack_0xe5();
    // Every long frame while the test runs; `length` is the frame's whole
    // byte count (a frame with L 250 or more has more than 255).
    void atst_ongoing(uint8_t* frame, uint16_t length);
    void atst_data_req(uint8_t address);
    void atst_watch_set_fixed_date(uint8_t fixed, uint8_t address);
    bool check_read_date_time(uint8_t* frame, uint16_t length, uint8_t fixed);
    // `kind`: the message ID of the test's check button.
    void print_errors(uint8_t kind);
    void test_round_done();
    // The number in "Set no of test rounds:", signed; 0 without one.
    int testRounds() const;
    void atstStartRound();
    void atstValveStep(const uint8_t* frame, uint16_t length, int valve);
    void atstNextValveStep(const char* first, const char* second, uint8_t command);
    void atstAfterValve();
    void atstDateTimeStep(uint8_t* frame, uint16_t length);
    void atstRoundEnd();
    void atstEndOfTest();
    void atstRequd2Answer(const uint8_t* frame, uint16_t length, int slot);
    bool atstStepFailed(const char* waitText);
    void atstTraceFail(const char* kind, const uint8_t* frame, uint16_t length);
    long onCmdChkBoxValve(FXObject*, FXSelector, void*);
    long onCmdChkBoxTime(FXObject*, FXSelector, void*);
    long onCmdChkBoxREQUD2(FXObject*, FXSelector, void*);
    long onCmdAutoTest(FXObject*, FXSelector, void*);
    long onCmdAutoStop(FXObject*, FXSelector, void*);
    long onAutoTestTimer(FXObject*, FXSelector, void*);

    // ---- login profiles (service/) ----
    long onCmdNewDataLogin(FXObject*, FXSelector, void*);
    long onCmdSelLogin(FXObject*, FXSelector, void*);
    long onCmdRemoveLogin(FXObject*, FXSelector, void*);

    // ---- firmware update (service/) ----
    long onCmdUpgGetFile(FXObject*, FXSelector, void*);
    long upgrade(FXObject*, FXSelector, void*);
    long onSwUpdateTimer(FXObject*, FXSelector, void*);
    // The "Upgrade Dongle software" dialog, built and not yet shown; its
    // widgets are kept in updateProgressBar, updateStatusField, upgradeButton.
    FXDialogBox* buildUpdateDialog();
    // Stops a running update and releases the image; the dialog is closing.
    void endUpdate();
    void sendFirmwareMessage(uint8_t subCommand, uint16_t value, const uint8_t* data, uint8_t n);
    void advanceUpdateProgress(FXuint steps);
    void showUpdateStatus(const char* text);
    void refuseImage(const char* name, ImageRead result, uint64_t size);

    // ---- EEPROM reader and converters (service/) ----
    void buildEepromPage();
    void buildConvertPage();
    // The converter's input as bytes (at most CONVERTER_MAX_BYTES), or false,
    // with a box, when it holds more than `limit` of them.
    bool converterInput(unsigned limit, uint8_t* bytes, unsigned* n);
    // The key and IV fields each hold 32 hex digits, else a box says which does not.
    bool converterKeyAndIv();
    long converterAes(bool encrypting);
    long converterSum(const char* format, unsigned (*sum)(const uint8_t*, uint8_t));
    long onCmdEEPROMGet(FXObject*, FXSelector, void*);
    long onCmdEEPROMClear(FXObject*, FXSelector, void*);
    long onCmdAes128Decrypt(FXObject*, FXSelector, void*);
    long onCmdAes128Encrypt(FXObject*, FXSelector, void*);
    long onCmdCrc16Cnv(FXObject*, FXSelector, void*);
    long onCmdChkSum(FXObject*, FXSelector, void*);

    // ---- handlers ----
    long onCmdrs232INClear(FXObject*, FXSelector, void*);
    long onCmdComSearch(FXObject*, FXSelector, void*);
    long onCmdConnect(FXObject*, FXSelector, void*);
    long onCmdDisconnect(FXObject*, FXSelector, void*);
    long onTimer(FXObject*, FXSelector, void*);

    long onCmdChkBoxDongleOption0(FXObject*, FXSelector, void*);
    long onCmdChkBoxDongleOption1(FXObject*, FXSelector, void*);
    long onCmdChkBoxDongleOption2(FXObject*, FXSelector, void*);
    long onCmdChkBoxDongleOption3(FXObject*, FXSelector, void*);
    long onCmdChkBoxDongleOption4(FXObject*, FXSelector, void*);
    long onCmdChkBoxDongleOption5(FXObject*, FXSelector, void*);
    long onCmdChkBoxDongleOption6(FXObject*, FXSelector, void*);
    long onCmdChkBoxDongleOption7(FXObject*, FXSelector, void*);
    long onCmdDongleGet(FXObject*, FXSelector, void*);
    long onCmdDongleSet(FXObject*, FXSelector, void*);
    long onCmdDongleRemoveEnc(FXObject*, FXSelector, void*);

    long onCmdMeter1Get(FXObject*, FXSelector, void*);
    long onCmdMeter2Get(FXObject*, FXSelector, void*);
    long onCmdMeter3Get(FXObject*, FXSelector, void*);
    long onCmdMeter4Get(FXObject*, FXSelector, void*);
    long onCmdMeter1Set(FXObject*, FXSelector, void*);
    long onCmdMeter2Set(FXObject*, FXSelector, void*);
    long onCmdMeter3Set(FXObject*, FXSelector, void*);
    long onCmdMeter4Set(FXObject*, FXSelector, void*);
    long onCmdMeter1Del(FXObject*, FXSelector, void*);
    long onCmdMeter2Del(FXObject*, FXSelector, void*);
    long onCmdMeter3Del(FXObject*, FXSelector, void*);
    long onCmdMeter4Del(FXObject*, FXSelector, void*);

    long onCmdMOption1(FXObject*, FXSelector, void*);
    long onCmdMOption2(FXObject*, FXSelector, void*);
    long onCmdMOption3(FXObject*, FXSelector, void*);
    long onCmdMOption4(FXObject*, FXSelector, void*);
#define QUARNEL_METER_OPTION_HANDLERS(b)                                                                     \
    long onCmdChkBoxOption##b##Meter1(FXObject*, FXSelector, void*);                                          \
    long onCmdChkBoxOption##b##Meter2(FXObject*, FXSelector, void*);                                          \
    long onCmdChkBoxOption##b##Meter3(FXObject*, FXSelector, void*);                                          \
    long onCmdChkBoxOption##b##Meter4(FXObject*, FXSelector, void*);
    QUARNEL_METER_OPTION_HANDLERS(0)
    QUARNEL_METER_OPTION_HANDLERS(1)
    QUARNEL_METER_OPTION_HANDLERS(2)
    QUARNEL_METER_OPTION_HANDLERS(3)
    QUARNEL_METER_OPTION_HANDLERS(4)
    QUARNEL_METER_OPTION_HANDLERS(5)
    QUARNEL_METER_OPTION_HANDLERS(6)
    QUARNEL_METER_OPTION_HANDLERS(7)
#undef QUARNEL_METER_OPTION_HANDLERS

    long onCmdStats(FXObject*, FXSelector, void*);
    long onCmdCnvHydrometer(FXObject*, FXSelector, void*);
    long onCmdTransfer0(FXObject*, FXSelector, void*);
    long onCmdTransfer1(FXObject*, FXSelector, void*);
    long onCmdTransfer2(FXObject*, FXSelector, void*);
    long onCmdTransfer3(FXObject*, FXSelector, void*);
    long onCmdTransfer4(FXObject*, FXSelector, void*);
    long onCmdTransfer5(FXObject*, FXSelector, void*);
    long onCmdTransfer6(FXObject*, FXSelector, void*);
    long onCmdTransfer7(FXObject*, FXSelector, void*);
    long onCmdTransfer8(FXObject*, FXSelector, void*);
    long onCmdTransfer9(FXObject*, FXSelector, void*);
};

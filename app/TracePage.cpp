// The "Trace" page, and the one-time decision whether service mode is on.
#include "Quarnel.h"

void Quarnel::buildTracePage()
{
    traceTab = new FXTabItem(tabBook, "Trace", nullptr);
    FXVerticalFrame* page = new FXVerticalFrame(tabBook, FRAME_THICK | FRAME_RAISED | LAYOUT_FILL_X | LAYOUT_FILL_Y);
    traceText = new TraceText(page, TEXT_READONLY | TEXT_AUTOSCROLL | LAYOUT_FILL_X | LAYOUT_FILL_Y);
    traceFont = new FXFont(getApp(), "Terminal,90,normal");
    traceText->setFont(traceFont);

    FXHorizontalFrame* row = new FXHorizontalFrame(page, LAYOUT_FILL_X);
    new FXButton(row, "Clear display", nullptr, this, ID_RS232IN_CLEAR);

    // The marker is looked for only after rdCfgFile reports success; otherwise serviceMode is left
    // as it was.
    if (rdCfgFile(cfgBuf, CFG_BUFFER_SIZE) && has_service_marker(cfgBuf, QUARNEL_SERVICE_MARKER)) {
        serviceMode = 1;
        buildServiceTraceControls(row);
        // The service pages follow the Trace page, in this order:
        // "Tx cmds", "Auto test", "EEPROM", "Convert".
        buildTxCmdsPage();
        buildAutoTestPage();
        buildEepromPage();
        buildConvertPage();
    }
}

// Each widget is packed from the right in the order it is made, so the row reads, left to right:
// Start log, Stop log, Filter ID:, then the 8-column field.
void Quarnel::buildServiceTraceControls(FXComposite* row)
{
    logFilterField = new FXTextField(row, 8, nullptr, 0, TEXTFIELD_NORMAL | TEXTFIELD_LIMITED | LAYOUT_RIGHT);
    logFilterLabel = new FXLabel(row, "Filter ID:", nullptr, LABEL_NORMAL | LAYOUT_RIGHT);
    new FXButton(row, "Stop log", nullptr, this, ID_LOG_STOP, BUTTON_NORMAL | LAYOUT_RIGHT);
    new FXButton(row, "Start log", nullptr, this, ID_LOG_START, BUTTON_NORMAL | LAYOUT_RIGHT);
    // The filter starts at FFFFFFFF, and both the field and its label start disabled.
    logFilterField->setText("FFFFFFFF");
    logFilterField->disable();
    logFilterLabel->disable();
}

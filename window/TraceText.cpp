/*
 * Lines wait in pending and reach the widget in one append from an idle chore; readers flush
 * first, and setText discards what waits.
 */
#include "TraceText.h"

FXDEFMAP(TraceText) TraceTextMap[] = {
    FXMAPFUNC(SEL_CHORE, TraceText::ID_FLUSH, TraceText::onFlush),
};

FXIMPLEMENT(TraceText, FXText, TraceTextMap, ARRAYNUMBER(TraceTextMap))

TraceText::TraceText(FXComposite* parent, FXuint opts) : FXText(parent, nullptr, 0, opts) {}

TraceText::~TraceText()
{
    // A chore left scheduled would fire on a destroyed widget.
    getApp()->removeChore(this, ID_FLUSH);
}

void TraceText::appendLine(const FXString& text)
{
    // Only the first waiting line schedules the chore, so a burst costs one flush.
    if (pending.empty())
        getApp()->addChore(this, ID_FLUSH);
    pending.append(text);
}

void TraceText::flush() const
{
    if (pending.empty())
        return;
    TraceText* self = const_cast<TraceText*>(this);
    self->getApp()->removeChore(self, ID_FLUSH);
    FXString text;
    // adopt empties pending, so the next appendLine schedules again.
    text.adopt(pending);
    self->appendText(text);
    self->makePositionVisible(rowStart(FXText::getLength()));
}

long TraceText::onFlush(FXObject*, FXSelector, void*)
{
    flush();
    return 1;
}

FXString TraceText::getText() const
{
    flush();
    return FXText::getText();
}

FXint TraceText::getLength() const
{
    flush();
    return FXText::getLength();
}

void TraceText::setText(const FXchar* text, FXint n, FXbool notify)
{
    // Waiting lines would otherwise land after the new text.
    getApp()->removeChore(this, ID_FLUSH);
    pending.clear();
    FXText::setText(text, n, notify);
}

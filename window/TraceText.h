// The trace view. Lines are collected and handed to the text widget once the
// event loop falls idle: appending and scrolling line by line makes a burst
// of frames cost seconds (every append rescans the rows, every scroll waits
// on the X server), while one append per burst costs next to nothing.
// Reading the text hands over what is waiting first, so readers never see
// a stale trace.
#pragma once
#include <fx.h>

class TraceText : public FXText {
    FXDECLARE(TraceText)
protected:
    TraceText() {}

public:
    enum { ID_FLUSH = FXText::ID_LAST, ID_LAST };

    TraceText(FXComposite* parent, FXuint opts);
    virtual ~TraceText();

    // Appends at the end; the view follows the newest line.
    void appendLine(const FXString& text);
    // Hands the waiting lines to the widget now.
    void flush() const;

    FXString getText() const;
    FXint getLength() const;
    void setText(const FXchar* text, FXint n, FXbool notify = FALSE);

    long onFlush(FXObject*, FXSelector, void*);

private:
    mutable FXString pending;
};

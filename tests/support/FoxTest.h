// Shared FOX set-up for the GUI tests: one FXApp per process, event pumping,
// and a recorder that answers modal message boxes.
#pragma once
#include <fx.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

// The process's application object, made by the GUI tests' environment.
FXApp* test_app();
// Creates the application object once; exits the process when there is no
// display (a skipped environment would count as passed).
void init_test_app(int argc, char** argv);

// Runs pending events and idle updates.
void pump_events();
// Keeps the event loop going for `ms` milliseconds, so timers fire.
void run_for(int ms);

// Every modal window that opens while a recorder exists is read (caption and
// label texts) and closed with `answer`: as if OK were pressed unless told
// otherwise (MBOX_CLICKED_CANCEL for Cancel, 0 for closing the box).
class ModalRecorder : public FXObject {
    FXDECLARE(ModalRecorder)
public:
    enum { ID_POLL = 1 };
    struct Box {
        std::string caption;
        std::string text;
        // Every label (not button) of the box in widget order, empty ones too.
        std::vector<std::string> labels;
    };
    explicit ModalRecorder(FXuint answer = MBOX_CLICKED_OK);
    ~ModalRecorder() override;
    long onPoll(FXObject*, FXSelector, void*);

    const std::vector<Box>& boxes() const { return boxes_; }
    // The texts of all boxes so far, one per entry.
    std::vector<std::string> texts() const;
    void clear() { boxes_.clear(); }
    void setAnswer(FXuint answer) { answer_ = answer; }
    // Run while each box is up, before it is closed: what the program's own
    // timers would do meanwhile.
    void whileShown(std::function<void()> action) { whileShown_ = std::move(action); }

private:
    std::vector<Box> boxes_;
    FXuint answer_ = MBOX_CLICKED_OK;
    std::function<void()> whileShown_;
};

// Runs the event loop as a program's run() does (blocking, with FOX's own
// idle updates and no forced ones) until done() holds; false when `ms`
// passed first. done() is looked at every 10 ms from a timer that asks FOX
// for no update pass of its own.
bool run_loop_until(const std::function<bool()>& done, int ms);

// In FOX's own namespace, where gtest looks for it.
namespace FX {
void PrintTo(const FXString& s, std::ostream* os);
}
// All texts of the labels (not buttons) below `w`, in widget order.
std::vector<std::string> label_texts(FXWindow* w);
// The same with the empty ones.
std::vector<std::string> all_label_texts(FXWindow* w);
// The captions of the tab book's tabs, in order.
std::vector<std::string> tab_names(FXTabBook* book);
// One line per widget, to compare a page's make-up as text: its kind, its
// caption or text, for buttons the message they send (marked when it goes
// elsewhere than to `window`), and any state other than the usual one
// ("checked", "disabled"; a text field that takes no typing is "shown").
std::string describe(const FXObject* window, FXWindow* widget);
// describe() of each child of `parent`, in widget order.
std::vector<std::string> children(const FXObject* window, FXWindow* parent);
// What key presses insert at the end of the field's text, one character at
// a time, so the field's own checks see each.
void type_into(FXTextField* field, const std::string& keys);
// The texts of the list box's items, in order.
std::vector<std::string> list_items(FXListBox* list);
// The first child (depth first) of type T whose text is `text`.
FXWindow* find_widget_with_text(FXWindow* root, const FXMetaClass* type, const char* text);
// What a click does: the button takes its new state, then tells its target;
// returns the target's answer.
long click_check(FXCheckButton* button, bool checked);
// A left-button click in the middle of the widget, through the widget's own
// event handlers: what it sends, and whether it sends at all (a disabled
// button does not), is the widget's own doing.
void click_widget(FXWindow* widget);
// The same at (x, y) in the widget's own coordinates.
void click_widget_at(FXWindow* widget, FXint x, FXint y);
// What the user does to pick an item of a list box: a click on its arrow
// opens the list, a click on the item's row picks it; the list box itself
// then closes the list and tells its target.
void pick_list_item(FXListBox* box, FXint item);
// The text a closed list box shows.
std::string list_box_text(FXListBox* box);

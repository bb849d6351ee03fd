/*
 * Holds the one FOX application of the test process and helpers that drive it. init_test_app must
 * run first, because every other helper uses the stored application. Events are run by pumping, by
 * running for a time, or by a blocking loop that a LoopWatcher timer ends. ModalRecorder polls on
 * a 5 ms timer for a shown modal window, records it and closes it. The remaining helpers walk
 * widget trees to describe or find widgets, and feed clicks and typing through the widgets' own
 * handlers.
 */
#include "FoxTest.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

static FXApp* the_app = nullptr;

FXApp* test_app()
{
    return the_app;
}

void init_test_app(int argc, char** argv)
{
    // A second call does nothing, so several test fixtures may call it.
    if (the_app)
        return;
    const char* display = std::getenv("DISPLAY");
    // The process exits rather than skipping: skipped tests would count as passed.
    if (!display || !*display) {
        std::fprintf(stderr, "GUI tests need an X display (run them under xvfb-run)\n");
        std::exit(1);
    }
    the_app = new FXApp("quarnel-tests", "tests");
    the_app->init(argc, argv, true);
    the_app->create();
}

void pump_events()
{
    // forceRefresh runs updates that can queue more events, so five rounds of events, refresh and
    // events let such chains settle.
    for (int i = 0; i < 5; i++) {
        the_app->runWhileEvents();
        the_app->forceRefresh();
        the_app->runWhileEvents();
    }
}

void run_for(int ms)
{
    // FXTime counts nanoseconds: 250 ms becomes 250,000,000.
    FXTime end = FXThread::time() + static_cast<FXTime>(ms) * 1000000;
    while (FXThread::time() < end) {
        // runOneEvent(false) does not block. When nothing is waiting, the loop sleeps 1 ms instead
        // of spinning.
        if (!the_app->runOneEvent(false))
            FXThread::sleep(1000000);
    }
    pump_events();
}

namespace {
class LoopWatcher : public FXObject {
    FXDECLARE(LoopWatcher)
public:
    enum { ID_LOOK = 1 };
    LoopWatcher() {}
    LoopWatcher(const std::function<bool()>& done, FXTime deadline) : done_(done), deadline_(deadline) {}
    long onLook(FXObject*, FXSelector, void*)
    {
        // The timer fires once. It is set again every 10 ms until done() holds or the deadline has
        // passed; stop_ is the flag runUntil watches.
        met_ = done_();
        if (met_ || FXThread::time() > deadline_)
            stop_ = 1;
        else
            the_app->addTimeout(this, ID_LOOK, 10);
        return 0; // a handled timer would ask for an update pass
    }
    FXuint stop_ = 0;
    bool met_ = false;

private:
    std::function<bool()> done_;
    FXTime deadline_ = 0;
};
FXDEFMAP(LoopWatcher) LoopWatcherMap[] = {
    FXMAPFUNC(SEL_TIMEOUT, LoopWatcher::ID_LOOK, LoopWatcher::onLook),
};
FXIMPLEMENT(LoopWatcher, FXObject, LoopWatcherMap, ARRAYNUMBER(LoopWatcherMap))
} // namespace

bool run_loop_until(const std::function<bool()>& done, int ms)
{
    // A condition that already holds returns at once, without running the loop.
    if (done())
        return true;
    LoopWatcher watcher(done, FXThread::time() + static_cast<FXTime>(ms) * 1000000);
    the_app->addTimeout(&watcher, LoopWatcher::ID_LOOK, 10);
    the_app->runUntil(watcher.stop_);
    // Removes any timer still pending before the watcher on the stack goes away.
    the_app->removeTimeout(&watcher, LoopWatcher::ID_LOOK);
    // The result of the last check: false when the deadline ended the loop first.
    return watcher.met_;
}

FXDEFMAP(ModalRecorder) ModalRecorderMap[] = {
    FXMAPFUNC(SEL_TIMEOUT, ModalRecorder::ID_POLL, ModalRecorder::onPoll),
};
FXIMPLEMENT(ModalRecorder, FXObject, ModalRecorderMap, ARRAYNUMBER(ModalRecorderMap))

ModalRecorder::ModalRecorder(FXuint answer) : answer_(answer)
{
    // Polling starts as soon as the recorder exists and repeats every 5 ms.
    the_app->addTimeout(this, ID_POLL, 5);
}

ModalRecorder::~ModalRecorder()
{
    the_app->removeTimeout(this, ID_POLL);
}

long ModalRecorder::onPoll(FXObject*, FXSelector, void*)
{
    FXWindow* modal = the_app->getModalWindow();
    // Only a shown top window is read; a modal window not yet shown is looked at again on the next
    // poll.
    if (modal && modal->isMemberOf(FXMETACLASS(FXTopWindow)) && modal->shown()) {
        Box box;
        box.caption = static_cast<FXTopWindow*>(modal)->getTitle().text();
        // The text joins the non-empty labels with newlines, while `labels` keeps the empty ones
        // too.
        std::string text;
        for (const std::string& part : label_texts(modal)) {
            if (!text.empty())
                text += "\n";
            text += part;
        }
        box.text = text;
        box.labels = all_label_texts(modal);
        boxes_.push_back(box);
        // Runs while the box is still up, before stopModal closes it with answer_.
        if (whileShown_)
            whileShown_();
        the_app->stopModal(modal, answer_);
    }
    // Set again after every poll, box or not, until the destructor removes it.
    the_app->addTimeout(this, ID_POLL, 5);
    return 1;
}

std::vector<std::string> ModalRecorder::texts() const
{
    std::vector<std::string> out;
    for (const Box& b : boxes_)
        out.push_back(b.text);
    return out;
}

void FX::PrintTo(const FXString& s, std::ostream* os)
{
    *os << '"' << s.text() << '"';
}

static void collect_labels(FXWindow* w, std::vector<std::string>& out, bool withEmpty)
{
    for (FXWindow* c = w->getFirst(); c; c = c->getNext()) {
        // Labels of the FXButton kinds are skipped, but their children are still searched.
        if (c->isMemberOf(FXMETACLASS(FXLabel)) && !c->isMemberOf(FXMETACLASS(FXButton))) {
            FXString t = static_cast<FXLabel*>(c)->getText();
            if (withEmpty || !t.empty())
                out.push_back(t.text());
        }
        // Depth first, so texts come in widget order down the whole tree.
        collect_labels(c, out, withEmpty);
    }
}

std::vector<std::string> label_texts(FXWindow* w)
{
    std::vector<std::string> out;
    collect_labels(w, out, false);
    return out;
}

std::vector<std::string> all_label_texts(FXWindow* w)
{
    std::vector<std::string> out;
    collect_labels(w, out, true);
    return out;
}

FXWindow* find_widget_with_text(FXWindow* root, const FXMetaClass* type, const char* text)
{
    for (FXWindow* c = root->getFirst(); c; c = c->getNext()) {
        // Only labels have their text compared, whatever `type` is.
        if (c->isMemberOf(type) && c->isMemberOf(FXMETACLASS(FXLabel)) &&
            static_cast<FXLabel*>(c)->getText() == text)
            return c;
        if (FXWindow* found = find_widget_with_text(c, type, text))
            return found;
    }
    return nullptr;
}

std::vector<std::string> tab_names(FXTabBook* book)
{
    std::vector<std::string> names;
    // A tab book's children mix tab items with their pages; only the tab items are read.
    for (FXWindow* c = book->getFirst(); c; c = c->getNext())
        if (c->isMemberOf(FXMETACLASS(FXTabItem)))
            names.push_back(static_cast<FXTabItem*>(c)->getText().text());
    return names;
}

long click_check(FXCheckButton* button, bool checked)
{
    // With notification off the button sends nothing itself. The target is then called directly,
    // with the new state as the message data, so the button needs a target.
    button->setCheck(checked, false);
    return button->getTarget()->handle(button, FXSEL(SEL_COMMAND, button->getSelector()),
                                       reinterpret_cast<void*>(static_cast<FXuval>(checked)));
}

void click_widget(FXWindow* widget)
{
    click_widget_at(widget, widget->getWidth() / 2, widget->getHeight() / 2);
}

void click_widget_at(FXWindow* widget, FXint x, FXint y)
{
    // Zeroed, so every field not set below is 0.
    FXEvent event{};
    event.type = SEL_LEFTBUTTONPRESS;
    event.code = LEFTBUTTON;
    event.win_x = event.last_x = event.click_x = x;
    event.win_y = event.last_y = event.click_y = y;
    event.click_button = LEFTBUTTON;
    event.click_count = 1;
    event.moved = FALSE;
    // Press and release go to the same point with no motion between them, which the widget takes
    // as a click.
    widget->handle(widget, FXSEL(SEL_LEFTBUTTONPRESS, 0), &event);
    event.type = SEL_LEFTBUTTONRELEASE;
    widget->handle(widget, FXSEL(SEL_LEFTBUTTONRELEASE, 0), &event);
}

std::string describe(const FXObject* window, FXWindow* c)
{
    auto target = [window](FXWindow* x) { return x->getTarget() == window ? "" : " (not to the window)"; };
    auto disabled = [](FXWindow* x) { return x->isEnabled() ? "" : " disabled"; };
    // The button kinds come before FXLabel, from which they derive; otherwise they would be
    // described as plain labels.
    if (FXCheckButton* b = dynamic_cast<FXCheckButton*>(c))
        return std::string("check \"") + b->getText().text() + "\" " + std::to_string(b->getSelector()) +
               target(b) + (b->getCheck() ? " checked" : "") + disabled(b);
    if (FXButton* b = dynamic_cast<FXButton*>(c))
        return std::string("button \"") + b->getText().text() + "\" " + std::to_string(b->getSelector()) + target(b) +
               disabled(b);
    if (FXLabel* l = dynamic_cast<FXLabel*>(c))
        return std::string("label \"") + l->getText().text() + "\"";
    if (FXTextField* f = dynamic_cast<FXTextField*>(c))
        return std::string(f->isEditable() ? "field " : "shown ") + std::to_string(f->getNumColumns()) + " \"" +
               f->getText().text() + "\"" + disabled(f);
    if (FXText* t = dynamic_cast<FXText*>(c))
        return std::string(t->isEditable() ? "editable" : "read-only") + " text \"" + t->getText().text() + "\"";
    if (FXMatrix* m = dynamic_cast<FXMatrix*>(c))
        return "matrix of " + std::to_string(m->getNumColumns()) + " columns";
    if (FXGroupBox* g = dynamic_cast<FXGroupBox*>(c))
        return std::string("group \"") + g->getText().text() + "\"";
    if (dynamic_cast<FXHorizontalFrame*>(c))
        return "row";
    // Any other widget is shown by its FOX class name.
    return c->getClassName();
}

std::vector<std::string> children(const FXObject* window, FXWindow* parent)
{
    std::vector<std::string> out;
    for (FXWindow* c = parent->getFirst(); c; c = c->getNext())
        out.push_back(describe(window, c));
    return out;
}

void type_into(FXTextField* field, const std::string& keys)
{
    // With the cursor at the end, each insertion adds to the text instead of landing at a stale
    // position.
    field->setCursorPos(field->getText().length());
    for (char k : keys) {
        // ID_INSERT_STRING takes a zero-terminated string, so each key is sent as a one-character
        // string.
        const char one[2] = {k, '\0'};
        field->handle(field, FXSEL(SEL_COMMAND, FXTextField::ID_INSERT_STRING), const_cast<char*>(one));
    }
}

std::vector<std::string> list_items(FXListBox* list)
{
    std::vector<std::string> items;
    for (FXint i = 0; i < list->getNumItems(); i++)
        items.push_back(list->getItemText(i).text());
    return items;
}

// A list box is built of a button showing the current item, an arrow, and
// the arrow's pane holding the list.
template <typename T>
static T* list_box_part(FXListBox* box)
{
    for (FXWindow* c = box->getFirst(); c; c = c->getNext())
        if (T* part = dynamic_cast<T*>(c))
            return part;
    return nullptr;
}

void pick_list_item(FXListBox* box, FXint item)
{
    FXMenuButton* arrow = list_box_part<FXMenuButton>(box);
    // ASSERT_ macros return from this void function on failure, so no later step runs on a null
    // pointer.
    ASSERT_NE(nullptr, arrow);
    click_widget(arrow);
    ASSERT_TRUE(box->isPaneShown());
    // The list is the first child of the arrow's pane.
    FXList* list = dynamic_cast<FXList*>(arrow->getMenu()->getFirst());
    ASSERT_NE(nullptr, list);
    ASSERT_LT(item, list->getNumItems());
    // Starts from the list's scroll position, adds the heights of the items above, then half the
    // item's own: with position 0 and items 20 high, item 2 gives 20 + 20 + 10 = 50.
    FXint y = list->getYPosition();
    for (FXint i = 0; i < item; i++)
        y += list->getItemHeight(i);
    y += list->getItemHeight(item) / 2;
    // The list follows the pointer: the item under it is the one a click picks.
    FXEvent motion{};
    motion.type = SEL_MOTION;
    motion.win_x = motion.last_x = list->getItemWidth(item) / 2;
    motion.win_y = motion.last_y = y;
    list->handle(list, FXSEL(SEL_MOTION, 0), &motion);
    click_widget_at(list, motion.win_x, y);
}

std::string list_box_text(FXListBox* box)
{
    FXButton* shown = list_box_part<FXButton>(box);
    // "<no button>" instead of a crash when no button is found.
    return shown ? shown->getText().text() : "<no button>";
}

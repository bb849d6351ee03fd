#include "UpdateDriver.h"

#include "Quarnel.h"

#define UPDATE_DIALOG_TITLE "Upgrade Dongle software"
#define ACCEPT_TRIES 3

FXDEFMAP(UpdateDriver) UpdateDriverMap[] = {
    FXMAPFUNC(SEL_TIMEOUT, UpdateDriver::ID_POLL, UpdateDriver::onPoll),
};
FXIMPLEMENT(UpdateDriver, FXObject, UpdateDriverMap, ARRAYNUMBER(UpdateDriverMap))

UpdateDriver::UpdateDriver(std::string imagePath) : imagePath_(std::move(imagePath))
{
    test_app()->addTimeout(this, ID_POLL, 1);
}

UpdateDriver::~UpdateDriver()
{
    test_app()->removeTimeout(this, ID_POLL);
}

long UpdateDriver::onPoll(FXObject*, FXSelector, void*)
{
    // Armed again first: a step may run a nested event loop, in which the
    // driver has to go on answering.
    test_app()->addTimeout(this, ID_POLL, 1);
    hurryUpdateTimer();
    FXWindow* modal = test_app()->getModalWindow();
    // A file dialog is told from the one before by a poll without it (a new
    // one may well take the old one's place in memory).
    if (!modal || !modal->isMemberOf(FXMETACLASS(FXFileDialog)))
        lastFileDialog_ = nullptr;
    if (!modal || !modal->shown())
        return 1;
    if (modal->isMemberOf(FXMETACLASS(FXFileDialog))) {
        answerFileDialog(static_cast<FXFileDialog*>(modal));
    } else if (modal->isMemberOf(FXMETACLASS(FXMessageBox))) {
        ModalRecorder::Box box;
        box.caption = static_cast<FXTopWindow*>(modal)->getTitle().text();
        for (const std::string& part : label_texts(modal))
            box.text += (box.text.empty() ? "" : "\n") + part;
        boxes_.push_back(box);
        test_app()->stopModal(modal, MBOX_CLICKED_OK);
    } else if (modal->isMemberOf(FXMETACLASS(FXDialogBox)) &&
               static_cast<FXDialogBox*>(modal)->getTitle() == UPDATE_DIALOG_TITLE) {
        if (inStep_ || stepsDone())
            return 1;
        inStep_ = true;
        const bool done = steps_[next_](static_cast<FXDialogBox*>(modal));
        inStep_ = false;
        if (done)
            next_++;
    }
    return 1;
}

void UpdateDriver::answerFileDialog(FXFileDialog* dialog)
{
    if (dialog != lastFileDialog_) {
        lastFileDialog_ = dialog;
        acceptTries_ = 0;
        fileDialogs_.push_back({dialog->getTitle().text(), dialog->getPatternList().text(),
                                dialog->getCurrentPattern(), dialog->getSelectMode()});
    }
    // A path the dialog will not take (no such file) is given up after a few
    // tries, as a user would cancel.
    if (imagePath_.empty() || acceptTries_++ >= ACCEPT_TRIES) {
        dialog->handle(dialog, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
        lastFileDialog_ = nullptr;
        return;
    }
    FXFileSelector* selector = nullptr;
    for (FXWindow* c = dialog->getFirst(); c && !selector; c = c->getNext())
        if (c->isMemberOf(FXMETACLASS(FXFileSelector)))
            selector = static_cast<FXFileSelector*>(c);
    if (!selector)
        return;
    selector->setFilename(imagePath_.c_str());
    click_button(selector->acceptButton());
    // Taken: the dialog has hidden itself, and the next one is a new one.
    if (!dialog->shown())
        lastFileDialog_ = nullptr;
}

void UpdateDriver::hurryUpdateTimer()
{
    if (!hurried_ || !test_app()->hasTimeout(hurried_, Quarnel::ID_SW_UPDATE_TIMER))
        return;
    const FXTime now = FXThread::time();
    if (now - lastHurry_ < static_cast<FXTime>(gapMs_) * 1000000)
        return;
    lastHurry_ = now;
    test_app()->removeTimeout(hurried_, Quarnel::ID_SW_UPDATE_TIMER);
    hurried_->handle(hurried_, FXSEL(SEL_TIMEOUT, Quarnel::ID_SW_UPDATE_TIMER), nullptr);
}

bool click_button(FXButton* button)
{
    if (!button || !button->isEnabled())
        return false;
    if (FXObject* target = button->getTarget())
        target->handle(button, FXSEL(SEL_COMMAND, button->getSelector()), nullptr);
    return true;
}

FXButton* find_button(FXWindow* root, const char* caption)
{
    return static_cast<FXButton*>(find_widget_with_text(root, FXMETACLASS(FXButton), caption));
}

UpdateDriver::Step click_step(const char* caption)
{
    const std::string text = caption;
    return [text](FXDialogBox* dialog) {
        click_button(find_button(dialog, text.c_str()));
        return true;
    };
}

UpdateDriver::Step wait_step(std::function<bool()> done)
{
    return [done](FXDialogBox*) { return done(); };
}

UpdateDriver::Step do_step(std::function<void(FXDialogBox*)> action)
{
    return [action](FXDialogBox* dialog) {
        action(dialog);
        return true;
    };
}

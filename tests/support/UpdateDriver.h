// Plays the user around the firmware update's modal windows: answers the
// file dialog with a path (or cancels it), reads and closes message boxes,
// and while the "Upgrade Dongle software" dialog is up runs the caller's
// steps in turn. It works from a timer, so it keeps working inside the
// nested event loops of the dialogs.
#pragma once
#include <fx.h>

#include <functional>
#include <string>
#include <vector>

#include "FoxTest.h"

class Quarnel;

class UpdateDriver : public FXObject {
    FXDECLARE(UpdateDriver)
public:
    enum { ID_POLL = 1 };
    // One step, called with the update dialog while it is the modal window;
    // true when it is done, false to be called again on the next poll.
    using Step = std::function<bool(FXDialogBox*)>;

    struct FileDialogSeen {
        std::string title;
        std::string patterns;
        int currentPattern;
        FXuint selectMode;
    };

    // An empty path cancels the file dialog.
    explicit UpdateDriver(std::string imagePath = "");
    ~UpdateDriver() override;
    long onPoll(FXObject*, FXSelector, void*);

    void setImagePath(const std::string& path) { imagePath_ = path; }
    void addStep(Step step) { steps_.push_back(std::move(step)); }
    bool stepsDone() const { return next_ >= steps_.size(); }
    // Fires the update timer of `w` as soon as it is armed, at most once
    // every `gapMs`, so a test does not sit out the update's waits.
    void hurry(Quarnel* w, int gapMs)
    {
        hurried_ = w;
        gapMs_ = gapMs;
    }

    const std::vector<ModalRecorder::Box>& boxes() const { return boxes_; }
    const std::vector<FileDialogSeen>& fileDialogs() const { return fileDialogs_; }

private:
    void answerFileDialog(FXFileDialog* dialog);
    void hurryUpdateTimer();

    std::string imagePath_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    bool inStep_ = false;
    FXWindow* lastFileDialog_ = nullptr;
    int acceptTries_ = 0;
    Quarnel* hurried_ = nullptr;
    int gapMs_ = 0;
    FXTime lastHurry_ = 0;
    std::vector<ModalRecorder::Box> boxes_;
    std::vector<FileDialogSeen> fileDialogs_;
};

// What a click on the button does: nothing while it is disabled, else its
// target gets its message. Returns whether it was enabled.
bool click_button(FXButton* button);
// The button of `root` with the caption (without "&"), or null.
FXButton* find_button(FXWindow* root, const char* caption);

// Steps: a click on the button with the caption (as FOX keeps it, without
// the "&" of the hot key: "UPGRADE", "CLOSE"); waiting until `done` holds.
UpdateDriver::Step click_step(const char* caption);
UpdateDriver::Step wait_step(std::function<bool()> done);
// Runs `action` once.
UpdateDriver::Step do_step(std::function<void(FXDialogBox*)> action);

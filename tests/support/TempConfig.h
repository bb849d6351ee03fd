// A private settings folder for one test: points XDG_CONFIG_HOME at a fresh
// temporary folder and puts everything back on destruction.
#pragma once
#include <string>

// The text with each line feed turned into CR LF: a settings file as it is
// on disk where the tool comes from, written there in text mode.
std::string crlf_line_ends(const std::string& text);

class TempConfig {
public:
    // createSettingsDir false leaves Kestrane/Quarnel missing, for tests of a
    // first start.
    explicit TempConfig(bool createSettingsDir = true);
    ~TempConfig();
    TempConfig(const TempConfig&) = delete;
    TempConfig& operator=(const TempConfig&) = delete;

    // The folder XDG_CONFIG_HOME points at.
    const std::string& root() const { return root_; }
    // root() + "/Kestrane/Quarnel"
    std::string settingsDir() const;
    // settingsDir() + "/Quarnel.ini"
    std::string iniPath() const;

    // Writes the bytes as given (no line-end conversion), creating the
    // settings folder when missing.
    void writeIni(const std::string& content) const;
    // The file's bytes; empty when there is no file (see iniExists).
    std::string readIni() const;
    bool iniExists() const;
    // Makes iniPath() a symbolic link to `target`, replacing the file; with
    // "/proc/self/mem" the file opens, but its first read fails (EIO).
    void linkIni(const std::string& target) const;
    // Where iniPath() links to; empty when it is no symbolic link, as after
    // the link was replaced by a file.
    std::string iniLinkTarget() const;

    // Makes settingsDir() + "/ports/COM<n>" a symbolic link to devicePath,
    // replacing an earlier one.
    void mapComPort(int n, const std::string& devicePath) const;
    // Makes settingsDir() + "/sticks/<serial>" a symbolic link to devicePath
    // (a radio stick), replacing an earlier one.
    void mapStick(const std::string& serial, const std::string& devicePath) const;

private:
    void cleanUp();

    std::string root_;
    std::string oldXdg_;
    bool hadXdg_ = false;
};

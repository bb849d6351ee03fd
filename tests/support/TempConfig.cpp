/*
 * Gives each test its own settings folder. A new temporary directory becomes XDG_CONFIG_HOME for
 * the object's lifetime; the settings folder beneath it holds the settings file and the port and
 * stick links that the tests write, and cleanUp puts the variable back and removes the directory
 * tree.
 */
#include "TempConfig.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

static std::runtime_error temp_config_error(const std::string& what, int err)
{
    return std::runtime_error("TempConfig: " + what + ": " + std::strerror(err));
}

std::string crlf_line_ends(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // Each '\n' becomes "\r\n", so text that already has "\r\n" comes out with "\r\r\n".
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

TempConfig::TempConfig(bool createSettingsDir)
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string base = (tmp && *tmp) ? tmp : "/tmp";
    std::string pattern = base + "/quarnel-config-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkdtemp replaces the six X in place, so it needs a writable copy with its terminator.
    if (!mkdtemp(name.data()))
        throw temp_config_error("mkdtemp " + pattern, errno);
    root_ = name.data();

    const char* old = std::getenv("XDG_CONFIG_HOME");
    hadXdg_ = old != nullptr;
    if (old)
        oldXdg_ = old;
    if (setenv("XDG_CONFIG_HOME", root_.c_str(), 1) != 0) {
        int err = errno;
        std::error_code ec;
        // No destructor runs when the constructor throws, so the new directory is removed here.
        fs::remove_all(root_, ec);
        throw temp_config_error("setenv", err);
    }
    if (createSettingsDir) {
        std::error_code ec;
        fs::create_directories(settingsDir(), ec);
        if (ec) {
            int err = ec.value();
            // cleanUp restores the variable and removes the root before the throw.
            cleanUp();
            throw temp_config_error("create " + settingsDir(), err);
        }
    }
}

TempConfig::~TempConfig()
{
    cleanUp();
}

void TempConfig::cleanUp()
{
    if (hadXdg_)
        setenv("XDG_CONFIG_HOME", oldXdg_.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    // remove_all does not follow symbolic links, so mapped devices are safe.
    std::error_code ec;
    // The error_code form ignores failures instead of throwing, since this also runs from the
    // destructor.
    fs::remove_all(root_, ec);
}

std::string TempConfig::settingsDir() const
{
    return root_ + "/Kestrane/Quarnel";
}

std::string TempConfig::iniPath() const
{
    return settingsDir() + "/Quarnel.ini";
}

void TempConfig::writeIni(const std::string& content) const
{
    // Unlike the other calls here, this form throws on failure.
    fs::create_directories(settingsDir());
    std::ofstream out(iniPath(), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    // The stream is checked after close, so a failed flush is caught too.
    if (!out)
        throw std::runtime_error("TempConfig: cannot write " + iniPath());
}

std::string TempConfig::readIni() const
{
    std::ifstream in(iniPath(), std::ios::binary);
    // A missing file reads as an empty string, the same as an empty file.
    if (!in)
        return std::string();
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempConfig::iniExists() const
{
    std::error_code ec;
    return fs::exists(iniPath(), ec);
}

void TempConfig::linkIni(const std::string& target) const
{
    fs::create_directories(settingsDir());
    const std::string link = iniPath();
    // symlink fails on an existing path, so any old entry goes first; ENOENT only means there was
    // none.
    if (unlink(link.c_str()) != 0 && errno != ENOENT)
        throw temp_config_error("unlink " + link, errno);
    if (symlink(target.c_str(), link.c_str()) != 0)
        throw temp_config_error("symlink " + link, errno);
}

std::string TempConfig::iniLinkTarget() const
{
    std::error_code ec;
    // A regular file or no file gives an empty string.
    if (!fs::is_symlink(iniPath(), ec))
        return std::string();
    return fs::read_symlink(iniPath(), ec).string();
}

void TempConfig::mapComPort(int n, const std::string& devicePath) const
{
    std::string ports = settingsDir() + "/ports";
    fs::create_directories(ports);
    // n = 3 gives "ports/COM3".
    std::string link = ports + "/COM" + std::to_string(n);
    if (unlink(link.c_str()) != 0 && errno != ENOENT)
        throw temp_config_error("unlink " + link, errno);
    if (symlink(devicePath.c_str(), link.c_str()) != 0)
        throw temp_config_error("symlink " + link, errno);
}

void TempConfig::mapStick(const std::string& serial, const std::string& devicePath) const
{
    std::string sticks = settingsDir() + "/sticks";
    fs::create_directories(sticks);
    // The serial is used as the link's file name unchanged.
    std::string link = sticks + "/" + serial;
    if (unlink(link.c_str()) != 0 && errno != ENOENT)
        throw temp_config_error("unlink " + link, errno);
    if (symlink(devicePath.c_str(), link.c_str()) != 0)
        throw temp_config_error("symlink " + link, errno);
}

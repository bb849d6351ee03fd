/*
 * Builds the settings paths from the environment: $XDG_CONFIG_HOME when set and not empty,
 * otherwise $HOME with /.config appended.
 */
#include "SettingsFolder.h"

#include <cstdlib>

std::string settings_folder()
{
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        // With HOME unset the base becomes the bare "/.config".
        base = std::string(home ? home : "") + "/.config";
    }
    return base + "/Kestrane/Quarnel";
}

std::string settings_file_path()
{
    return settings_folder() + "/Quarnel.ini";
}

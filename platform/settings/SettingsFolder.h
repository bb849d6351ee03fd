#pragma once
#include <string>

// $XDG_CONFIG_HOME (default ~/.config) + "/Kestrane/Quarnel"
std::string settings_folder();
// settings_folder() + "/Quarnel.ini"
std::string settings_file_path();

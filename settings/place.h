// Where the settings file lives: the Windows directory of the Wine prefix, where the
// macro's profile calls resolve the bare name "PELIRON.INI".
#pragma once

#include <string>

namespace peliron::settings {

// $WINEPREFIX/drive_c/windows/PELIRON.INI, WINEPREFIX defaulting to $HOME/.wine.
std::string settingsFilePath();
std::string winePrefix();
// $HOME, or the account's home directory without it, or "/".
std::string homeDirectory();

}  // namespace peliron::settings

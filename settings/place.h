// Where the settings file lives: the Windows directory of the Wine prefix, where the
// macro's profile calls resolve the bare name "PELIRON.INI".
#pragma once

#include <string>

namespace peliron::settings {

// $WINEPREFIX/drive_c/windows/PELIRON.INI, WINEPREFIX defaulting to $HOME/.wine.
std::string settingsFilePath();
std::string winePrefix();
// The settings file of the prefix that Wine uses when WINEPREFIX is not set.
std::string defaultSettingsFilePath();
// PELIRON's own state (logs, kept versions): $XDG_STATE_HOME/peliron, XDG_STATE_HOME
// defaulting to $HOME/.local/state and taken only when it is an absolute path.
std::string stateDirectory();

}  // namespace peliron::settings

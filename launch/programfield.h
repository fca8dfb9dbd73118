// The program fields of the basic settings dialog and the file chooser of "参照": where the
// chooser opens, and how a chosen file is entered.
#pragma once

#include <string>
#include <string_view>

namespace peliron::launch {

// The folder to open the chooser in for the field's command line (code page 932): the folder
// of the program it names, found as Wine will for a Windows program, or the nearest folder of
// its path that exists; else the prefix's drive_c, made when missing; else the home folder.
// UTF-8.
std::string browseDirectory(std::string_view commandLine);

// The field's text for a chosen file (UTF-8): a file inside the prefix in its Windows form
// ("C:\HIDETERM\HIDETERM.EXE"), any other as its Unix path; in double quotes when it holds a
// blank, so that the command line keeps it whole.
std::string programFieldText(const std::string& chosen);

}  // namespace peliron::launch

// The words for a program that could not be started, for the message box and the command line.
#pragma once

#include <string>

#include "launch/language.h"
#include "launch/process.h"

namespace peliron::launch {

// Why the program did not start (UTF-8), with what the user can do about it.
std::string startFailureReason(const StartError& error, Language language = Language::Japanese);

// The whole message: the program, the reason and where the output of started programs goes.
std::string startFailureMessage(const StartError& error);

}  // namespace peliron::launch

// The words for a program that could not be started, for the message box and the command line.
#pragma once

#include <string>

#include "launch/process.h"

namespace peliron::launch {

// The window speaks Japanese; the command line English, one language per line.
enum class Language { Japanese, English };

// Why the program did not start (UTF-8), with what the user can do about it.
std::string startFailureReason(const StartError& error, Language language = Language::Japanese);

// The whole message: the program, the reason and where the output of started programs goes.
std::string startFailureMessage(const StartError& error);

}  // namespace peliron::launch

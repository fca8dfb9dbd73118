// The pages of the manual: the contents, and one page for each dialog template, which F1 in
// that dialog opens.
#pragma once

#include <span>
#include <string_view>

#include "kit/application.h"

namespace peliron::help {

// The help topics are those of the kit: a dialog template number, or kit::kHelpContents.

struct Page {
    int topic;
    std::string_view file;  // relative to the manual's folder
};

std::span<const Page> pages();
// The page of a topic; the contents for a topic without a page of its own.
std::string_view pageFor(int topic);

}  // namespace peliron::help

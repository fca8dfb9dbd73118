// The two languages that PELIRON's words come in: Japanese in the window, English on the
// command line, one language per line.
#pragma once

namespace peliron::launch {

enum class Language { English, Japanese };

}  // namespace peliron::launch

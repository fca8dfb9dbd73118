// libFuzzer entry: load -> save -> load over arbitrary bytes (see roundtrip.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string problem = peliron::settings::fuzz::roundTripProblem(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (!problem.empty()) {
        std::fprintf(stderr, "settings round trip: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}

// The file helpers of every test folder, without Qt: one temporary folder class, one
// whole-file read and write, and the code page 932 bytes of a source text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "settings/codepage.h"
#include "tests/settings/test_support.h"

namespace peliron::test {

using settings::testing::TempDir;
using settings::testing::writeFile;

// The whole file, or empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    return settings::testing::readFile(path).value_or(std::string());
}

inline bool fileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

// Code page 932 bytes of a UTF-8 source text.
inline std::string sjis(std::string_view utf8) {
    auto bytes = settings::utf8ToCp932(utf8);
    EXPECT_TRUE(bytes.has_value()) << "not code page 932: " << utf8;
    return bytes.value_or(std::string());
}

// UTF-8 of code page 932 bytes, for readable failure messages.
inline std::string utf8(std::string_view cp932) {
    return settings::cp932ToUtf8Lossy(cp932);
}

}  // namespace peliron::test

// Error values of the settings store: every write returns one, nothing throws.
#pragma once

#include <string>
#include <utility>

namespace peliron::settings {

enum class Code {
    Ok,
    BadSection,   // empty after trimming, or holds CR, LF or NUL
    BadKey,       // empty, holds '=', CR, LF or NUL, or starts with '[' or ';'
    BadValue,     // holds CR, LF or NUL, or would make the file larger than the store reads
    BadText,      // not representable in the file's encoding
    NetListFull,  // more nets than the net list can number
    ReadFailed,   // the existing file could not be read, so it must not be replaced
    ReadOnly,     // its owner made the file read-only: it is not replaced
    WriteFailed,  // a system call of the commit failed; the old file stands
};

class Status {
  public:
    Status() = default;
    Status(Code code, std::string message, int systemError = 0)
        : code_(code), message_(std::move(message)), systemError_(systemError) {}
    static Status ok() { return {}; }

    bool isOk() const { return code_ == Code::Ok; }
    explicit operator bool() const { return isOk(); }
    Code code() const { return code_; }
    // "PATH: STEP[: system's text]", in English: the command line prints it as it is.
    const std::string& message() const { return message_; }
    // The errno of the system call that failed, 0 when none did: a front end words it.
    int systemError() const { return systemError_; }

  private:
    Code code_ = Code::Ok;
    std::string message_;
    int systemError_ = 0;
};

}  // namespace peliron::settings

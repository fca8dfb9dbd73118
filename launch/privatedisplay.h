// An X server of the run's own (Xvfb), for a patrol that no one watches: a scheduled run at
// 03:00 needs no session, and nothing of the run shows on anyone's screen. Only this user's
// programs may connect: the server takes a cookie that lies in a folder only the user can read.
#pragma once

#include <sys/types.h>

#include <string>

namespace peliron::launch {

class PrivateDisplay {
  public:
    // Starts the server on a display number it picks itself and waits until it answers;
    // ok() tells whether it did, error() why not.
    static PrivateDisplay start();

    PrivateDisplay() = default;
    PrivateDisplay(PrivateDisplay&& other) noexcept;
    PrivateDisplay& operator=(PrivateDisplay&& other) noexcept;
    ~PrivateDisplay();  // ends the server and removes its cookie

    bool ok() const { return pid_ > 0; }
    const std::string& error() const { return error_; }
    // DISPLAY and XAUTHORITY for the programs that run on it.
    const std::string& display() const { return display_; }
    const std::string& authority() const { return authority_; }

    // Sets DISPLAY and XAUTHORITY of this process, for the programs it starts.
    void useForChildren() const;

  private:
    void stop();

    pid_t pid_ = -1;
    std::string display_;
    std::string authority_;
    std::string folder_;
    std::string error_;
};

}  // namespace peliron::launch

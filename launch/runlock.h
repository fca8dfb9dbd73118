// One connect or patrol at a time per settings file: the macro reads one AccNet, and two runs
// would mix their nets. The lock is an flock on a file beside the settings file, which the
// system drops when its holder ends, however it ends, so a killed run blocks no later one.
#pragma once

#include <string>

namespace peliron::launch {

class RunLock {
  public:
    enum class State {
        None,    // holds nothing: a slot that a lock can be moved into
        Held,    // this process holds it until the object goes
        Busy,    // another run holds it; holder() names its process when it said so
        Failed,  // the lock file could not be made or opened; message() says why
    };

    // Takes the lock without waiting. With no directory for the settings file there is no
    // file to guard, and the lock counts as held.
    static RunLock take(const std::string& settingsPath);

    RunLock() = default;
    RunLock(RunLock&& other) noexcept;
    RunLock& operator=(RunLock&& other) noexcept;
    ~RunLock();

    State state() const { return state_; }
    bool held() const { return state_ == State::Held; }
    int holder() const { return holder_; }
    const std::string& message() const { return message_; }
    const std::string& path() const { return path_; }

    // The lock file of a settings file: ".NAME.lock" beside the file the path leads to.
    static std::string lockPathFor(const std::string& settingsPath);

  private:
    void release();

    State state_ = State::None;
    int fd_ = -1;
    int holder_ = 0;
    std::string path_;
    std::string message_;
};

}  // namespace peliron::launch

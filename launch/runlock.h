// At most one 秀Term started by PELIRON runs per settings file: the macro reads one AccNet, and
// two runs would mix their nets. The lock is an flock on a file beside the settings file, which
// the system drops when the last holder of its open file ends, however it ends. A run hands
// that open file to the keeper of the terminal it starts (launch/keeper.h), so the lock lasts
// as long as the terminal, and a killed run leaves no lock behind a terminal that has ended.
#pragma once

#include <string>

namespace peliron::launch {

class RunLock {
  public:
    enum class State {
        None,    // holds nothing: a slot that a lock can be moved into
        Held,    // this process holds it until the object goes
        Busy,    // another run holds it; holder() and net() name it when it said so
        Failed,  // the settings file is no regular file, or the lock file could not be made
                 // or opened; message() says why
    };

    // Takes the lock without waiting. The settings file must be a regular file or absent; it
    // is examined before anything is made. With no directory for the settings file there is
    // no file to guard, and the lock counts as held.
    static RunLock take(const std::string& settingsPath);

    RunLock() = default;
    RunLock(RunLock&& other) noexcept;
    RunLock& operator=(RunLock&& other) noexcept;
    ~RunLock();

    State state() const { return state_; }
    bool held() const { return state_ == State::Held; }
    int holder() const { return holder_; }
    // The net of the holder's run (UTF-8), empty before it recorded one.
    const std::string& net() const { return net_; }
    const std::string& message() const { return message_; }
    const std::string& path() const { return path_; }
    // The open lock file of a held lock, -1 when there is none; it stays this object's.
    int fd() const { return fd_; }

    // Names the net (code page 932) of the run in the lock file, for the message of a refused
    // run.
    void setNet(std::string_view cp932Net);

    // The lock file of a settings file: ".NAME.lock" beside the path as given, so that a link
    // to a file elsewhere makes nothing beside its target.
    static std::string lockPathFor(const std::string& settingsPath);

    // Writes the holder's process into the open lock file, keeping the net it names.
    static void nameHolder(int fd, int pid);

  private:
    void release();

    State state_ = State::None;
    int fd_ = -1;
    int holder_ = 0;
    std::string net_;
    std::string path_;
    std::string message_;
};

}  // namespace peliron::launch

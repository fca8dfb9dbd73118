// The notification at the end of a patrol, through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), so that a scheduled run that failed
// tells the user. The sending speaks D-Bus through Qt, from a module loaded only for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "launch/results.h"

namespace peliron::launch {

// The end of a patrol as the notification tells it.
struct PatrolEnd {
    std::size_t nets = 0;            // the queue's length
    std::vector<NetResult> results;  // the last run of each net reached, in queue order
    bool interrupted = false;        // an end signal stopped the queue
    bool faulted = false;            // it stopped for another reason (the file, a program left)
    std::string log;                 // where the patrol's lines are
};

struct Notification {
    std::string summary, body;  // UTF-8
    bool critical = false;
};

// "巡回が終わりました: 5 件中 1 件は時間切れ", the nets that did not end normally in the body,
// critical when a net failed (anything but a normal end or an interruption) or the queue
// stopped on a fault.
Notification patrolNotification(const PatrolEnd& end);

// How long the service has to take a notification.
inline constexpr std::chrono::milliseconds kNotifyLimit{5000};

// Hands the notification to the service: empty when it took it, else why not. Without a
// session bus named in the environment (DBUS_SESSION_BUS_ADDRESS, or the socket
// $XDG_RUNTIME_DIR/bus) nothing is tried, so that no bus is ever started for it.
std::string notify(const Notification& notification);

}  // namespace peliron::launch

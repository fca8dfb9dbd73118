// The entry of the notification's sender, the module that speaks D-Bus through Qt: the one
// place of the command line that loads Qt, and only at a patrol's end where a bus runs.
#pragma once

#include <cstddef>

namespace peliron::launch {

inline constexpr char kNotifyModule[] = "peliron-notify.so";
inline constexpr char kNotifyEntry[] = "peliron_notify_send";

// Hands summary and body (UTF-8) to org.freedesktop.Notifications on the session bus, waiting
// at most `limitMs` for its answer: 0 when it took them, else nonzero with the reason in `why`.
using NotifySend = int (*)(const char* summary, const char* body, int critical, int limitMs,
                           char* why, std::size_t whyCapacity);

}  // namespace peliron::launch

extern "C" __attribute__((visibility("default"))) int peliron_notify_send(const char* summary,
                                                                          const char* body,
                                                                          int critical, int limitMs,
                                                                          char* why,
                                                                          std::size_t whyCapacity);

/*
 * Turns the results of a patrol into a Japanese notification and hands it to the desktop. The text
 * is built from the patrol's end alone, without touching the bus. Sending then goes step by step:
 * a named session bus, the sender module, its entry function, the call itself. The first step that
 * fails ends it and its reason is returned; an empty string means success.
 */
#include "launch/notify.h"

#include <sys/stat.h>

#include <cstdlib>

#include "launch/module.h"
#include "launch/notifymodule.h"
#include "launch/ondemand.h"
#include "settings/codepage.h"

namespace peliron::launch {

namespace {

// An interrupted net is listed in the body but does not make the notification critical.
bool failure(Outcome o) {
    return o != Outcome::Normal && o != Outcome::Interrupted;
}

// libdbus would otherwise start a bus of its own (autolaunch) where none runs.
bool sessionBusNamed() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat st {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

Notification patrolNotification(const PatrolEnd& end) {
    Notification n;
    std::size_t counts[std::size(kOutcomes)] = {};
    for (const NetResult& r : end.results) ++counts[static_cast<std::size_t>(r.outcome)];
    // The min keeps this unsigned subtraction from wrapping if there are more results than nets; 5
    // nets with 3 results leave 2.
    const std::size_t notReached = end.nets - std::min(end.nets, end.results.size());
    const std::string total = std::to_string(end.nets) + " 件";
    n.summary = end.interrupted ? "巡回を中止しました: " : "巡回が終わりました: ";
    if (counts[static_cast<std::size_t>(Outcome::Normal)] == end.nets) {
        n.summary += total + "すべて正常に終了";
    } else {
        // The parts follow the order of kOutcomes, not of the queue. With 5 nets, 3 normal, 1
        // timed out and 1 not reached, the summary ends "5 件中 1 件は時間切れ、1 件は未巡回".
        std::string parts;
        for (const OutcomeWords& w : kOutcomes) {
            const std::size_t k = counts[static_cast<std::size_t>(w.outcome)];
            if (w.outcome == Outcome::Normal || k == 0) continue;
            parts +=
                (parts.empty() ? "" : "、") + std::to_string(k) + " 件は" + std::string(w.japanese);
        }
        if (notReached > 0)
            parts += (parts.empty() ? "" : "、") + std::to_string(notReached) + " 件は未巡回";
        n.summary += total + "中 " + parts;
    }
    for (const NetResult& r : end.results) {
        if (r.outcome == Outcome::Normal) continue;
        // Net names are held in CP932, while the notification is UTF-8.
        n.body += settings::cp932ToUtf8Lossy(r.net) + ": " +
                  std::string(wordsOf(r.outcome).japanese) + "\n";
        n.critical = n.critical || failure(r.outcome);
    }
    n.critical = n.critical || end.faulted;
    if (!end.log.empty()) n.body += "詳しくは " + end.log;
    return n;
}

std::string notify(const Notification& notification) {
    if (!sessionBusNamed()) return "no session bus";
    // Qt's D-Bus module is loaded for this alone, so that the commands load Qt only to say
    // that a patrol has ended, and only where a bus runs.
    std::string why;
    void* module = loadModule(kNotifyModule, why);
    if (module == nullptr) return "cannot load the notification's sender: " + why;
    NotifySend send = nullptr;
    if (!functionOf(module, kNotifyEntry, send, why))
        return "cannot load the notification's sender: " + why;
    // Zeroed, so that an empty first byte after a failed call means that no reason was given.
    char said[512] = {};
    if (send(notification.summary.c_str(), notification.body.c_str(), notification.critical ? 1 : 0,
             static_cast<int>(kNotifyLimit.count()), said, sizeof said) != 0)
        return said[0] != '\0' ? std::string(said) : std::string("the service did not answer");
    return {};
}

}  // namespace peliron::launch

#include "launch/notify.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#include <cstdlib>
#include <optional>

#include "settings/codepage.h"

namespace peliron::launch {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kAppName[] = "PELIRON";
constexpr char kIcon[] = "peliron";  // the icon that the package installs
constexpr unsigned char kUrgencyNormal = 1, kUrgencyCritical = 2;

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
    const std::size_t notReached = end.nets - std::min(end.nets, end.results.size());
    const std::string total = std::to_string(end.nets) + " 件";
    n.summary = end.interrupted ? "巡回を中止しました: " : "巡回が終わりました: ";
    if (counts[static_cast<std::size_t>(Outcome::Normal)] == end.nets) {
        n.summary += total + "すべて正常に終了";
    } else {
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
    // Qt's D-Bus wants an application object; the command line has none of its own.
    static int argc = 1;
    static char name[] = "peliron";
    static char* argv[] = {name, nullptr};
    std::optional<QCoreApplication> app;
    if (QCoreApplication::instance() == nullptr) app.emplace(argc, argv);
    const QString connection = QStringLiteral("peliron-notification");
    std::string why;
    {
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection);
        if (!bus.isConnected()) {
            why = "the session bus does not answer: " + bus.lastError().message().toStdString();
        } else {
            QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                               QStringLiteral("Notify"));
            QVariantMap hints;
            hints.insert(
                QStringLiteral("urgency"),
                QVariant::fromValue(notification.critical ? kUrgencyCritical : kUrgencyNormal));
            call << QString::fromLatin1(kAppName) << 0u << QString::fromLatin1(kIcon)
                 << QString::fromStdString(notification.summary)
                 << QString::fromStdString(notification.body) << QStringList() << hints << -1;
            const QDBusMessage reply =
                bus.call(call, QDBus::Block, static_cast<int>(kNotifyLimit.count()));
            if (reply.type() != QDBusMessage::ReplyMessage)
                why = reply.errorName().toStdString() + ": " + reply.errorMessage().toStdString();
        }
    }
    QDBusConnection::disconnectFromBus(connection);
    return why;
}

}  // namespace peliron::launch

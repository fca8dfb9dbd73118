// The notification's sender: a module of its own, so that Qt loads only where it is used.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#include <cstring>
#include <optional>
#include <string>

#include "launch/notifymodule.h"

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kAppName[] = "PELIRON";
constexpr char kIcon[] = "peliron";  // the icon that the package installs
constexpr unsigned char kUrgencyNormal = 1, kUrgencyCritical = 2;

// Returns an empty string when the service replied, else the reason. The time limit covers only
// the wait for the reply to Notify.
std::string send(const char* summary, const char* body, bool critical, int limitMs) {
    // Qt's D-Bus wants an application object; the command line has none of its own.
    static int argc = 1;
    // Static and writable because QCoreApplication keeps references to argc and argv for as long
    // as it lives.
    static char name[] = "peliron";
    static char* argv[] = {name, nullptr};
    std::optional<QCoreApplication> app;
    if (QCoreApplication::instance() == nullptr) app.emplace(argc, argv);
    // A connection name of its own keeps this apart from Qt's shared session connection, so
    // closing it below disturbs no other user.
    const QString connection = QStringLiteral("peliron-notification");
    std::string why;
    {
        // This handle must go out of scope before disconnectFromBus, since a connection closes
        // only when no QDBusConnection object refers to it.
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection);
        if (!bus.isConnected()) {
            why = "the session bus does not answer: " + bus.lastError().message().toStdString();
        } else {
            QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                               QStringLiteral("Notify"));
            QVariantMap hints;
            // The urgency hint must travel as a D-Bus byte, hence the unsigned char constants; an
            // int would be sent as another type.
            hints.insert(QStringLiteral("urgency"),
                         QVariant::fromValue(critical ? kUrgencyCritical : kUrgencyNormal));
            // Order and types must match Notify's signature: 0u replaces no earlier notification,
            // the empty list offers no actions, and -1 leaves the display time to the service.
            call << QString::fromLatin1(kAppName) << 0u << QString::fromLatin1(kIcon)
                 << QString::fromUtf8(summary) << QString::fromUtf8(body) << QStringList() << hints
                 << -1;
            const QDBusMessage reply = bus.call(call, QDBus::Block, limitMs);
            // A timeout also arrives here, as an error message. The ": " keeps the reason from
            // ever being empty, which would read as success.
            if (reply.type() != QDBusMessage::ReplyMessage)
                why = reply.errorName().toStdString() + ": " + reply.errorMessage().toStdString();
        }
    }
    QDBusConnection::disconnectFromBus(connection);
    return why;
}

}  // namespace

extern "C" int peliron_notify_send(const char* summary, const char* body, int critical, int limitMs,
                                   char* why, std::size_t whyCapacity) {
    const std::string said = send(summary, body, critical != 0, limitMs);
    if (said.empty()) return 0;
    // A longer reason is cut to fit: a capacity of 512 takes 511 bytes and the closing zero.
    if (whyCapacity > 0) {
        const std::size_t n = std::min(said.size(), whyCapacity - 1);
        std::memcpy(why, said.data(), n);
        why[n] = '\0';
    }
    return 1;
}

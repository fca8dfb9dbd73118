// A stand-in for the desktop's notification service, for a private session bus
// (dbus-run-session): it owns org.freedesktop.Notifications, notes each Notify call as one
// line in the file RECORD, and runs the command it is given, ending with its exit status.
//
//   notification_service RECORD PROGRAM [ARGUMENT...]
//
// A line: the application name, the icon, the summary, the body (line ends as "\n"), the
// urgency hint (or "none") and the expiry, apart by tabs.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QVariantMap>
#include <cstdio>

namespace {

constexpr char kName[] = "org.freedesktop.Notifications";

class Service : public QDBusVirtualObject {
  public:
    explicit Service(QString record) : record_(std::move(record)) {}

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.Notifications\">"
            "<method name=\"Notify\"><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"u\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"as\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/>"
            "<arg type=\"i\" direction=\"in\"/><arg type=\"u\" direction=\"out\"/></method>"
            "</interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String(kName) ||
            message.member() != QLatin1String("Notify"))
            return false;
        const QList<QVariant> a = message.arguments();
        if (a.size() != 8 || message.signature() != QLatin1String("susssasa{sv}i")) {
            connection.send(message.createErrorReply(
                QDBusError::InvalidArgs,
                "Notify takes (susssasa{sv}i), not " + message.signature()));
            return true;
        }
        const QVariantMap hints = qdbus_cast<QVariantMap>(a[6]);
        QString urgency = QStringLiteral("none");
        if (hints.contains(QStringLiteral("urgency"))) {
            QVariant v = hints.value(QStringLiteral("urgency"));
            if (v.canConvert<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
            // The hint is a byte ("y"); anything else is a client's fault and shows as such.
            urgency = v.metaType().id() == QMetaType::UChar ? QString::number(v.toUInt())
                                                            : QStringLiteral("not a byte");
        }
        QString body = a[4].toString();
        body.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        const QString line = QStringList{a[0].toString(), a[2].toString(),
                                         a[3].toString(), body,
                                         urgency,         QString::number(a[7].toInt())}
                                 .join(QLatin1Char('\t')) +
                             QLatin1Char('\n');
        QFile f(record_);
        if (f.open(QIODevice::Append)) f.write(line.toUtf8());
        connection.send(message.createReply(QVariant::fromValue(++id_)));
        return true;
    }

  private:
    QString record_;
    uint id_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fputs("usage: notification_service RECORD PROGRAM [ARGUMENT...]\n", stderr);
        return 64;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    Service service(QString::fromLocal8Bit(argv[1]));
    if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &service) ||
        !bus.registerService(QLatin1String(kName))) {
        std::fprintf(stderr, "notification_service: cannot own %s\n", kName);
        return 125;
    }
    QStringList arguments;
    for (int i = 3; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    QProcess command;
    command.setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(&command, &QProcess::finished, &app, [&](int code, QProcess::ExitStatus how) {
        app.exit(how == QProcess::NormalExit ? code : 125);
    });
    QObject::connect(&command, &QProcess::errorOccurred, &app, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) app.exit(126);
    });
    command.start(QString::fromLocal8Bit(argv[2]), arguments);
    return app.exec();
}

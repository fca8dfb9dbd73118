/*
 * Lets the first process with a key listen on a local socket, while a later one with that key asks
 * it to raise itself and gets Raised. defaultKey derives the key from user, display and settings
 * file; claim probes for a server before becoming one; answer serves the probes. Replies come from
 * socket signals, so the first instance must run its event loop.
 */
#include "singleinstance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>

namespace peliron::kit {

namespace {
constexpr char kRaise[] = "raise\n";
constexpr char kShown[] = "shown\n";
constexpr int kWaitMs = 3000;
}  // namespace

// Climbs to the nearest existing ancestor, resolves its links and appends the missing rest: if /a
// links to /b, /a/x gives /b/x before x exists.
QString realPath(const QString& file) {
    QString rest;
    QFileInfo at(QDir::cleanPath(QDir::current().absoluteFilePath(file)));
    for (;;) {
        // The rest already starts with a slash, so a root ancestor is dropped to avoid a double
        // one.
        if (const QString real = at.canonicalFilePath(); !real.isEmpty())
            return real == QStringLiteral("/") && !rest.isEmpty() ? rest : real + rest;
        const QString parent = at.path();
        if (parent == at.filePath()) return at.filePath() + rest;
        rest = QStringLiteral("/") + at.fileName() + rest;
        at = QFileInfo(parent);
    }
}

namespace {

QString fileKey(const QString& settingsFile) {
    const QByteArray hash =
        QCryptographicHash::hash(realPath(settingsFile).toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(hash.toHex().left(16));
}

}  // namespace

SingleInstance::SingleInstance(QString key, QObject* parent)
    : QObject(parent), key_(std::move(key)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultKey(const QString& settingsFile) {
    QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (display.isEmpty()) display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty()) display = QGuiApplication::platformName();
    QString safe;
    // The key also names the lock file, so a slash must not survive; ":0" becomes "_0".
    for (QChar c : display) safe += (c.isLetterOrNumber() || c == '.' || c == '_') ? c : QChar('_');
    return QStringLiteral("peliron-%1-%2-%3").arg(::getuid()).arg(safe, fileKey(settingsFile));
}

SingleInstance::Outcome SingleInstance::claim() {
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QDir(dir).exists()) dir = QDir::tempPath();
    // Held until return, the lock keeps two simultaneous starts from both finding no server and
    // removing each other's socket.
    QLockFile lock(dir + QStringLiteral("/") + key_ + QStringLiteral(".lock"));
    lock.setStaleLockTime(10000);
    lock.tryLock(kWaitMs);  // a lock that cannot be had still lets the socket decide

    QLocalSocket probe;
    probe.connectToServer(key_);
    if (probe.waitForConnected(kWaitMs / 3)) {
        probe.write(kRaise);
        probe.flush();
        probe.waitForBytesWritten(kWaitMs);
        // Wait for the first instance to show itself, so that the raise is done when we end.
        probe.waitForReadyRead(kWaitMs);
        probe.disconnectFromServer();
        return Outcome::Raised;
    }

    // No live server: a socket left by a crashed instance is removed.
    QLocalServer::removeServer(key_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->listen(key_);
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::answer);
    return Outcome::First;
}

void SingleInstance::answer() {
    while (QLocalSocket* s = server_->nextPendingConnection()) {
        // Otherwise finished sockets would pile up until the server goes.
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QLocalSocket::readyRead, s, [this, s] {
            // A partial line stays buffered until more data arrives.
            if (!s->canReadLine()) return;
            if (s->readLine() == kRaise) {
                if (onRaise) onRaise();
                s->write(kShown);
                s->flush();
            }
        });
    }
}

}  // namespace peliron::kit

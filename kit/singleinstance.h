// One instance per user, display and settings file. The first start listens on a local socket
// whose name holds the user id, the display and the file; a second start asks it to show
// itself and ends.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

namespace peliron::kit {

// The real path of a file, links resolved, or of the folder nearest to it that exists followed
// by the rest, for a file not made yet.
QString realPath(const QString& file);

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    enum class Outcome {
        First,   // this process runs the program
        Raised,  // another instance runs and was asked to show itself
    };

    explicit SingleInstance(QString key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Decides under a lock file, so that two starts at once cannot both be first.
    Outcome claim();
    // Called in the first instance when a later start asks it to show itself.
    std::function<void()> onRaise;

    const QString& key() const { return key_; }
    // "peliron-<uid>-<display>-<file>", the file as a short hash of its real path, so that
    // two names of one file meet and the name stays within a socket path's length.
    static QString defaultKey(const QString& settingsFile);

  private:
    void answer();

    QString key_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace peliron::kit

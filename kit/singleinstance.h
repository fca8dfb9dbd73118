// One instance per user and display. The first start listens on a local socket whose name
// holds the user id and the display; a second start asks it to show itself and ends.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

namespace peliron::kit {

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    enum class Outcome {
        First,   // this process runs the program
        Raised,  // another instance runs and was asked to show itself
    };

    explicit SingleInstance(QString key = defaultKey(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Decides under a lock file, so that two starts at once cannot both be first.
    Outcome claim();
    // Called in the first instance when a later start asks it to show itself.
    std::function<void()> onRaise;

    const QString& key() const { return key_; }
    // "peliron-<uid>-<display>".
    static QString defaultKey();

  private:
    void answer();

    QString key_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace peliron::kit

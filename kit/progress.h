// A piece of work that takes a while (Wine making a prefix) run beside the window: a small box
// with a moving bar says what is being done, so that the wait is not taken for a hang, and the
// window stays drawn. The box cannot be closed; it goes when the work is done.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace peliron::kit {

// Runs `work` on a thread of its own while the box shows `text` under `caption`, owned by
// `owner`; returns once the work is done. The work must not touch widgets.
void runWithProgress(QWidget* owner, const QString& caption, const QString& text,
                     const std::function<void()>& work);

}  // namespace peliron::kit

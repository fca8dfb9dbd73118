// Message boxes and the warning sound of the program, with seams so that tests can answer them.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace peliron::kit {

enum class MessageIcon { Information, Warning, Error };

struct Message {
    QString caption;
    QString text;
    MessageIcon icon = MessageIcon::Error;
};

// Shows a modal message box over the owner. A path in the text is never broken across lines.
// Ctrl+C copies the text as given.
void messageBox(QWidget* owner, const Message& message);

// The text as the box lays it out: each path joined so that no line breaks inside it.
QString keepPathsWhole(const QString& text);

// Replaces the message box for tests; an empty function restores it.
using MessageHandler = std::function<void(const Message&)>;
void setMessageHandler(MessageHandler handler);

// The warning sound, as MessageBeep gives it when a control refuses input.
void beep();
// Replaces the sound for tests; an empty function restores it.
void setBeepHandler(std::function<void()> handler);

}  // namespace peliron::kit

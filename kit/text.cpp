/*
 * Converts between Qt's UTF-16 strings and code page 932 bytes, with UTF-8 as the step between.
 */
#include "text.h"

#include "settings/codepage.h"

namespace peliron::kit {

QString fromCp932(std::string_view bytes) {
    std::string utf8 = settings::cp932ToUtf8Lossy(bytes);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString fromUtf8(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::optional<std::string> toCp932(const QString& text) {
    QString t = text;
    // Code page 932 has no U+FFFD, so one undecodable byte shown by fromCp932 would otherwise make
    // the whole text unconvertible.
    t.replace(QChar(0xFFFD), QChar('?'));
    QByteArray utf8 = t.toUtf8();
    return settings::utf8ToCp932(
        std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

int cp932Length(const QString& text) {
    auto bytes = toCp932(text);
    return bytes ? static_cast<int>(bytes->size()) : -1;
}

}  // namespace peliron::kit

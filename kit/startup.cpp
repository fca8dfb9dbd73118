/*
 * Prepares the process around Qt's start: it can supply a runtime directory, load Qt's Japanese
 * texts and turn a fatal start-up message into one line. While a guard lives, its handler holds
 * back every message in globals shared under one mutex. A fatal message ends the process with a
 * line built from the held ones, while the destructor restores the earlier handler and replays
 * them. The runtime directory must be set before Qt starts, whereas the translations need an
 * existing application.
 */
#include "startup.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace peliron::kit {

namespace {

struct Held {
    QtMsgType type;
    std::string category;
    QString text;
};

// One guard at a time; the handler has no other way to reach it.
std::mutex g_guardMutex;
// Only the pointer is kept, so the string given to the guard must outlive it.
const char* g_program = nullptr;
std::vector<Held> g_held;

bool isPlatformCategory(const char* category) {
    return category && std::strncmp(category, "qt.qpa", 6) == 0;
}

void guardHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::lock_guard lock(g_guardMutex);
    if (type == QtFatalMsg) {
        std::vector<std::string> reasons;
        for (const Held& h : g_held)
            if (isPlatformCategory(h.category.c_str())) reasons.push_back(h.text.toStdString());
        const std::string line = WindowSystemGuard::noDisplayLine(g_program, reasons);
        // Written directly because _exit runs no destructors and flushes no streams; held messages
        // that the line does not quote are lost.
        [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
        ::_exit(2);
    }
    // The category is copied, since the context's pointer need not outlive the call.
    g_held.push_back({type, context.category ? context.category : "", text});
}

}  // namespace

WindowSystemGuard::WindowSystemGuard(const char* program) {
    std::lock_guard lock(g_guardMutex);
    g_program = program;
    g_held.clear();
    previous_ = qInstallMessageHandler(guardHandler);
}

WindowSystemGuard::~WindowSystemGuard() {
    std::vector<Held> held;
    {
        std::lock_guard lock(g_guardMutex);
        qInstallMessageHandler(previous_);
        held.swap(g_held);
    }
    // Replayed after the lock is released and the earlier handler is back, so that the messages
    // reach that handler and are not held again.
    for (const Held& h : held) {
        const QMessageLogContext context(nullptr, 0, nullptr, h.category.c_str());
        qt_message_output(h.type, context, h.text);
    }
}

std::string WindowSystemGuard::noDisplayLine(const char* program,
                                             const std::vector<std::string>& reasons) {
    const char* display = std::getenv("DISPLAY");
    std::string why;
    for (const std::string& r : reasons) {
        // "could not connect to display :7" says the most; the plug-in lines follow from it.
        if (r.find("display") != std::string::npos) {
            why = r;
            break;
        }
    }
    if (why.empty() && !reasons.empty()) why = reasons.front();
    // An unset or empty DISPLAY overrides whatever reason was picked above.
    if (!display || !*display) why = "DISPLAY is not set";
    std::string line = std::string(program ? program : "peliron") +
                       ": the window needs a display, and none can be opened";
    if (!why.empty()) line += " (" + why + ")";
    line += "; run it in a desktop session, or on a virtual one: xvfb-run -a " +
            std::string(program ? program : "peliron") + "\n";
    return line;
}

void prepareRuntimeDirectory() {
    if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set && *set) return;
    const passwd* pw = ::getpwuid(::getuid());
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = (tmp && *tmp) ? tmp : "/tmp";
    // With TMPDIR unset and no password entry for user 1000, this gives /tmp/runtime-1000.
    dir += "/runtime-" + (pw ? std::string(pw->pw_name) : std::to_string(::getuid()));
    ::mkdir(dir.c_str(), 0700);
    struct stat st {};
    // Only a directory of our own that no one else can enter will do.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return;
    // A directory found with mode 0755 is narrowed to 0700; if that fails, the variable stays
    // unset.
    if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return;
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
}

bool installJapaneseTranslations(QCoreApplication& app) {
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    QLocale::setDefault(japanese);
    auto* qt = new QTranslator(&app);
    if (!qt->load(japanese, QStringLiteral("qtbase"), QStringLiteral("_"),
                  QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // The default locale stays Japanese even on this path.
        delete qt;
        return false;
    }
    QCoreApplication::installTranslator(qt);
    return true;
}

}  // namespace peliron::kit

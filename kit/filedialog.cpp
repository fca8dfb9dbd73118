#include "filedialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QStringList>

namespace peliron::kit {

namespace {

OpenFileHandler& handler() {
    static OpenFileHandler h;
    return h;
}

// Qt takes a filter's wildcards from the parentheses at its end, separated by blanks; the
// description is shown alone.
QString qtFilter(const FileFilter& f) {
    return f.description + QStringLiteral(" (") +
           f.pattern.split(QChar(';'), Qt::SkipEmptyParts).join(QChar(' ')) + QChar(')');
}

// The type column of the file list: Qt's own names are English whatever the translations.
class JapaneseTypes : public QFileIconProvider {
  public:
    QString type(const QFileInfo& info) const override {
        if (info.isRoot()) return QStringLiteral("ドライブ");
        if (info.isDir()) return QStringLiteral("フォルダー");
        const QString suffix = info.suffix();
        if (suffix.isEmpty()) return QStringLiteral("ファイル");
        return suffix.toUpper() + QStringLiteral(" ファイル");
    }
};

JapaneseTypes& japaneseTypes() {
    static JapaneseTypes provider;
    return provider;
}

}  // namespace

void centreOver(QWidget& dialog, const QWidget* owner) {
    if (!owner) return;
    const QWidget* top = owner->window();
    if (!top || !top->isVisible()) return;
    dialog.adjustSize();
    const QSize size = dialog.frameGeometry().size().expandedTo(dialog.size());
    dialog.move(top->frameGeometry().center() - QPoint(size.width() / 2, size.height() / 2));
}

void setOpenFileHandler(OpenFileHandler h) {
    handler() = std::move(h);
}

void setUpOpenFileDialog(QFileDialog& dialog, const OpenFileRequest& request) {
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setWindowTitle(request.title);
    dialog.setIconProvider(&japaneseTypes());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // Program files are named in capitals on the systems they come from: the wildcards
    // match names in any case.
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    QStringList filters;
    for (const FileFilter& f : request.filters) filters << qtFilter(f);
    dialog.setNameFilters(filters);
    if (request.filterIndex >= 1 && request.filterIndex <= filters.size())
        dialog.selectNameFilter(filters[request.filterIndex - 1]);
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.directory.isEmpty()) dialog.setDirectory(request.directory);
    dialog.selectFile(request.fileName);
    // Over the dialog that asked for it, not wherever the window system puts a new window.
    centreOver(dialog, request.owner);
}

OpenFileResult openFileResult(const QFileDialog& dialog, const OpenFileRequest& request,
                              bool accepted) {
    OpenFileResult r;
    const QStringList files = dialog.selectedFiles();
    if (!accepted || files.isEmpty()) return r;
    r.accepted = true;
    r.path = files.front();
    // With the details hidden, some Qt versions answer with the description alone.
    const QString selected = dialog.selectedNameFilter();
    for (std::size_t i = 0; i < request.filters.size() && r.filterIndex == 0; ++i) {
        const FileFilter& f = request.filters[i];
        if (selected == qtFilter(f) || selected == f.description.simplified())
            r.filterIndex = static_cast<int>(i) + 1;
    }
    return r;
}

OpenFileResult getOpenFileName(const OpenFileRequest& request) {
    if (handler()) return handler()(request);
    QFileDialog dialog(request.owner);
    setUpOpenFileDialog(dialog, request);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    return openFileResult(dialog, request, accepted);
}

}  // namespace peliron::kit

// The file-open dialog of the program, with a seam so that tests can answer it.
#pragma once

#include <QString>
#include <functional>
#include <vector>

class QFileDialog;
class QWidget;

namespace peliron::kit {

struct FileFilter {
    QString description;  // shown in the dialog's list of file types
    QString pattern;      // wildcards, several separated by ';'; matched without regard to case
};

struct OpenFileRequest {
    QWidget* owner = nullptr;
    QString title;
    std::vector<FileFilter> filters;
    int filterIndex = 1;    // the filter selected at the start, counted from 1
    QString fileName;       // the name in the name field at the start
    QString defaultSuffix;  // added to a name typed without one
    QString directory;      // the folder shown at the start; empty: the current one
    // Only an existing file in an existing directory is accepted.
    bool fileMustExist = true;
};

struct OpenFileResult {
    bool accepted = false;
    QString path;         // the chosen file's full path
    int filterIndex = 0;  // the filter selected when the user confirmed, counted from 1
};

// Shows the file-open dialog (Qt's own, not the platform's) modally over the owner.
OpenFileResult getOpenFileName(const OpenFileRequest& request);

// Prepares a dialog from a request, and reads a finished one; getOpenFileName runs these
// around exec().
void setUpOpenFileDialog(QFileDialog& dialog, const OpenFileRequest& request);
OpenFileResult openFileResult(const QFileDialog& dialog, const OpenFileRequest& request,
                              bool accepted);

// Places a dialog centred on the window of its owner.
void centreOver(QWidget& dialog, const QWidget* owner);

// Replaces the dialog for tests; an empty function restores it.
using OpenFileHandler = std::function<OpenFileResult(const OpenFileRequest&)>;
void setOpenFileHandler(OpenFileHandler handler);

}  // namespace peliron::kit

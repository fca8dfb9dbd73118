// The basic settings dialog: the program files of 秀Term and of the text editor, the prompt
// recognition and message display values, and the two default memo texts, all in the
// program section. OK writes all six (a list the user left as filled keeps the stored
// value), Cancel nothing; "参照" picks a program file.
#pragma once

#include <array>
#include <string>

#include "kit/controls.h"
#include "kit/dialog.h"
#include "kit/filedialog.h"
#include "settings/store.h"

namespace peliron::dialogs {

class TPelironEnvDlg : public kit::Dialog {
  public:
    TPelironEnvDlg(kit::Window* parent, int templateNumber, settings::Store& store);
    std::string className() const override { return "TPelironEnvDlg"; }

    // The request that "参照" hands to the file-open dialog: always the same, starting with
    // the 秀Term filter and an empty name.
    static kit::OpenFileRequest browseRequest(QWidget* owner);

  protected:
    // Shows the six values of the program section.
    void setupWindow() override;

  private:
    void save();
    void browse();

    settings::Store& store_;
    std::array<kit::Edit*, 2> programs_;    // 513 秀Term, 514 editor
    std::array<kit::ComboBox*, 2> scales_;  // 515 prompt recognition, 516 message display
    std::array<kit::Edit*, 2> memos_;       // 517 standing memo, 518 closing words
};

}  // namespace peliron::dialogs

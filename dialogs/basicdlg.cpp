#include "dialogs/basicdlg.h"

#include <QDialog>
#include <cstdint>

#include "dialogs/savereport.h"
#include "kit/messagebox.h"
#include "kit/text.h"
#include "launch/programfield.h"
#include "resources/templates.h"
#include "settings/names.h"

namespace peliron::dialogs {

namespace key = settings::key;
using settings::kProgramSection;

namespace {

// Every text is read and taken out of its field with this capacity, so a stored text of up
// to 255 bytes is shown and saved whole even where typing stops sooner.
constexpr std::size_t kTextCapacity = 256;

struct Text {
    int item;
    int textLength;  // typing stops one byte short
    std::string_view key;
    std::string_view missing;
};
constexpr std::array<Text, 2> kPrograms{{
    {513, 256, key::HideTerm, "HIDETERM.EXE"},  // 秀Term(&H):
    {514, 256, key::Editor, "NOTEPAD.EXE"},     // エディタ(&E):
}};
constexpr std::array<Text, 2> kMemos{{
    {517, 71, key::DefMemo, ""},  // 定型メモ(&M):
    {518, 71, key::DefLast, ""},  // 最後の一言(&L):
}};
constexpr std::size_t kHideTerm = 0;
constexpr std::size_t kEditor = 1;

// The two lists hold eleven entries; the entry at position p stands for p × step, which is
// the stored value.
struct Scale {
    int item;
    std::string_view key;
    int step;
    int missing;
};
constexpr std::array<Scale, 2> kScales{{
    {515, key::Prompt, 50, 50},  // ﾌﾟﾛﾝﾌﾟﾄ認識(&P): 0, 50 … 500
    {516, key::MessOut, 1, 3},   // ﾒｯｾｰｼﾞ表示(&T): 0 … 10
}};
constexpr int kScaleEntries = 11;
constexpr int kScaleLength = 4;

// "参照": the file-open request.
constexpr int kBrowseItem = 519;
struct Filter {
    std::string_view description;
    std::string_view pattern;
};
constexpr std::array<Filter, 3> kProgramFilters{{
    {"秀Term(HIDETERM.EXE)", "HIDETERM.EXE"},
    {"ﾃｷｽﾄｴﾃﾞｨﾀ(*.EXE)", "*.EXE"},
    {"すべてのﾌｧｲﾙ(*.*)", "*.*"},
}};
// A file chosen under this filter is 秀Term's; under any other, the editor's.
constexpr int kTerminalFilter = 1;

}  // namespace

TPelironEnvDlg::TPelironEnvDlg(kit::Window* parent, int templateNumber, settings::Store& store)
    : kit::Dialog(parent, templateNumber), store_(store) {
    for (std::size_t i = 0; i < kPrograms.size(); ++i)
        programs_[i] = make<kit::Edit>(kPrograms[i].item, kPrograms[i].textLength);
    for (std::size_t i = 0; i < kScales.size(); ++i)
        scales_[i] = make<kit::ComboBox>(kScales[i].item, kScaleLength);
    for (std::size_t i = 0; i < kMemos.size(); ++i)
        memos_[i] = make<kit::Edit>(kMemos[i].item, kMemos[i].textLength);
    onCommand(resources::kIdOk, [this] { save(); });
    onCommand(kBrowseItem, [this] { browse(); });
}

void TPelironEnvDlg::setupWindow() {
    kit::Dialog::setupWindow();
    // One parse for every read of the fill, even right after a save.
    const settings::Snapshot file = store_.snapshot();
    for (std::size_t i = 0; i < kPrograms.size(); ++i)
        programs_[i]->setText(
            file.getString(kProgramSection, kPrograms[i].key, kPrograms[i].missing, kTextCapacity));
    for (int p = 0; p < kScaleEntries; ++p)
        for (std::size_t i = 0; i < kScales.size(); ++i)
            scales_[i]->addString(std::to_string(p * kScales[i].step));
    // The value is taken as an unsigned 16-bit number and rounded down to an entry; a value
    // past the last entry selects nothing.
    for (std::size_t i = 0; i < kScales.size(); ++i) {
        const auto stored = static_cast<std::uint16_t>(
            file.getInt(kProgramSection, kScales[i].key, kScales[i].missing));
        scales_[i]->setSelIndex(stored / kScales[i].step);
    }
    for (std::size_t i = 0; i < kMemos.size(); ++i)
        memos_[i]->setText(
            file.getString(kProgramSection, kMemos[i].key, kMemos[i].missing, kTextCapacity));
}

void TPelironEnvDlg::save() {
    settings::Transaction e = store_.transaction();
    for (std::size_t i = 0; i < kPrograms.size(); ++i)
        e.writeString(kProgramSection, kPrograms[i].key, programs_[i]->getText(kTextCapacity));
    for (std::size_t i = 0; i < kScales.size(); ++i) {
        // A list that shows no entry shows no value to write.
        const int p = scales_[i]->getSelIndex();
        const int shown = p < 0 ? kScales[i].missing : p * kScales[i].step;
        writeShown(e, p >= 0 && scales_[i]->modified(), kProgramSection, kScales[i].key,
                   std::to_string(shown));
    }
    for (std::size_t i = 0; i < kMemos.size(); ++i)
        e.writeString(kProgramSection, kMemos[i].key, memos_[i]->getText(kTextCapacity));
    if (!commitOrReport(*this, e.commit(), store_.path())) return;
    ok();
}

kit::OpenFileRequest TPelironEnvDlg::browseRequest(QWidget* owner) {
    kit::OpenFileRequest r;
    r.owner = owner;
    r.title = kit::fromUtf8("プログラムの参照");
    for (const Filter& f : kProgramFilters)
        r.filters.push_back({kit::fromUtf8(f.description), kit::fromUtf8(f.pattern)});
    r.filterIndex = kTerminalFilter;
    r.fileName.clear();
    r.defaultSuffix = QStringLiteral("EXE");
    r.fileMustExist = true;
    return r;
}

void TPelironEnvDlg::browse() {
    kit::OpenFileRequest request = browseRequest(dialogWidget());
    // In the folder of 秀Term as the field names it, else on the prefix's drive C:, rather
    // than wherever PELIRON was started.
    request.directory =
        kit::fromUtf8(launch::browseDirectory(programs_[kHideTerm]->getText(kTextCapacity)));
    const kit::OpenFileResult chosen = kit::getOpenFileName(request);
    if (!chosen.accepted) return;
    // The filter selected on confirming decides the field, not the file chosen.
    kit::Edit* field = programs_[chosen.filterIndex == kTerminalFilter ? kHideTerm : kEditor];
    const std::optional<std::string> path =
        kit::toCp932(kit::fromUtf8(launch::programFieldText(chosen.path.toStdString())));
    if (!path || path->size() >= kTextCapacity) {
        const QString why =
            !path ? QStringLiteral("シフトJISで表せない文字を含んでいる")
                  : QStringLiteral("%1バイトを超えている").arg(static_cast<int>(kTextCapacity - 1));
        kit::messageBox(dialogWidget(),
                        {kit::fromUtf8("プログラムの参照"),
                         QStringLiteral("このファイルのパスは%1ため、設定できません。\n%2")
                             .arg(why, chosen.path),
                         kit::MessageIcon::Warning});
        return;
    }
    field->setText(*path);
}

}  // namespace peliron::dialogs

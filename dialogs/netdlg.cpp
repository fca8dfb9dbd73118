#include "netdlg.h"

#include <QDialog>
#include <algorithm>
#include <cstdio>

#include "dialogs/patroldlg.h"
#include "dialogs/savereport.h"
#include "kit/application.h"
#include "kit/messagebox.h"
#include "resources/templates.h"
#include "settings/names.h"
#include "settings/netlist.h"
#include "settings/profile.h"

namespace peliron::dialogs {

namespace {

namespace key = settings::key;

constexpr int kNetNameItem = 769;
constexpr int kRegisterItem = 775;
constexpr int kDeleteItem = 776;
constexpr int kPatrolItem = 777;
constexpr int kPadItem = 778;

// A field of the net section: its item, its key, and its text length, which is also the
// capacity with which the key is read and the text is taken out of the field.
struct NetField {
    int item;
    std::string_view key;
    int textLength;
};

// In the order in which the fields are loaded and registered.
constexpr std::array<NetField, 5> kNetFields{{
    {770, key::NetHead, 5},
    {771, key::LoginID, 17},
    {772, key::Password, 9},
    {773, key::PrevMemo, 71},
    {774, key::PostMemo, 71},
}};

constexpr int kNetNameLength = static_cast<int>(settings::kNetNameCapacity);

}  // namespace

TPelironNetDlg::TPelironNetDlg(kit::Window* parent, int templateNumber, settings::Store& store,
                               DialogMaker makeDialog)
    : kit::Dialog(parent, templateNumber), store_(store), makeDialog_(std::move(makeDialog)) {
    static_assert(kNetFields.size() == kFieldCount);
    netName_ = make<kit::ComboBox>(kNetNameItem, kNetNameLength);
    for (std::size_t i = 0; i < kFieldCount; ++i)
        fields_[i] = make<kit::Edit>(kNetFields[i].item, kNetFields[i].textLength);

    onNotify(kNetNameItem, kit::kSelChange, [this] { loadFields(); });
    onCommand(kRegisterItem, [this] { registerNet(); });
    onCommand(kDeleteItem, [this] { deleteNet(); });
    onCommand(kPatrolItem, [this] { openChild(resources::kPatrolDialog); });
    onCommand(kPadItem, [this] { openChild(resources::kPadDialog); });
}

void TPelironNetDlg::setupWindow() {
    kit::Dialog::setupWindow();
    listNets(store_.snapshot());
    netName_->setSelIndex(0);
    loadFields();
}

void addNetNames(kit::ComboBox& list, const settings::Reader& file) {
    for (const settings::NetEntry& e : settings::readNetEntries(file)) {
        if (e.cut()) {
            const std::string line = "PELIRON: warning: " + settings::cutEntryWarning(e) + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
        }
        list.addString(e.listed());
    }
}

void TPelironNetDlg::listNets(const settings::Reader& file) {
    netName_->clearList();
    addNetNames(*netName_, file);
}

void TPelironNetDlg::loadFields() {
    if (netName_->getSelIndex() < 0) {
        // No net is chosen, so no net's section is read.
        for (kit::Edit* field : fields_) field->setText("");
        return;
    }
    const std::string net = netName_->getSelString(settings::kNetNameCapacity);
    // One parse for every read of the fill, even right after a save.
    const settings::Snapshot file = store_.snapshot();
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        const NetField& f = kNetFields[i];
        fields_[i]->setText(file.getString(net, f.key, "", static_cast<std::size_t>(f.textLength)));
    }
}

void TPelironNetDlg::registerNet() {
    const std::string net = typedName();
    if (net.empty()) return;
    if (const QString problem = netNameProblem(net); !problem.isEmpty()) {
        showWarning(QStringLiteral("このネット名は登録できません。\n") + problem);
        return;
    }

    // The list changes as the file holds it at the save, whatever the dialog showed: a net
    // that another program listed meanwhile stays.
    // The list, the initial values of a new net and the five fields: one commit. The step is
    // run again on the file as it stands if another writer replaced it before the commit.
    settings::Transaction tx = store_.transaction();
    const settings::Status listed = tx.change([&net](settings::Transaction& t) {
        if (settings::findNet(settings::readNetList(t), net) >= 0) return settings::Status();
        if (settings::Status s = settings::writeInitialValues(t, net); !s) return s;
        return settings::addNet(t, net);
    });
    if (listed.code() == settings::Code::NetListFull) {
        showWarning(QStringLiteral("ネット一覧がいっぱいです。\n登録できるネットは%1個までです。")
                        .arg(settings::kMaxNets));
        return;
    }
    for (std::size_t i = 0; i < kFieldCount; ++i)
        tx.writeString(net, kNetFields[i].key, fields_[i]->getText());
    if (!commitOrReport(*this, tx.commit(), store_.path())) return;

    // The list follows the file, with the registered net selected: the sign that it is
    // there now. The fields hold what was just saved.
    listNets(store_.snapshot());
    const int at = settings::findNet(listedNames(), net);
    if (netName_->setSelIndex(at) < 0) netName_->setText(net);
}

void TPelironNetDlg::deleteNet() {
    if (netName_->getSelIndex() < 0) return;
    const std::string net = netName_->getSelString(settings::kNetNameCapacity);
    // The entry goes from the list as the file holds it at the save.
    settings::Transaction tx = store_.transaction();
    tx.change([&net](settings::Transaction& t) {
        if (settings::Status s = settings::removeNet(t, net); !s) return s;
        return settings::deleteNetSection(t, net);
    });
    if (!commitOrReport(*this, tx.commit(), store_.path())) return;

    listNets(store_.snapshot());
    netName_->setSelIndex(0);
    loadFields();
}

void TPelironNetDlg::openChild(int number) {
    if (kit::Application* app = kit::Application::current())
        app->execDialog(makeDialog_(number, this, typedName()));
}

std::vector<std::string> TPelironNetDlg::listedNames() const {
    std::vector<std::string> names;
    const int count = netName_->getCount();
    names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        names.push_back(netName_->getString(i, settings::kNetNameCapacity));
    return names;
}

std::string TPelironNetDlg::typedName() const {
    return netName_->getText(settings::kNetNameCapacity);
}

void TPelironNetDlg::showWarning(const QString& text) const {
    QDialog* dlg = dialogWidget();
    kit::messageBox(dlg, {dlg ? dlg->windowTitle() : QString(), text, kit::MessageIcon::Warning});
}

}  // namespace peliron::dialogs

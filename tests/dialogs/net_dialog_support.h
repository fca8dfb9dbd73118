// What the tests of the two dialogs of one net (巡回設定 and PAD処理設定) share: the net's
// section as the store writes it, the file around it, and a fixture that opens the dialog.
#pragma once

#include <QCheckBox>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/dialog.h"
#include "settings/store.h"
#include "tests/support/support.h"

namespace peliron::dialogs::testing {

using Keys = std::vector<std::pair<std::string, std::string>>;

// Key lines as the store writes them.
inline std::string lines(const Keys& keys) {
    std::string s;
    for (const auto& [k, v] : keys) s += k + "=" + v + "\r\n";
    return s;
}

// A section as the store writes it: the header and one line per key.
inline std::string section(const std::string& name, const Keys& keys) {
    return "[" + name + "]\r\n" + lines(keys);
}

// The sections around the net's own, which a save of the dialog leaves as they are.
inline const std::string kOtherSections =
    "[PELIRON]\r\nHideTerm=HIDETERM.EXE\r\n[Entry]\r\n1=Alpha\r\n[Alpha]\r\nLoginID=alice\r\n";

// Opens the dialog of template `kTemplate` for a net, over the fixture's store or another.
template <class Dialog, int kTemplate>
class NetDialogTest : public test::SettingsFixture {
  protected:
    std::unique_ptr<Dialog> open(std::string_view net, settings::Store* store = nullptr) {
        auto d = std::make_unique<Dialog>(nullptr, kTemplate, net, store ? *store : store_);
        EXPECT_TRUE(d->create());
        d->dialogWidget()->show();
        return d;
    }
    static QCheckBox* box(const kit::Dialog& d, int id) {
        return qobject_cast<QCheckBox*>(d.item(id));
    }
};

}  // namespace peliron::dialogs::testing

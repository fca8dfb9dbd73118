/*
 * Turns a template number into the dialog object that handles it. makeDialog picks the class, and
 * dialogMaker wraps makeDialog in a callback bound to one store. The net dialog is given such a
 * callback, so that it can open further dialogs on the same settings.
 */
#include "dialogfactory.h"

#include "dialogs/basicdlg.h"
#include "dialogs/connectdlg.h"
#include "dialogs/netdlg.h"
#include "dialogs/paddlg.h"
#include "dialogs/patroldlg.h"
#include "resources/templates.h"

namespace peliron::app {

std::unique_ptr<kit::Dialog> makeDialog(int number, kit::Window* parent, settings::Store& store,
                                        std::string_view netName) {
    switch (number) {
        case resources::kConnectDialog:
            return std::make_unique<dialogs::TPelironAccDlg>(parent, number, store);
        case resources::kBasicDialog:
            return std::make_unique<dialogs::TPelironEnvDlg>(parent, number, store);
        case resources::kNetDialog:
            return std::make_unique<dialogs::TPelironNetDlg>(parent, number, store,
                                                             dialogMaker(store));
        case resources::kPatrolDialog:
            return std::make_unique<dialogs::TPelironNewsDlg>(parent, number, netName, store);
        case resources::kPadDialog:
            return std::make_unique<dialogs::TPelironPadDlg>(parent, number, netName, store);
        case resources::kAboutDialog:
            return std::make_unique<kit::Dialog>(parent, number);
        default:
            // A number without a case gives null, so a caller passes one of the numbers above or
            // checks the result.
            return nullptr;
    }
}

dialogs::DialogMaker dialogMaker(settings::Store& store) {
    // The store is captured by reference and must outlive every copy of the callback.
    return [&store](int number, kit::Window* parent, std::string_view netName) {
        return makeDialog(number, parent, store, netName);
    };
}

}  // namespace peliron::app

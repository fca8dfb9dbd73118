#include "dialogfactory.h"

#include "resources/templates.h"

namespace peliron::app {

std::unique_ptr<kit::Dialog> makeDialog(int number, kit::Window* parent, settings::Store&, std::string_view) {
    switch (number) {
        case resources::kAboutDialog:
            return std::make_unique<kit::Dialog>(parent, number);
        default:
            if (resources::findDialog(number)) return std::make_unique<kit::Dialog>(parent, number);
            return nullptr;
    }
}

}  // namespace peliron::app

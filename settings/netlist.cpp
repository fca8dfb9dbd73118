#include "netlist.h"

#include "names.h"

namespace peliron::settings {

std::vector<std::string> readNetList(const Reader& r) {
    std::vector<std::string> names;
    for (int i = 1; i <= kNetListReadLimit; ++i) {
        std::string name = r.getString(kEntrySection, std::to_string(i), "", kNetNameCapacity);
        if (name.empty()) break;
        names.push_back(std::move(name));
    }
    return names;
}

std::vector<std::string> readNetList(const Store& store) {
    return readNetList(store.snapshot());
}

Status rewriteNetList(Transaction& e, const std::vector<std::string>& names) {
    if (names.size() > static_cast<std::size_t>(kMaxNets)) {
        return e.refuse({Code::NetListFull,
                         "the net list holds at most " + std::to_string(kMaxNets) + " nets"});
    }
    if (Status s = e.removeSection(kEntrySection); !s) return s;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (Status s = e.writeString(kEntrySection, std::to_string(i + 1), names[i]); !s) return s;
    return Status::ok();
}

Status writeInitialValues(Transaction& e, std::string_view net) {
    for (const auto& [key, value] : kInitialNetValues)
        if (Status s = e.writeString(net, key, value); !s) return s;
    return Status::ok();
}

Status deleteNetSection(Transaction& e, std::string_view net) {
    return e.removeSection(net);
}

int findNet(const std::vector<std::string>& names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (namesMatch(names[i], name)) return static_cast<int>(i);
    return -1;
}

}  // namespace peliron::settings

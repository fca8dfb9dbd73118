#include "pages.h"

#include "resources/templates.h"

namespace peliron::help {

namespace {
constexpr Page kPages[] = {
    {kit::kHelpContents, "index.html"},
    {resources::kConnectDialog, "connect.html"},
    {resources::kBasicDialog, "basic.html"},
    {resources::kNetDialog, "net.html"},
    {resources::kPatrolDialog, "patrol.html"},
    {resources::kPadDialog, "pad.html"},
    {resources::kAboutDialog, "about.html"},
    // The patrol window is no template's; its menu command names its page.
    {resources::kCmdPatrol, "patrolwin.html"},
};
}  // namespace

std::span<const Page> pages() {
    return kPages;
}

std::string_view pageFor(int topic) {
    for (const Page& p : kPages)
        if (p.topic == topic) return p.file;
    return kPages[0].file;
}

}  // namespace peliron::help

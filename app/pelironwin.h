// The main window: a bar of one caption and one menu line whose left, top and width persist
// in the settings file.
#pragma once

#include <string>
#include <string_view>

#include "kit/window.h"

namespace peliron::settings {
class Store;
}

namespace peliron::app {

class TPelironWin : public kit::Window {
  public:
    TPelironWin(kit::Window* parent, std::string_view title, settings::Store& store);
    ~TPelironWin() override;

    std::string className() const override { return "TPelironWin"; }
    // One caption, one menu line and the frames, from the current metrics.
    int fixedHeight() const;
    // The width of a full-screen window's client area, the default width.
    static int fullScreenWidth();

  protected:
    void setupWindow() override;
    void evSize(int kind) override;

  private:
    void saveGeometry();
    settings::Store& store_;
};

}  // namespace peliron::app

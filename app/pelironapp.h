// The application object, named "PELIRON".
#pragma once

#include "kit/application.h"

namespace peliron::settings {
class Store;
}

namespace peliron::app {

inline constexpr char kAppName[] = "PELIRON";

class TPelironApp : public kit::Application {
  public:
    explicit TPelironApp(settings::Store& store);
    settings::Store& store() const { return store_; }

  protected:
    void initMainWindow() override;
    void cannotCreateMainWindow() override;
    void cannotCreateDialog(const kit::Dialog& dialog) override;

  private:
    settings::Store& store_;
};

}  // namespace peliron::app

// Windows of the kit: creation attributes that follow the real placement, and commands
// delivered to handlers by number through a response table.
#pragma once

#include <QMargins>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class QMenuBar;

namespace peliron::kit {

// Window style bits, as a window's creation attributes carry them in the templates.
namespace ws {
inline constexpr std::uint32_t MaximizeBox = 0x00010000;
inline constexpr std::uint32_t MinimizeBox = 0x00020000;
inline constexpr std::uint32_t ThickFrame = 0x00040000;
inline constexpr std::uint32_t SysMenu = 0x00080000;
inline constexpr std::uint32_t Caption = 0x00C00000;
inline constexpr std::uint32_t Visible = 0x10000000;
inline constexpr std::uint32_t OverlappedWindow =
    Caption | SysMenu | ThickFrame | MinimizeBox | MaximizeBox;
}  // namespace ws

// Show commands.
inline constexpr int kShowNormal = 1;
inline constexpr int kShowMinimized = 2;
inline constexpr int kShowMaximized = 3;
inline constexpr int kShow = 5;

// Size kinds of a size notification.
inline constexpr int kSizeRestored = 0;
inline constexpr int kSizeMinimized = 1;
inline constexpr int kSizeMaximized = 2;

struct Attr {
    std::uint32_t style = 0;
    int x = 0, y = 0, w = 0, h = 0;  // outer rectangle, frame included
    int menu = 0;                    // menu template number, 0 for none
};

// Where an outer rectangle goes so that its caption can be reached: unchanged when some
// screen shows the rectangle's whole height over a good part of its width, else moved onto
// the nearest screen, as far as it fits. Screens and rectangle in screen pixels.
QPoint ontoScreens(const QRect& outer, const std::vector<QRect>& screens);

class Window {
  public:
    Window(Window* parent, std::string_view title);
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    Window* parent() const { return parent_; }
    const std::string& title() const { return title_; }
    virtual std::string className() const { return "TWindow"; }

    // Makes the window from its attributes; false when it cannot be made.
    virtual bool create();
    void show(int showCommand);
    QWidget* handle() const { return widget_; }
    QMenuBar* menuBar() const { return menuBar_; }

    // Placements and metrics are in screen pixels, as the settings file keeps them; Qt's
    // coordinates are divided by the scale factor.
    // Places the outer rectangle, as the system's MoveWindow does.
    void moveWindow(int x, int y, int w, int h);
    // Lets the window system keep the outer height at h.
    void holdHeight(int h);
    // Frame and caption that the window manager adds around the client area.
    QSize frameExtra() const;
    // Height of one line of the menu bar, whatever the width.
    int menuLineHeight() const;
    int toLogical(int screenPixels) const;
    int toScreen(int logical) const;

    Attr attr;

    // Response table: a command number and its handler.
    void onCommand(int id, std::function<void()> handler) { commands_[id] = std::move(handler); }
    // Delivers a command; a number without a handler gets the default processing.
    void dispatchCommand(int id);
    // Asks the window to close, as the exit command does.
    void closeWindow();

  protected:
    void setHandle(QWidget* w) { widget_ = w; }
    // After the kit has made the window.
    virtual void setupWindow() {}
    // After the kit's own size processing.
    virtual void evSize(int /*kind*/) {}
    virtual void defaultCommand(int id);

  private:
    friend class FrameWidget;
    void kitPlaced(bool resized);
    // Just framed: brings the window onto a screen and, where Qt cannot, places it in the
    // server's pixels.
    enum class Framing { ByQt, Exact, Asked };
    Framing placeFramed();
    int sizeKind() const;
    double scale() const;
    QMargins frameMargins() const;
    bool frameKnown() const;
    int follow(int stored, int logical) const;
    void applyHeldHeight();

    Window* parent_;
    std::string title_;
    QPointer<QWidget> widget_;
    QMenuBar* menuBar_ = nullptr;
    QMargins extra_;
    int heldHeight_ = 0;    // outer height that the window system keeps, 0 for none
    bool placing_ = false;  // Qt is showing the window: its events are not the placement yet
    static constexpr int kExactTries = 4;
    int exactTries_ = 0;  // requests left for the attributes' placement in the server's pixels
    std::map<int, std::function<void()>> commands_;
};

}  // namespace peliron::kit

// The real peliron on a real X server with a window manager, driven from the keyboard and the
// mouse: the bar's placement over several runs, the menu and the focus after dialogs, the
// dialogs' mnemonics, Enter and Esc, and a net registered and connected without the mouse.
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>

#include "desktop_support.h"

namespace peliron::desktop {
namespace {

constexpr char kMain[] = "PELIRON";
constexpr char kConnect[] = "ネット接続";
constexpr char kBasic[] = "基本設定";
constexpr char kNet[] = "LUMNETネット設定";
constexpr char kPatrol[] = "巡回設定";
constexpr char kPad[] = "PAD処理設定";
constexpr char kAbout[] = "バージョン情報";
constexpr char kEnvironment[] = "環境の確認";
constexpr char kPatrolWindow[] = "巡回";

class OnDesktop : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(d_.ready()) << "Xvfb with openbox did not start"; }
    void TearDown() override {
        if (HasFailure()) std::cerr << d_.describe() << "\nsettings file:\n" << d_.ini() << "\n";
    }

    // Opens a dialog from the menu with its two mnemonics and waits until it is active.
    std::string openDialog(const std::string& popup, const std::string& item,
                           const std::string& title) {
        if (!d_.openMenu(popup)) return {};
        d_.key({item});
        return d_.waitActiveTitled(title);
    }
    bool backTo(const std::string& title) { return !d_.waitActiveTitled(title).empty(); }

    Desktop d_;
};

// ---- the bar's placement

struct Placement {
    int x, y, w;
};

// The placement that the settings file holds.
std::optional<Placement> stored(const std::string& ini) {
    const auto x = storedInt(ini, "PosX"), y = storedInt(ini, "PosY"), w = storedInt(ini, "Width");
    if (!x || !y || !w) return std::nullopt;
    return Placement{*x, *y, *w};
}

enum class Change { CornerLeft, Caption, BottomEdge, Nothing, ResizeRequest };

TEST_F(OnDesktop, TheBarKeepsItsPlacementOverRunsWithMovesAndResizes) {
    // Each run starts where the last one ended, changes one thing, and saves the outer frame.
    const Change runs[] = {Change::CornerLeft,    Change::Caption, Change::BottomEdge,
                           Change::CornerLeft,    Change::Nothing, Change::CornerLeft,
                           Change::ResizeRequest, Change::Caption};
    std::optional<Rect> expected;
    int fixed = 0;
    int n = 0;
    for (Change change : runs) {
        SCOPED_TRACE("run " + std::to_string(++n));
        const std::string before = d_.ini();
        ASSERT_TRUE(d_.startPeliron());
        const std::string w = d_.mainWindow();
        // Framed and sized: the outer rectangle is the stored one, the first run's a full-width
        // bar at the top left.
        const Rect want = expected.value_or(Rect{0, 0, 1280, 0});
        auto start = d_.waitOuter(w, [&](const Rect& r) {
            return r.x == want.x && r.y == want.y && r.w == want.w && (fixed == 0 || r.h == fixed);
        });
        ASSERT_TRUE(start) << "no frame";
        ASSERT_EQ(start->x, want.x);
        ASSERT_EQ(start->y, want.y);
        ASSERT_EQ(start->w, want.w);
        if (fixed == 0) fixed = start->h;
        ASSERT_EQ(start->h, fixed);
        Rect goal = *start;
        switch (change) {
            case Change::CornerLeft:
                // The bottom-right corner dragged 300 pixels to the left: only the width changes.
                goal.w -= 300;
                ASSERT_TRUE(d_.drag(start->x + start->w - 3, start->y + start->h - 2,
                                    start->x + start->w - 303, start->y + start->h - 2));
                break;
            case Change::Caption:
                goal.x += 70;
                goal.y += 130;
                ASSERT_TRUE(d_.drag(start->x + 60, start->y + 8, start->x + 130, start->y + 138));
                break;
            case Change::BottomEdge:
                // Dragged down, the bottom edge springs back: nothing changes.
                ASSERT_TRUE(d_.drag(start->x + start->w / 2, start->y + start->h - 2,
                                    start->x + start->w / 2, start->y + start->h + 200));
                break;
            case Change::ResizeRequest:
                // A program (a tiling helper, xdotool) asks for a size right after the start.
                goal.w = 700 + (start->w - d_.client(w)->w);
                ASSERT_TRUE(d_.x({"xdotool", "windowsize", w, "700", "23"}));
                break;
            case Change::Nothing:
                break;
        }
        const auto moved = d_.waitOuter(
            w, [&](const Rect& r) { return r.w == goal.w && r.x == goal.x && r.y == goal.y; });
        ASSERT_TRUE(d_.release());
        const auto after = d_.waitOuter(w, [&](const Rect& r) { return r == goal; });
        ASSERT_TRUE(after);
        EXPECT_EQ(*after, goal) << "while dragged: " << moved.value_or(Rect{});
        // Exiting from the menu saves the outer rectangle of the last normal placement.
        ASSERT_EQ(d_.exitByMenu(), 0);
        const auto saved = stored(d_.ini());
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->x, goal.x);
        EXPECT_EQ(saved->y, goal.y);
        EXPECT_EQ(saved->w, goal.w);
        if (change == Change::Nothing) {
            EXPECT_EQ(d_.ini(), before) << "an unmoved bar saves what it read";
        }
        expected = goal;
    }
}

// Xvfb's screen.
constexpr int kScreenW = 1280, kScreenH = 1024;
// A shown place at the screen's bottom edge, whatever the bar's height.
constexpr int kAtBottom = -1;

struct ScaleCase {
    const char* what;
    const char* scale;
    std::optional<Placement> stored;  // nullopt: a first start, no settings file
    Placement shown;                  // the outer frame's place and width on the screen
};

void PrintTo(const ScaleCase& c, std::ostream* os) {
    *os << c.what << " at scale " << c.scale;
}

class PlacementAtScale : public OnDesktop, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(PlacementAtScale, IsExactInScreenPixelsAndOnAScreen) {
    const ScaleCase& c = GetParam();
    if (c.stored) {
        d_.writeIni("[PELIRON]\r\nPosX=" + std::to_string(c.stored->x) +
                    "\r\nPosY=" + std::to_string(c.stored->y) +
                    "\r\nWidth=" + std::to_string(c.stored->w) + "\r\n");
    }
    const std::string before = d_.ini();
    ASSERT_TRUE(d_.startPeliron({{"QT_SCALE_FACTOR", c.scale}}));
    const double scale = std::stod(c.scale);
    const auto wanted = [&](const Rect& o) {
        const int y = c.shown.y == kAtBottom ? kScreenH - o.h : c.shown.y;
        // The width within one of Qt's pixels: Qt sizes the client in its own.
        return o.x == c.shown.x && o.y == y && std::abs(o.w - c.shown.w) < std::ceil(scale);
    };
    const auto r = d_.waitOuter(d_.mainWindow(), wanted);
    ASSERT_TRUE(r && wanted(*r)) << "shown at " << r.value_or(Rect{});
    ASSERT_EQ(d_.exitByMenu(), 0);
    const auto saved = stored(d_.ini());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->x, r->x);
    EXPECT_EQ(saved->y, r->y);
    EXPECT_EQ(saved->w, c.shown.w);
    if (c.stored && wanted(Rect{c.stored->x, c.stored->y, c.stored->w, r->h})) {
        EXPECT_EQ(d_.ini(), before) << "an unmoved bar saves what it read";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlacementAtScale,
    ::testing::Values(
        ScaleCase{"even values", "2", Placement{10, 20, 762}, Placement{10, 20, 762}},
        // Odd values have no logical pixel of their own at scale 2, nor most at 1.5.
        ScaleCase{"odd values", "2", Placement{11, 21, 763}, Placement{11, 21, 763}},
        ScaleCase{"odd values", "1.5", Placement{281, 281, 763}, Placement{281, 281, 763}},
        ScaleCase{"a first start", "2", std::nullopt, Placement{0, 0, kScreenW}},
        ScaleCase{"a first start", "1.5", std::nullopt, Placement{0, 0, kScreenW}},
        // Stored on a larger desktop: onto the screen, as far as it needs.
        ScaleCase{"off the screen", "1", Placement{3000, 2000, 762},
                  Placement{kScreenW - 762, kAtBottom, 762}},
        ScaleCase{"off the screen", "2", Placement{3001, 2001, 763},
                  Placement{kScreenW - 763, kAtBottom, 763}},
        ScaleCase{"above the screen", "1", Placement{100, -300, 762}, Placement{100, 0, 762}}));

class HelpAtScale : public OnDesktop, public ::testing::WithParamInterface<const char*> {};

TEST_P(HelpAtScale, TheHelpWindowFitsTheScreenItOpensOn) {
    ASSERT_TRUE(d_.startPeliron({{"QT_SCALE_FACTOR", GetParam()}}));
    ASSERT_TRUE(backTo(kMain));
    d_.key({"F1"});
    const std::string help = d_.window("PELIRON ヘルプ");
    ASSERT_FALSE(help.empty()) << "no help window";
    const auto inside = [](const Rect& o) {
        return o.x >= 0 && o.y >= 0 && o.x + o.w <= kScreenW && o.y + o.h <= kScreenH;
    };
    // Framed: the whole window, frame and all, on the screen.
    const auto r = d_.waitOuter(help, [&](const Rect& o) { return inside(o) && o.h > 200; });
    EXPECT_TRUE(r && inside(*r)) << "the help window is " << r.value_or(Rect{});
    d_.key({"Escape"});
    ASSERT_TRUE(backTo(kMain));
    ASSERT_EQ(d_.exitByMenu(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, HelpAtScale, ::testing::Values("1", "1.5", "2"));

TEST_F(OnDesktop, ACleanStartAndEndPrintNothing) {
    ASSERT_TRUE(d_.startPeliron());
    ASSERT_TRUE(d_.openMenu("alt+h"));
    d_.key({"v"});
    ASSERT_FALSE(d_.waitActiveTitled(kAbout).empty());
    d_.key({"Escape"});
    ASSERT_TRUE(backTo(kMain));
    ASSERT_EQ(d_.exitByMenu(), 0);
    EXPECT_EQ(d_.pelironErrors(), "") << "without XDG_RUNTIME_DIR, too";
}

// 巡回 from the keyboard: 開始 (Alt+S) starts the checked nets, 中止 (Alt+T) ends the running
// terminal, and Esc closes the window once the patrol has ended.
TEST_F(OnDesktop, ThePatrolWindowStartsAndStopsAPatrolFromTheKeyboard) {
    const std::string term = d_.dir() + "/term", hung = d_.dir() + "/hung";
    settings::testing::writeFile(term, "#!/bin/sh\necho $$ > " + hung + ".part && mv " + hung +
                                           ".part " + hung + "\nexec sleep 300\n");
    std::filesystem::permissions(term, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(d_.dir() + "/home/.wine");
    d_.writeIni("[PELIRON]\r\nHideTerm=" + term + "\r\n[Entry]\r\n1=hang\r\n2=other\r\n");
    settings::testing::writeFile(d_.dir() + "/home/.wine/system.reg", "WINE REGISTRY Version 2\n");
    ASSERT_TRUE(d_.startPeliron());
    ASSERT_FALSE(openDialog("alt+f", "p", kPatrolWindow).empty());
    d_.key({"alt+s"});
    ASSERT_TRUE(waitUntil([&] { return !readFile(hung).empty(); })) << "開始 started nothing";
    const int pid = std::atoi(readFile(hung).c_str());
    d_.key({"alt+t"});
    EXPECT_TRUE(waitUntil([&] { return ::kill(pid, 0) != 0; })) << "中止 left 秀Term running";
    if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
    // Esc closes it once the patrol has ended; while it runs, the window stays.
    ASSERT_TRUE(waitUntil([&] {
        d_.key({"Escape"});
        return d_.activeTitle() == kMain;
    }));
    ASSERT_EQ(d_.exitByMenu(), 0);
}

// 巡回 without the mouse: the list by its letter, ↓ by its letter moves the chosen net, the time
// and the days by their letters, 予約を保存 writes the timer's drop-in in this HOME.
TEST_F(OnDesktop, ThePatrolWindowsOrderAndScheduleChangeFromTheKeyboard) {
    d_.writeIni("[PELIRON]\r\n[Entry]\r\n1=alpha\r\n2=beta\r\n3=gamma\r\n");
    ASSERT_TRUE(d_.startPeliron());
    ASSERT_FALSE(openDialog("alt+f", "p", kPatrolWindow).empty());
    d_.key({"alt+n", "Down", "alt+d"});
    EXPECT_TRUE(waitUntil([&] { return d_.ini().find("2=gamma\r\n3=beta") != std::string::npos; }))
        << d_.ini();
    d_.key({"alt+m", "ctrl+a"});
    d_.type("04:15");
    // 曜日 moves to Monday; Space unticks it.
    d_.key({"alt+y", "space", "alt+w"});
    const std::string dropIn =
        d_.dir() + "/home/.config/systemd/user/peliron-patrol.timer.d/peliron-schedule.conf";
    EXPECT_TRUE(waitUntil([&] {
        return readFile(dropIn).find(
                   "OnCalendar=\nOnCalendar=Tue,Wed,Thu,Fri,Sat,Sun *-*-* "
                   "04:15:00\n") != std::string::npos;
    })) << readFile(dropIn);
    d_.key({"Escape"});
    EXPECT_TRUE(backTo(kMain));
    ASSERT_EQ(d_.exitByMenu(), 0);
}

TEST_F(OnDesktop, TheEnvironmentCheckOpensFromTheHelpMenuAndEscapeClosesIt) {
    ASSERT_TRUE(d_.startPeliron());
    ASSERT_FALSE(openDialog("alt+h", "e", kEnvironment).empty());
    d_.key({"Escape"});
    ASSERT_TRUE(backTo(kMain));
    ASSERT_EQ(d_.exitByMenu(), 0);
}

// ---- the menu and the focus after dialogs

struct DialogDoor {
    const char* popup;
    const char* item;
    const char* title;
};

const DialogDoor kTopDialogs[] = {
    {"alt+f", "a", kConnect}, {"alt+s", "s", kBasic}, {"alt+s", "n", kNet}, {"alt+h", "v", kAbout}};

TEST_F(OnDesktop, TheGrayedPopupStaysGrayedAfterEveryDialog) {
    ASSERT_TRUE(d_.startPeliron());
    for (const DialogDoor& door : kTopDialogs) {
        SCOPED_TRACE(door.title);
        ASSERT_FALSE(openDialog(door.popup, door.item, door.title).empty());
        d_.key({"Escape"});
        ASSERT_TRUE(backTo(kMain));
        // Alt+A would open 予約: it must not show within a while in which ﾌｧｲﾙ opens at once.
        const std::size_t alone = d_.windowsOfPeliron().size();
        d_.key({"alt+a"});
        EXPECT_FALSE(waitUntil([&] { return d_.windowsOfPeliron().size() > alone; }, 3s))
            << "予約 opened";
        d_.key({"Escape"});
        ASSERT_TRUE(waitUntil([&] { return d_.windowsOfPeliron().size() == alone; }));
        ASSERT_TRUE(d_.openMenu("alt+f")) << "ﾌｧｲﾙ opens, so the keys arrive";
        d_.key({"Escape"});
        ASSERT_TRUE(waitUntil([&] { return d_.windowsOfPeliron().size() == alone; }));
    }
    ASSERT_EQ(d_.exitByMenu(), 0);
}

TEST_F(OnDesktop, TheFocusReturnsToTheButtonThatOpenedAChildDialog) {
    ASSERT_TRUE(d_.startPeliron());
    ASSERT_FALSE(openDialog("alt+s", "n", kNet).empty());
    d_.type("NET1");
    // From the name field: ID head, ID, password, two memos, 閉じる, 登録, 削除, 巡回設定.
    for (int i = 0; i < 9; ++i) d_.key({"Tab"});
    d_.key({"space"});
    ASSERT_FALSE(d_.waitActiveTitled(kPatrol).empty());
    d_.key({"Return"});
    ASSERT_TRUE(backTo(kNet));
    // The focus is on 巡回設定 again: Tab reaches PAD処理.
    d_.key({"Tab", "space"});
    ASSERT_FALSE(d_.waitActiveTitled(kPad).empty()) << "Tab after 巡回設定 did not reach PAD処理";
    d_.key({"Escape"});
    ASSERT_TRUE(backTo(kNet));
    // And on PAD処理 after its dialog: Shift+Tab goes back to 巡回設定.
    d_.key({"shift+Tab", "space"});
    ASSERT_FALSE(d_.waitActiveTitled(kPatrol).empty());
    d_.key({"Escape"});
    ASSERT_TRUE(backTo(kNet));
    d_.key({"Escape"});
    ASSERT_TRUE(backTo(kMain));
    ASSERT_EQ(d_.exitByMenu(), 0);
}

// ---- every dialog by its mnemonics, closed with Enter and with Esc

TEST_F(OnDesktop, EachDialogOpensByItsMnemonicsAndClosesWithEscAndEnter) {
    ASSERT_TRUE(d_.startPeliron());
    for (const DialogDoor& door : kTopDialogs) {
        SCOPED_TRACE(door.title);
        const std::string before = d_.ini();
        const std::string id = openDialog(door.popup, door.item, door.title);
        ASSERT_FALSE(id.empty());
        d_.key({"Escape"});
        ASSERT_TRUE(d_.waitGone(id));
        ASSERT_TRUE(backTo(kMain));
        EXPECT_EQ(d_.ini(), before) << "Esc writes nothing";
    }
    // Enter presses the default button: 了解 in the settings and the about box.
    for (const DialogDoor& door : {kTopDialogs[1], kTopDialogs[3]}) {
        SCOPED_TRACE(door.title);
        const std::string id = openDialog(door.popup, door.item, door.title);
        ASSERT_FALSE(id.empty());
        d_.key({"Return"});
        ASSERT_TRUE(d_.waitGone(id));
        ASSERT_TRUE(backTo(kMain));
    }
    EXPECT_TRUE(waitUntil([&] { return d_.ini().find("HideTerm=") != std::string::npos; }))
        << "了解 of the basic settings saved them";
    // The net dialog's two children, by Tab and Space, closed with Enter and with Esc.
    ASSERT_FALSE(openDialog("alt+s", "n", kNet).empty());
    d_.type("NET2");
    for (int i = 0; i < 9; ++i) d_.key({"Tab"});
    for (const char* child : {kPatrol, kPad}) {
        for (const char* close : {"Escape", "Return"}) {
            SCOPED_TRACE(std::string(child) + " " + close);
            d_.key({"space"});
            const std::string id = d_.waitActiveTitled(child);
            ASSERT_FALSE(id.empty());
            d_.key({close});
            ASSERT_TRUE(d_.waitGone(id));
            ASSERT_TRUE(backTo(kNet));
        }
        d_.key({"Tab"});
    }
    d_.key({"Escape"});
    ASSERT_TRUE(backTo(kMain));
    ASSERT_EQ(d_.exitByMenu(), 0);
}

// ---- a net registered and connected without the mouse

TEST_F(OnDesktop, ANetIsRegisteredAndConnectedFromTheKeyboardAlone) {
    const std::string record = d_.dir() + "/hideterm.record";
    d_.writeIni(std::string("[PELIRON]\r\nHideTerm=") + PELIRON_RECORDER + "\r\n");
    ASSERT_TRUE(d_.startPeliron({{"RECORD_FILE", record}}));

    ASSERT_FALSE(openDialog("alt+s", "n", kNet).empty());
    d_.type("KEYNET");
    d_.key({"Tab"});
    d_.type("KN");
    d_.key({"Tab"});
    d_.type("user7");
    d_.key({"Tab"});
    d_.type("secret");
    d_.key({"Return"});  // Enter in any field registers
    EXPECT_TRUE(waitUntil([&] { return d_.ini().find("1=KEYNET\r\n") != std::string::npos; }))
        << "not registered";
    d_.key({"Escape"});
    ASSERT_TRUE(backTo(kMain));
    const std::string registered = d_.ini();
    EXPECT_NE(registered.find("[KEYNET]\r\n"), std::string::npos);
    EXPECT_NE(registered.find("LoginID=user7\r\n"), std::string::npos);
    EXPECT_NE(registered.find("Password=secret\r\n"), std::string::npos);

    const std::string id = openDialog("alt+f", "a", kConnect);
    ASSERT_FALSE(id.empty());
    d_.key({"Return"});  // 実行, the default button
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(record); }))
        << "秀Term was not started";
    const std::string seen = readFile(record);
    const std::string args = seen.substr(seen.find("argv\n") + 5);
    EXPECT_NE(args.find(std::string("KEYNET") + '\0'), std::string::npos) << args;
    EXPECT_NE(d_.ini().find("AccNet=KEYNET\r\n"), std::string::npos);
    // The program ends by itself when told to after the start, else from its menu.
    if (d_.ini().find("PLRExit=1\r\n") != std::string::npos) {
        EXPECT_EQ(d_.peliron().wait(), 0);
    } else {
        ASSERT_TRUE(backTo(kMain));
        ASSERT_EQ(d_.exitByMenu(), 0);
    }
}

// Runs `peliron-ini ARGS` on the desktop's settings file to its end; its exit code.
int iniTool(const Desktop& d, const std::vector<std::string>& args) {
    Process p;
    std::vector<std::string> argv{PELIRON_INI_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!p.start(argv, d.env())) return -1;
    return p.wait().value_or(-1);
}

TEST_F(OnDesktop, NetsRegisteredBesideAnotherWriterAllStandWithTheWritersKeys) {
    d_.writeIni(std::string("[PELIRON]\r\nHideTerm=") + PELIRON_RECORDER + "\r\n");
    ASSERT_TRUE(d_.startPeliron());
    ASSERT_FALSE(openDialog("alt+s", "n", kNet).empty());
    // With the dialog open, a script adds a net of its own to the list.
    ASSERT_EQ(iniTool(d_, {"set", "Entry", "1", "SCRIPTNET"}), 0);

    // Other writers set keys of their own all the while.
    constexpr int kWriters = 3;
    std::atomic<bool> stop{false};
    std::atomic<bool> writerFailed{false};
    std::array<std::atomic<int>, kWriters> lastSet{};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; !stop; ++i) {
                if (iniTool(d_, {"set", "TEST", "W" + std::to_string(w), std::to_string(i)}) != 0)
                    writerFailed = true;
                lastSet[static_cast<std::size_t>(w)] = i;
            }
        });
    std::vector<std::string> nets;
    for (int i = 1; i <= 16; ++i) nets.push_back("DNET" + std::to_string(i));
    for (const std::string& net : nets) {
        d_.key({"ctrl+a"});
        d_.type(net);
        d_.key({"Return"});  // 登録
        EXPECT_TRUE(waitUntil([&] {
            return d_.ini().find("[" + net + "]\r\n") != std::string::npos;
        })) << net
            << " not registered";
    }
    stop = true;
    for (std::thread& t : writers) t.join();
    EXPECT_FALSE(writerFailed) << "a write of the other writer failed";
    d_.key({"Escape"});
    ASSERT_TRUE(backTo(kMain));

    const std::string ini = d_.ini();
    for (int w = 0; w < kWriters; ++w)
        EXPECT_NE(ini.find("W" + std::to_string(w) + "=" +
                           std::to_string(lastSet[static_cast<std::size_t>(w)].load()) + "\r\n"),
                  std::string::npos)
            << "writer " << w << "'s last value is gone";
    EXPECT_NE(ini.find("=SCRIPTNET\r\n"), std::string::npos) << "the script's net left the list";
    for (const std::string& net : nets) {
        EXPECT_NE(ini.find("[" + net + "]\r\n"), std::string::npos) << net << ": no section";
        EXPECT_NE(ini.find("=" + net + "\r\n"), std::string::npos) << net << ": not listed";
    }
    ASSERT_EQ(d_.exitByMenu(), 0);
}

}  // namespace
}  // namespace peliron::desktop

// The notification at the end of a patrol, on a private session bus whose notification
// service is our stand-in; and the same patrols without a bus, which end alike.
#include <gtest/gtest.h>

#include "tests/cli/standins.h"

namespace peliron::test {
namespace {

struct Shown {
    std::string app, icon, summary, body, urgency, expiry;
};

class Notifications : public Patrols {
  protected:
    std::vector<Shown> shown() const {
        std::vector<Shown> out;
        // One call is one line even when its body has several, because the service writes a line
        // end in the body as a backslash and an n.
        for (const std::string& l : lines(readFile(box_.file("notified")))) {
            std::vector<std::string> f;
            std::size_t start = 0;
            for (std::size_t tab; (tab = l.find('\t', start)) != std::string::npos; start = tab + 1)
                f.push_back(l.substr(start, tab - start));
            f.push_back(l.substr(start));
            EXPECT_EQ(f.size(), 6u) << l;
            // A wrong field count has only been noted as a failure so far; resizing keeps f[0] to
            // f[5] valid whatever the line held.
            f.resize(6);
            out.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
        }
        return out;
    }

    // `peliron ARGS` on a private session bus (dbus-run-session) whose notification service is
    // the stand-in, or without any bus.
    int spawnPatrol(const Args& args, bool bus, bool service = true) {
        if (!bus) return box_.spawn(args);
        Args a{"--"};
        // With the service the command nests as dbus-run-session -- SERVICE RECORD peliron ARGS;
        // without it, peliron follows the "--" directly and nobody owns the notification name.
        if (service) a.insert(a.end(), {PELIRON_NOTIFICATION_SERVICE, box_.file("notified")});
        a.push_back(PELIRON_BIN_DIR "/peliron");
        a.insert(a.end(), args.begin(), args.end());
        return box_.spawnProgram(PELIRON_DBUS_RUN_SESSION, a, "run");
    }

    // The patrol of a spawned run: the parent of the keeper of the hanging terminal.
    int patrolOfHung() const {
        const int keeper = parentOf(hungPid());
        return keeper > 0 ? parentOf(keeper) : -1;
    }
    static int parentOf(int pid) {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) return -1;
        // The program name in parentheses may itself hold spaces or ")", hence the search for the
        // last one. In "42 (a b) S 7" it is at 7, the state at 9, the next space at 10, and the
        // parent, 7, starts at 11.
        return std::atoi(stat.c_str() + stat.find(' ', close + 2) + 1);
    }

    std::string log() const { return box_.state() + "/peliron/patrol.log"; }
};

TEST_F(Notifications, EachPatrolEndsWithOneSummaryWhatEverItsOutcome) {
    const struct Case {
        std::string name;
        std::vector<std::string> nets;
        Args options;
        bool removesSecond;  // the first net's terminal takes the second out of the list
        bool interrupt;      // SIGTERM once the first net hangs
        int exitCode;
        std::string summary, body, urgency;
    } cases[] = {
        {"all normal",
         {"ok1", "ok2"},
         {},
         false,
         false,
         0,
         "巡回が終わりました: 2 件すべて正常に終了",
         "",
         "1"},
        {"one timed out",
         {"hang", "ok1", "ok2"},
         {"--timeout", "0.02"},
         false,
         false,
         1,
         "巡回が終わりました: 3 件中 1 件は時間切れ",
         "hang: 時間切れ\\n",
         "2"},
        {"one not started",
         {"slow", "ok1"},
         {},
         true,
         false,
         1,
         "巡回が終わりました: 2 件中 1 件は開始できず",
         "ok1: 開始できず\\n",
         "2"},
        {"errors",
         {"fail", "crash", "ok1"},
         {},
         false,
         false,
         1,
         "巡回が終わりました: 3 件中 1 件はエラーで終了、1 件は異常終了",
         "fail: エラーで終了\\ncrash: 異常終了\\n",
         "2"},
        {"interrupted",
         {"hang", "ok1"},
         {},
         false,
         true,
         1,
         "巡回を中止しました: 2 件中 1 件は中断、1 件は未巡回",
         "hang: 中断\\n",
         "1"},
    };
    for (const Case& c : cases) {
        for (const bool bus : {true, false}) {
            SCOPED_TRACE(c.name + (bus ? " on a bus" : " without a bus"));
            // The service appends to its record, so a line left by the run before would break the
            // count of one notification below.
            for (const char* f : {"calls", "hung", "notified"})
                std::filesystem::remove(box_.file(f));
            std::filesystem::remove(log());
            std::string script = kTerminalScript;
            // The text put in for the script's first character rewrites the settings file with the
            // first net alone, so the second is gone when its turn comes.
            if (c.removesSecond)
                script.replace(0, 1,
                               "\nprintf '[PELIRON]\\r\\nHideTerm=" + terminal_ +
                                   "\\r\\n[Entry]\\r\\n1=" + c.nets[0] +
                                   "\\r\\n' > \"$WINEPREFIX/drive_c/windows/PELIRON.INI\"\n");
            box_.script("term", script);
            writeNets(c.nets);
            Args args{"patrol", "--all"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const int pid = spawnPatrol(args, bus);
            if (c.interrupt) {
                // Without a bus the spawned process is the patrol itself; hungPid() is then called
                // only so that the signal comes after the net hangs.
                const int patrol = bus ? patrolOfHung() : (hungPid(), pid);
                ASSERT_GT(patrol, 0);
                ASSERT_EQ(::kill(patrol, SIGTERM), 0);
            }
            const Result r = box_.finish(pid);
            // The same status is expected with and without a bus; on a bus the service hands on
            // the status of the patrol it ran.
            EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
            if (bus) {
                const std::vector<Shown> s = shown();
                ASSERT_EQ(s.size(), 1u) << r.err;
                EXPECT_EQ(s[0].app, "PELIRON");
                EXPECT_EQ(s[0].icon, "peliron");
                EXPECT_EQ(s[0].summary, c.summary);
                EXPECT_EQ(s[0].body, c.body + "詳しくは " + log());
                // Urgency 1 is normal and 2 critical: an interrupted patrol stays at 1 although it
                // exits with 1.
                EXPECT_EQ(s[0].urgency, c.urgency);
                EXPECT_EQ(s[0].expiry, "-1");
                EXPECT_EQ(r.err.find("notification"), std::string::npos) << r.err;
            } else {
                EXPECT_FALSE(fileExists(box_.file("notified")));
                // Only the log says so, after the summary.
                const std::vector<std::string> l = lines(readFile(log()));
                // With fewer than two lines, l.size() - 2 would wrap round to a huge index.
                ASSERT_GE(l.size(), 2u);
                EXPECT_NE(l[l.size() - 2].find("summary: "), std::string::npos) << l[l.size() - 2];
                EXPECT_NE(l.back().find("the notification was not shown: no session bus"),
                          std::string::npos)
                    << l.back();
            }
        }
    }
}

// A bus without the service: the patrol says so and ends as it would have.
TEST_F(Notifications, ABusWithoutTheServiceChangesNothingButTheLog) {
    writeNets({"ok1"});
    const Result r = box_.finish(spawnPatrol({"patrol", "ok1"}, true, false));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(calls(), (Args{"start ok1", "end ok1"}));
    // Only the start of the D-Bus error name is compared, so the test does not depend on which
    // error the bus gives.
    EXPECT_NE(r.err.find("the notification was not shown: org.freedesktop.DBus.Error."),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace peliron::test

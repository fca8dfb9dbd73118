// The window program with a large settings file, against the same program with a small one in
// the same run:
//   BM_StartPeak/shape   the real `peliron` started on the offscreen platform until its loop
//                        answers (its window is up): its peak resident size over that of a start
//                        with a file of a few bytes, per byte of a 16 MiB file of that shape
//   BM_AfterOkPeak/shape the same after a settings dialog opened and saved with 了解 (the
//                        program's application object in a process of its own)
//   BM_StartTime         the start with a 10 MB file against one with a 52 KB file
//   BM_OpenDialog/n      opening dialog n (33 basic, 34 net) on a 10 MB file against 52 KB,
//                        the first opening after the start and the later ones
//   window_bench [--benchmark_repetitions=5 ...]
// Run it with QT_QPA_PLATFORM=offscreen; the program's own display name is made up, so that
// no other window of the machine answers.
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "app/commands.h"
#include "app/pelironapp.h"
#include "bench_support.h"
#include "kit/application.h"
#include "kit/singleinstance.h"
#include "kit/window.h"
#include "resources/templates.h"
#include "settings/names.h"
#include "settings/place.h"

namespace peliron::bench {
namespace {

constexpr std::int64_t kTenMB = 10'000'000;
constexpr auto kStartLimit = std::chrono::seconds(60);
// What a dialog's 了解 needs beside the file: its keys are written into a new program section.
constexpr std::size_t kRoomForOk = 4096;
const std::string kTinyFile = "[PELIRON]\r\n";
// The worst shapes hold their keys in the section that the window and the basic dialog read.
const std::string kReadSection(st::kProgramSection);
// Tells the bench, started again as the child that saves a dialog, what to do.
constexpr char kAfterOkArg[] = "--after-ok-child";

// A home for the program: HOME, the Wine prefix with the settings file, the runtime and state
// folders, all in one scratch folder.
class Home {
  public:
    bool ok() const { return dir_.ok(); }
    const std::string& path() const { return dir_.path(); }
    std::string ini() const { return dir_.path() + "/wine/drive_c/windows/PELIRON.INI"; }
    // The settings file, settled (older than 2 s), as a file the user saved some time ago is.
    bool put(const std::string& bytes) const {
        std::error_code ec;
        std::filesystem::create_directories(dir_.path() + "/wine/drive_c/windows", ec);
        if (!writeFile(ini(), bytes)) return false;
        setAge(ini(), true);
        return true;
    }
    std::vector<std::string> env(const std::string& display) const {
        const std::string& h = dir_.path();
        return environmentWith(
            {"HOME=" + h, "WINEPREFIX=" + h + "/wine", "XDG_RUNTIME_DIR=" + h,
             "XDG_STATE_HOME=" + h + "/state", "XDG_CONFIG_HOME=" + h + "/config",
             "QT_QPA_PLATFORM=offscreen", "DISPLAY=" + display},
            {"WAYLAND_DISPLAY"});
    }

  private:
    TempDir dir_;
};

// The name the program listens on for that display and file.
QString instanceKey(const std::string& display, const std::string& ini) {
    const QByteArray was = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    qputenv("DISPLAY", QByteArray::fromStdString(display));
    qunsetenv("WAYLAND_DISPLAY");
    const QString key = kit::SingleInstance::defaultKey(QString::fromStdString(ini));
    if (was.isNull())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", was);
    if (!wayland.isNull()) qputenv("WAYLAND_DISPLAY", wayland);
    return key;
}

bool alive(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

struct Shown {
    double seconds = 0;  // from the start until the loop answered
    long peakKiB = -1;
    std::string error;
};

// Starts `peliron` in the home and waits, as a second start does, until its message loop
// answers the request to show itself: by then the window is up. Then takes its peak resident
// size and kills it, so that no placement save runs.
Shown startWindow(const Home& home) {
    static int serial = 0;
    const std::string display =
        ":peliron-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    const QString key = instanceKey(display, home.ini());
    const std::string log = home.path() + "/window.log";
    Shown out;
    const Clock::time_point t0 = Clock::now(), deadline = t0 + kStartLimit;
    const pid_t pid = spawn({PELIRON_EXE}, home.env(display), log);
    if (pid < 0) {
        out.error = "cannot start " PELIRON_EXE;
        return out;
    }
    QLocalSocket socket;
    bool connected = false;
    while (!connected && Clock::now() < deadline && alive(pid)) {
        socket.connectToServer(key);
        connected = socket.waitForConnected(1000);
        if (!connected) {
            const timespec pause{0, 200'000};
            ::nanosleep(&pause, nullptr);
        }
    }
    QByteArray answer;
    if (connected) {
        socket.write("raise\n");
        socket.waitForBytesWritten(5000);
        while (!answer.contains("shown\n") && Clock::now() < deadline && alive(pid))
            if (socket.waitForReadyRead(500)) answer += socket.readAll();
    }
    if (answer.contains("shown\n")) {
        out.seconds = seconds(Clock::now() - t0);
        out.peakKiB = statusKiB(pid, "VmHWM");
    } else {
        out.error = "the window did not come up: " + tailOf(log);
    }
    ::kill(pid, SIGKILL);
    waitExit(pid);
    // Killed, the program leaves the socket it listened on behind.
    QLocalServer::removeServer(key);
    return out;
}

// Bytes per file byte of the peak over the tiny file's.
double perFileByte(long peakKiB, long baseKiB, std::size_t bytes) {
    return static_cast<double>(peakKiB - baseKiB) * 1024 / static_cast<double>(bytes);
}

void BM_StartPeak(benchmark::State& state) {
    Home tiny, large;
    const std::string bytes =
        worstShape(static_cast<int>(state.range(0)), st::Store::kMaxFileBytes, kReadSection);
    if (!tiny.ok() || !large.ok() || !tiny.put(kTinyFile) || !large.put(bytes))
        return state.SkipWithError("cannot write the settings files");
    std::vector<double> perByte, peaks, bases;
    for (auto _ : state) {
        const Shown base = startWindow(tiny);
        const Shown peak = startWindow(large);
        if (!base.error.empty()) return state.SkipWithError(base.error.c_str());
        if (!peak.error.empty()) return state.SkipWithError(peak.error.c_str());
        perByte.push_back(perFileByte(peak.peakKiB, base.peakKiB, bytes.size()));
        peaks.push_back(static_cast<double>(peak.peakKiB) / 1024);
        bases.push_back(static_cast<double>(base.peakKiB) / 1024);
    }
    state.counters["bytes_per_file_byte"] = median(perByte);
    state.counters["peak_MiB"] = median(peaks);
    state.counters["tiny_peak_MiB"] = median(bases);
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
}

// The peak of the child that opens the basic settings dialog and saves it with 了解.
long afterOkPeakKiB(const Home& home, std::string& error) {
    const std::string log = home.path() + "/after-ok.log", out = home.path() + "/after-ok.peak";
    std::filesystem::remove(out);
    std::vector<std::string> env = home.env(":peliron-bench-ok");
    env.push_back("PELIRON_BENCH_PEAK_FILE=" + out);
    const pid_t pid = spawn({"/proc/self/exe", kAfterOkArg}, env, log);
    if (pid < 0 || waitExit(pid) != 0) {
        error = "the saving child failed: " + tailOf(log);
        return -1;
    }
    const long kib = std::atol(readFile(out).c_str());
    if (kib <= 0) error = "the saving child left no peak: " + tailOf(log);
    return kib;
}

void BM_AfterOkPeak(benchmark::State& state) {
    Home tiny, large;
    const std::string bytes = worstShape(static_cast<int>(state.range(0)),
                                         st::Store::kMaxFileBytes - kRoomForOk, kReadSection);
    if (!tiny.ok() || !large.ok() || !tiny.put(kTinyFile) || !large.put(bytes))
        return state.SkipWithError("cannot write the settings files");
    std::vector<double> perByte, peaks;
    for (auto _ : state) {
        if (!large.put(bytes)) return state.SkipWithError("cannot write the settings file");
        std::string error;
        const long base = afterOkPeakKiB(tiny, error);
        const long peak = error.empty() ? afterOkPeakKiB(large, error) : -1;
        if (!error.empty()) return state.SkipWithError(error.c_str());
        perByte.push_back(perFileByte(peak, base, bytes.size()));
        peaks.push_back(static_cast<double>(peak) / 1024);
    }
    state.counters["bytes_per_file_byte"] = median(perByte);
    state.counters["peak_MiB"] = median(peaks);
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
}

void BM_StartTime(benchmark::State& state) {
    Home small, large;
    const std::string smallBytes = filledFile(126), largeBytes = filledFile(126, kTenMB);
    if (!small.ok() || !large.ok() || !small.put(smallBytes) || !large.put(largeBytes))
        return state.SkipWithError("cannot write the settings files");
    // The first start of a run pays for loading the libraries from the disk.
    if (const Shown warm = startWindow(small); !warm.error.empty())
        return state.SkipWithError(warm.error.c_str());
    std::vector<double> ratios, smallMs, largeMs;
    bool largeFirst = false;
    for (auto _ : state) {
        largeFirst = !largeFirst;
        Shown a = startWindow(largeFirst ? large : small);
        Shown b = startWindow(largeFirst ? small : large);
        if (largeFirst) std::swap(a, b);  // a: small, b: large
        if (!a.error.empty()) return state.SkipWithError(a.error.c_str());
        if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
        state.SetIterationTime(b.seconds);
        smallMs.push_back(a.seconds * 1e3);
        largeMs.push_back(b.seconds * 1e3);
        ratios.push_back(b.seconds / a.seconds);
    }
    state.counters["per_small"] = median(ratios);
    state.counters["small_ms"] = median(smallMs);
    state.counters["large_ms"] = median(largeMs);
    state.counters["small_bytes"] = static_cast<double>(smallBytes.size());
    state.counters["large_bytes"] = static_cast<double>(largeBytes.size());
}

// Calls `act` with each dialog as it is first shown.
class ShowWatch : public QObject {
  public:
    explicit ShowWatch(std::function<void(QDialog*)> act) : act_(std::move(act)) {
        qApp->installEventFilter(this);
    }
    ~ShowWatch() override { qApp->removeEventFilter(this); }

  protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show)
            if (auto* d = qobject_cast<QDialog*>(o)) act_(d);
        return false;
    }

  private:
    std::function<void(QDialog*)> act_;
};

// Runs the application on the store with its main window shown; `during` runs in the loop.
int runApp(st::Store& store, const std::function<void(kit::Window&)>& during) {
    app::TPelironApp app(store);
    QTimer::singleShot(0, [&] {
        kit::Window* w = app.mainWindow();
        if (w) during(*w);
        kit::postQuitMessage(w ? 0 : 99);
    });
    return app.run(kit::kShowNormal);
}

// Seconds from the command until the dialog is shown, `rounds` times, each closed with 中止.
std::vector<double> dialogOpenings(st::Store& store, int number, int rounds) {
    std::vector<double> out;
    runApp(store, [&](kit::Window& w) {
        for (int i = 0; i < rounds; ++i) {
            Clock::time_point shown{};
            ShowWatch watch([&](QDialog* d) {
                if (shown != Clock::time_point{}) return;
                shown = Clock::now();
                QTimer::singleShot(0, d, [d] { d->reject(); });
            });
            const Clock::time_point t0 = Clock::now();
            app::dialogCommand(number, w, store);
            if (shown == Clock::time_point{}) return;
            out.push_back(seconds(shown - t0));
        }
    });
    return out;
}

void BM_OpenDialog(benchmark::State& state) {
    TempDir dir;
    const std::string smallPath = dir.path() + "/SMALL.INI", largePath = dir.path() + "/LARGE.INI";
    if (!dir.ok() || !writeFile(smallPath, filledFile(126)) ||
        !writeFile(largePath, filledFile(126, kTenMB)))
        return state.SkipWithError("cannot write the settings files");
    setAge(smallPath, true);
    setAge(largePath, true);
    const int number = static_cast<int>(state.range(0));
    constexpr int kRounds = 5;
    std::vector<double> ratios, smallMs, largeMs, firstRatios, smallFirstMs, largeFirstMs;
    for (auto _ : state) {
        st::Store small(smallPath), large(largePath);
        const std::vector<double> a = dialogOpenings(small, number, kRounds);
        const std::vector<double> b = dialogOpenings(large, number, kRounds);
        if (a.size() != kRounds || b.size() != kRounds)
            return state.SkipWithError("the dialog did not open");
        state.SetIterationTime(median(b));
        smallMs.push_back(median(a) * 1e3);
        largeMs.push_back(median(b) * 1e3);
        ratios.push_back(median(b) / median(a));
        // The first opening parses what the start did not look at.
        smallFirstMs.push_back(a.front() * 1e3);
        largeFirstMs.push_back(b.front() * 1e3);
        firstRatios.push_back(b.front() / a.front());
    }
    state.counters["per_small"] = median(ratios);
    state.counters["small_ms"] = median(smallMs);
    state.counters["large_ms"] = median(largeMs);
    state.counters["first_per_small"] = median(firstRatios);
    state.counters["small_first_ms"] = median(smallFirstMs);
    state.counters["large_first_ms"] = median(largeFirstMs);
}

// The child of BM_AfterOkPeak: the application on the home's settings file, the basic settings
// dialog opened and saved with 了解 (Enter presses it); the peak goes to the file named in the
// environment. Fails when the save did not reach the file.
int afterOkChild() {
    const char* peakFile = std::getenv("PELIRON_BENCH_PEAK_FILE");
    if (!peakFile) return 2;
    st::Store store(st::settingsFilePath());
    // A save that fails keeps its dialog open: the child then ends rather than wait for ever.
    QTimer::singleShot(std::chrono::minutes(2), [] { std::_Exit(5); });
    long peak = -1;
    bool saved = false;
    runApp(store, [&](kit::Window& w) {
        ShowWatch watch([](QDialog* d) {
            QTimer::singleShot(0, d, [d] {
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QApplication::sendEvent(d, &enter);
            });
        });
        app::dialogCommand(resources::kBasicDialog, w, store);
        peak = statusKiB(::getpid(), "VmHWM");
        saved = st::Store(store.path()).find(st::kProgramSection, st::key::HideTerm).has_value();
    });
    if (!saved) {
        std::fprintf(stderr, "了解 wrote nothing to %s\n", store.path().c_str());
        return 3;
    }
    std::FILE* f = std::fopen(peakFile, "w");
    if (!f) return 4;
    std::fprintf(f, "%ld\n", peak);
    return std::fclose(f) == 0 ? 0 : 4;
}

}  // namespace
}  // namespace peliron::bench

using peliron::bench::withRange;

BENCHMARK(peliron::bench::BM_StartPeak)
    ->DenseRange(0, peliron::bench::kShapes - 1)
    ->ArgName("shape")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->Apply(withRange);
BENCHMARK(peliron::bench::BM_AfterOkPeak)
    ->DenseRange(0, peliron::bench::kShapes - 1)
    ->ArgName("shape")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->Apply(withRange);
BENCHMARK(peliron::bench::BM_StartTime)
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(withRange);
BENCHMARK(peliron::bench::BM_OpenDialog)
    ->Arg(peliron::resources::kBasicDialog)
    ->Arg(peliron::resources::kNetDialog)
    ->ArgName("dialog")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(withRange);

int main(int argc, char** argv) {
    // The dialogs render on the offscreen platform unless another is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    if (argc > 1 && std::string_view(argv[1]) == peliron::bench::kAfterOkArg)
        return peliron::bench::afterOkChild();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

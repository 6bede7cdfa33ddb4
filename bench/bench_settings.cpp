// How long a load of the settings takes and how much memory it needs, for the file the settings
// dialog writes and for a 200 KiB one (the dialog's file followed by blank lines, the kind of file
// that once took seconds to load). Each file is loaded in a process of its own, so that its peak
// resident memory is its own: the panel's load (one band's keys) and the dialog's show (every
// key), each timed over several rounds.
//
//   bench_settings [--rounds N]

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "BenchReport.h"
#include "PanelSettings.h"
#include "SettingsKeys.h"

namespace {

constexpr qint64 kLargeBytes = 200 * 1024;

// VmHWM of this process, in KiB.
long PeakResidentKib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// The child's part: loads the file, prints "<panel median ms> <dialog median ms> <peak KiB>".
int Load(const char* path, int rounds) {
    const QString file = QFile::decodeName(path);
    std::vector<double> panel;
    std::vector<double> dialog;
    for (int i = 0; i < rounds; ++i) {
        auto start = bench::Clock::now();
        const auto settings = panelsettings::ReadPanelSettings(file, u'D');
        panel.push_back(bench::Millis(bench::Clock::now() - start).count());
        start = bench::Clock::now();
        const auto values = settingskeys::ReadDialogSettings(file);
        dialog.push_back(bench::Millis(bench::Clock::now() - start).count());
        if (settings.line.portNumber != 1 || values.empty()) {
            return 1;
        }
    }
    std::printf("%f %f %ld\n", bench::Percentile(panel, 50), bench::Percentile(dialog, 50),
                PeakResidentKib());
    return 0;
}

struct Figures {
    double panelMs = 0;
    double dialogMs = 0;
    long peakKib = 0;
};

// Runs this program again on the file, in a process of its own.
bool Measure(const QString& file, int rounds, Figures& out) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return false;
    }
    const QByteArray path = QFile::encodeName(file);
    const std::string count = std::to_string(rounds);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::execl("/proc/self/exe", "bench_settings", "--load", path.constData(), "--rounds",
                count.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    char buffer[256] = {};
    const ssize_t n = child > 0 ? ::read(pipeFds[0], buffer, sizeof buffer - 1) : -1;
    ::close(pipeFds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0 || n <= 0) {
        return false;
    }
    return std::sscanf(buffer, "%lf %lf %ld", &out.panelMs, &out.dialogMs, &out.peakKib) == 3;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = bench::IntArgument(argc, argv, "--rounds", 20, 1);
    if (argc >= 3 && std::string(argv[1]) == "--load") {
        return Load(argv[2], rounds);
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_settings: no temporary folder\n");
        return 1;
    }
    // The dialog's OK on a first run: every key with the dialog's defaults.
    const QString usual = dir.filePath(QStringLiteral("usual.INI"));
    std::vector<settingskeys::SettingValue> values;
    for (const settingskeys::SettingKey& k : settingskeys::DialogKeys()) {
        values.push_back({k.textDefault, k.numberDefault});
    }
    settingskeys::WriteDialogSettings(usual, values);
    QFile usualFile(usual);
    usualFile.open(QIODevice::ReadOnly);
    const QByteArray content = usualFile.readAll();
    const QString large = dir.filePath(QStringLiteral("large.INI"));
    QFile largeFile(large);
    if (!largeFile.open(QIODevice::WriteOnly) ||
        largeFile.write(content + QByteArray(kLargeBytes - content.size(), '\n')) != kLargeBytes) {
        std::fprintf(stderr, "bench_settings: cannot write %s\n", qPrintable(large));
        return 1;
    }
    largeFile.close();

    Figures small;
    Figures big;
    if (!Measure(usual, rounds, small) || !Measure(large, rounds, big)) {
        std::fprintf(stderr, "bench_settings: a load failed\n");
        return 1;
    }
    std::printf("Settings file: the dialog's (%lld bytes) beside one of %lld bytes, median of %d "
                "loads\n",
                static_cast<long long>(content.size()), static_cast<long long>(kLargeBytes),
                rounds);
    bench::PrintHeader();
    bench::PrintInfo("panel's load (one band)",
                     bench::Format("%.3f ms / %.3f ms", small.panelMs, big.panelMs));
    bench::PrintInfo("dialog's show (all " + std::to_string(settingskeys::DialogKeys().size()) +
                         " keys)",
                     bench::Format("%.3f ms / %.3f ms", small.dialogMs, big.dialogMs));
    bench::PrintInfo(
        "peak resident memory",
        bench::Format("%.1f MiB / %.1f MiB", small.peakKib / 1024.0, big.peakKib / 1024.0));
    return 0;
}

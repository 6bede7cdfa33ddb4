#pragma once
// Shared by the benchmark programs: their integer options, percentiles of a sample, CPU time of
// this process, and one line per figure with its target and whether the figure meets it.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace bench {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

// The value after the option `name`, at least `least`; `fallback` when the option is not given.
inline int IntArgument(int argc, char** argv, const char* name, int fallback, int least) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) {
            return std::max(least, std::atoi(argv[i + 1]));
        }
    }
    return fallback;
}

// Nearest rank: the smallest sample with at least p % of the samples at or below it.
inline double Percentile(std::vector<double> samples, double p) {
    if (samples.empty()) {
        return std::nan("");
    }
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * samples.size()));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

// User plus system time of the whole process, every thread included.
inline Millis ProcessCpuTime() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return Millis{ms(usage.ru_utime) + ms(usage.ru_stime)};
}

inline std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

inline void PrintHeader() {
    std::printf("%-34s %-38s %-22s %s\n", "figure", "measured", "target", "met");
}

inline void PrintFigure(const std::string& figure, const std::string& measured,
                        const std::string& target, bool met) {
    std::printf("%-34s %-38s %-22s %s\n", figure.c_str(), measured.c_str(), target.c_str(),
                met ? "yes" : "NO");
    std::fflush(stdout);
}

// A figure without a target.
inline void PrintInfo(const std::string& figure, const std::string& measured) {
    std::printf("%-34s %-38s %-22s %s\n", figure.c_str(), measured.c_str(), "-", "-");
    std::fflush(stdout);
}

inline std::string Format(const char* format, double a, double b = 0, double c = 0) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

// A sample's median, 99th percentile and maximum, each printed with `format` ("%.3f").
inline std::string Spread(const std::vector<double>& samples, const std::string& format) {
    return Format((format + " / " + format + " / " + format + " ms").c_str(),
                  Percentile(samples, 50), Percentile(samples, 99), Percentile(samples, 100));
}

} // namespace bench

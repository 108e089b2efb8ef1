// Packing and unpacking through ArchiverDriver against 7-Zip run directly with the same
// switches and the password on its input, as a script or a user would.
//
//   archiver_bench [--size-mib N] [--volume 5120k] [--runs R] [--dir FOLDER]
//
// One incompressible file of N MiB (default 200) is packed into encrypted volumes (default
// 5120k) and unpacked again, R times (default 3) each way, the two ways taking turns at going
// first so that a busy machine weighs on both alike. Prints the median wall and CPU time (7-Zip's,
// read from the children's resource usage) of each step and the driver's ratio to the direct run.
// The driver adds a process start, a staging folder and renames; the goal is a ratio of at
// most 1.05.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/process/ChildProcess.h"
#include "transform/ArchiverDriver.h"

namespace {

namespace fs = std::filesystem;
using harbolinth::ArchiverDriver;
using harbolinth::platform::ChildProcess;

// The same password goes to the driver and, with a trailing newline, to 7-Zip's input in
// RunDirect, so both paths get the same non-ASCII bytes.
constexpr const char* kPassword = "bench password 基准";

// wall is seconds by steady_clock; cpu is user plus system seconds of the children reaped during
// the step.
struct Sample {
    double wall = 0;
    double cpu = 0;
};

struct Options {
    std::size_t sizeMiB = 200;
    std::string volume = "5120k";
    int runs = 3;
    std::string folder = "/tmp";
};

// RUSAGE_CHILDREN counts only children that have ended and been waited for, so a step's 7-Zip
// shows up once it is reaped; the difference taken around a step is that step's share.
double ChildrenCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

template <typename Step>
Sample Measure(Step step) {
    const double cpuBefore = ChildrenCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    if (!step()) {
        std::fprintf(stderr, "a step failed\n");
        std::exit(1);
    }
    const auto end = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(end - start).count(), ChildrenCpuSeconds() - cpuBefore};
}

// "-p" with no value makes 7-Zip ask for the password on its input; the pipe is closed after one
// line, so a second prompt would meet end of input instead of waiting. True only when 7-Zip exits
// with code 0.
bool RunDirect(const std::vector<std::string>& argv) {
    ChildProcess child;
    ChildProcess::Options options;
    options.pipeInput = true;
    if (child.Start(argv, options) != 0) return false;
    child.WriteInput(std::string(kPassword) + "\n");
    child.CloseInput();
    child.Wait(nullptr, harbolinth::platform::kInfinite);
    return child.ExitCode() == 0;
}

// The fixed seed gives the same bytes on every run, and random 64-bit words do not compress. A
// block is 65536 words, 512 KiB; the last write is cut to what is left, and 200 MiB is exactly 400
// blocks.
void WriteRandomFile(const fs::path& path, std::size_t size) {
    std::mt19937_64 generator(42);
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(1 << 16);
    for (std::size_t written = 0; written < size; written += block.size() * 8) {
        for (auto& value : block) value = generator();
        const std::size_t bytes = std::min(size - written, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(bytes));
    }
}

// The four-iterator std::equal also returns false when the lengths differ; a file that cannot be
// opened reads as empty.
bool SameContent(const fs::path& a, const fs::path& b) {
    std::ifstream x(a, std::ios::binary);
    std::ifstream y(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(x), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(y), std::istreambuf_iterator<char>());
}

// wall and cpu are sorted apart, so the pair may come from different runs; with an even count the
// upper middle is taken, index 2 of 4.
Sample Median(std::vector<Sample> samples) {
    auto middle = [&](auto member) {
        std::vector<double> values;
        for (const Sample& s : samples) values.push_back(s.*member);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return {middle(&Sample::wall), middle(&Sample::cpu)};
}

// Reads name/value pairs: an unknown name is skipped together with its value, and a last name
// without a value is ignored. A --runs below 1 becomes 1.
Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--size-mib") options.sizeMiB = std::strtoul(argv[i + 1], nullptr, 10);
        if (name == "--volume") options.volume = argv[i + 1];
        if (name == "--runs") options.runs = std::max(1, std::atoi(argv[i + 1]));
        if (name == "--dir") options.folder = argv[i + 1];
    }
    return options;
}

void Report(const char* step, const std::vector<Sample>& driver,
            const std::vector<Sample>& direct) {
    const Sample d = Median(driver);
    const Sample r = Median(direct);
    // Ratios are driver over direct: 1.05 means the driver took 5% longer.
    std::printf("%-7s driver %7.2f s wall %7.2f s cpu | direct %7.2f s wall %7.2f s cpu | "
                "ratio %.3f wall %.3f cpu\n",
                step, d.wall, d.cpu, r.wall, r.cpu, d.wall / r.wall, d.cpu / r.cpu);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    ArchiverDriver driver;
    // Locate returns 0 when it finds the program; its path is then used for the direct runs too,
    // so both ways run the same binary.
    if (driver.Locate() != 0) {
        std::fprintf(stderr, "no 7zz or 7z on PATH\n");
        return 1;
    }
    driver.SetUseArchiver(1);
    // mkdtemp replaces the six X's in place, so pattern then holds the new folder's path.
    std::string pattern = options.folder + "/harbolinth-archiver-bench.XXXXXX";
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path root = pattern;
    const fs::path source = root / "source.bin";
    // Shifting by 20 turns MiB into bytes: 200 becomes 209715200.
    WriteRandomFile(source, options.sizeMiB << 20);
    std::printf("%s, %zu MiB incompressible, volumes %s, %d runs each\n",
                driver.GetProgramPath().c_str(), options.sizeMiB, options.volume.c_str(),
                options.runs);

    std::vector<Sample> packDriver, packDirect, unpackDriver, unpackDirect;
    for (int run = 0; run < options.runs; ++run) {
        const fs::path viaDriver = root / "driver";
        const fs::path direct = root / "direct";
        // Both folders are wiped and made again each run, so no volume or unpacked file of an
        // earlier run is left to be found.
        fs::remove_all(viaDriver);
        fs::remove_all(direct);
        fs::create_directories(viaDriver / "out");
        fs::create_directories(direct / "out");

        auto packViaDriver = [&] {
            packDriver.push_back(Measure([&] {
                // The unpack below opens source.bin.7z.001 in this folder, the first volume this
                // pack leaves behind.
                return driver.Pack(nullptr, (viaDriver / "source.bin").string(), source.string(),
                                   options.volume, kPassword) == 0;
            }));
        };
        auto packDirectly = [&] {
            packDirect.push_back(Measure([&] {
                // -t7z sets the archive type, -y answers yes, -bsp0 turns off progress output,
                // -spd turns off wildcard matching in names, -v sets the volume size, -mhe=on
                // encrypts the headers as well, and -- ends the switches.
                return RunDirect({driver.GetProgramPath(), "a", "-t7z", "-y", "-bsp0", "-spd",
                                  "-v" + options.volume, "-p", "-mhe=on", "--",
                                  (direct / "source.bin.7z").string(), source.string()});
            }));
        };
        auto unpackViaDriver = [&] {
            unpackDriver.push_back(Measure([&] {
                return driver.Unpack(nullptr, (viaDriver / "out").string(),
                                     (viaDriver / "source.bin.7z.001").string(), kPassword) == 0;
            }));
        };
        auto unpackDirectly = [&] {
            unpackDirect.push_back(Measure([&] {
                // x keeps the folder paths, -aoa overwrites without asking and -o sets the output
                // folder; there is no -p, so 7-Zip asks for the password on its input when it
                // meets the encrypted headers, and RunDirect writes it there.
                return RunDirect({driver.GetProgramPath(), "x", "-y", "-aoa", "-bsp0", "-spd",
                                  "-o" + (direct / "out").string(), "--",
                                  (direct / "source.bin.7z.001").string()});
            }));
        };
        // Each way goes first in every other run.
        if (run % 2 == 0) {
            packViaDriver();
            packDirectly();
            unpackViaDriver();
            unpackDirectly();
        } else {
            packDirectly();
            packViaDriver();
            unpackDirectly();
            unpackViaDriver();
        }
        // Checked after the timed steps, so reading the big files back stays out of the samples.
        if (!SameContent(source, viaDriver / "out" / "source.bin") ||
            !SameContent(source, direct / "out" / "source.bin")) {
            std::fprintf(stderr, "unpacked content differs\n");
            return 1;
        }
    }
    Report("pack", packDriver, packDirect);
    Report("unpack", unpackDriver, unpackDirect);
    fs::remove_all(root);
    return 0;
}

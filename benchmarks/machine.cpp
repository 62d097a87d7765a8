#include "machine.h"

#include <cstdint>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace bench {

namespace {

std::string architecture() {
#if defined(_WIN32)
    // The machine's, not this 32-bit program's.
    SYSTEM_INFO info;
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_AMD64: return "x86-64";
        case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
        default: return "unknown architecture";
    }
#elif defined(__x86_64__)
    return "x86-64";
#elif defined(__i386__)
    return "x86";
#else
    return "unknown architecture";
#endif
}

bool processorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

uint64_t memoryBytes() {
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless the structure states its own size first.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, hence the checks before the conversion. The factors are
    // widened before multiplying because the product can exceed a 32-bit long.
    return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
#endif
}

}  // namespace

std::string machineDescription() {
    std::ostringstream text;
    // The division for the memory is a whole-number one and rounds down, so a machine reporting
    // 15.6 GiB is shown with 15. hardware_concurrency() may be 0 when the count is unknown.
    text << std::thread::hardware_concurrency() << " logical processors, " << architecture()
         << ", AVX2 " << (processorHasAvx2() ? "yes" : "no") << ", "
         << memoryBytes() / (uint64_t{1} << 30) << " GiB memory";
    return text.str();
}

std::string platformName() {
#if defined(_WIN32)
    using VersionFn = const char*(__cdecl*)();
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    // Wine's ntdll exports wine_get_version and the one in Windows does not, so finding the
    // function tells the two apart.
    const auto wineVersion = ntdll != nullptr ? reinterpret_cast<VersionFn>(reinterpret_cast<void*>(
                                                    GetProcAddress(ntdll, "wine_get_version")))
                                              : nullptr;
    return wineVersion != nullptr ? std::string("Wine ") + wineVersion() : "Windows";
#else
    std::ifstream release("/etc/os-release");
    const std::string prefix = "PRETTY_NAME=";
    for (std::string line; std::getline(release, line);) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        std::string name = line.substr(prefix.size());
        // The value may be quoted, and one pair of quotes is removed. The size check matters for a
        // lone quote, which is both front and back: without it, size() - 2 would wrap.
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
            name = name.substr(1, name.size() - 2);
        }
        return name;
    }
    return "Linux";
#endif
}

std::string compilerName() {
#if defined(__clang__)
    // Tested first because clang also defines __GNUC__. The MinGW cases precede plain GCC for the
    // same reason.
    return "clang " __clang_version__;
#elif defined(__MINGW32__) && defined(__i386__)
    return "MinGW-w64 GCC " __VERSION__ " (i686)";
#elif defined(__MINGW32__)
    return "MinGW-w64 GCC " __VERSION__;
#elif defined(__GNUC__)
    return "GCC " __VERSION__;
#else
    return "unknown compiler";
#endif
}

std::string loadAverage() {
    // Under Wine, started in a Linux folder, the path names the same file on the drive that
    // maps the Linux root.
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    // Takes the first three fields, the averages over 1, 5 and 15 minutes, as text, so they are
    // repeated exactly as the system wrote them.
    if (!(file >> one >> five >> fifteen)) return "unknown";
    return one + " " + five + " " + fifteen;
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    char text[32] = "";
    const std::tm* utc = std::gmtime(&now);
    // strftime returns 0 when the text does not fit, and the buffer's contents are then
    // unspecified, so they are not used.
    if (utc == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", utc) == 0) {
        return "unknown time";
    }
    return text;
}

}  // namespace bench

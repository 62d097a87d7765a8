#include "tests/reported_path.h"

#include <dlfcn.h>

namespace {

const ReportedPath* reported = nullptr;

}  // namespace

ReportedPath::ReportedPath(std::optional<std::string> path) : path_(std::move(path)) {
    reported = this;
}

ReportedPath::~ReportedPath() { reported = nullptr; }

// The system's dladdr, its file name replaced while a ReportedPath lives. The test program
// exports it, so that it is the one a loaded module calls.
extern "C" int dladdr(const void* address, Dl_info* info) noexcept {
    using Dladdr = int (*)(const void*, Dl_info*);
    static const auto system = reinterpret_cast<Dladdr>(dlsym(RTLD_NEXT, "dladdr"));
    const int found = system(address, info);
    if (found == 0 || reported == nullptr) return found;
    if (!reported->path()) return 0;
    info->dli_fname = reported->path()->c_str();
    return found;
}

#include "simulator/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace sim {

namespace {

// Replaces `target` by `source`; false with errno-style text in `why` on failure.
bool replaceFile(const std::string& source, const std::string& target, std::string& why) {
#if defined(_WIN32)
    if (MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
    why = "error " + std::to_string(GetLastError());
    return false;
#else
    if (std::rename(source.c_str(), target.c_str()) == 0) return true;
    why = std::strerror(errno);
    return false;
#endif
}

}  // namespace

OutputFile::OutputFile(std::string target) : target_(std::move(target)), temporary_(target_ + ".partial") {}

OutputFile::~OutputFile() { discard(); }

void OutputFile::write(const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(temporary_.c_str(), "wb");
    if (file == nullptr) {
        throw std::runtime_error("cannot write " + target_ + ": " + std::strerror(errno));
    }
    written_ = true;
    const bool wrote = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!wrote || !closed) {
        discard();
        throw std::runtime_error("cannot write " + target_ + ": " + std::strerror(wrote ? errno : error));
    }
}

void OutputFile::commit() {
    std::string why;
    if (!replaceFile(temporary_, target_, why)) {
        discard();
        throw std::runtime_error("cannot write " + target_ + ": " + why);
    }
    written_ = false;
}

void OutputFile::discard() {
    if (written_) std::remove(temporary_.c_str());
    written_ = false;
}

}  // namespace sim

#include "simulator/output_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace sim {

namespace {

// Replaces `target` by `source`; false with the reason in `why` on failure.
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

void OutputFile::open() {
    file_ = std::fopen(temporary_.c_str(), "wb");
    if (file_ == nullptr) throw std::runtime_error("cannot write " + target_ + ": " + std::strerror(errno));
}

void OutputFile::fail(int error) {
    discard();
    throw std::runtime_error("cannot write " + target_ + ": " + std::strerror(error));
}

void OutputFile::append(const uint8_t* data, size_t size) {
    if (file_ == nullptr) open();
    if (size != 0 && std::fwrite(data, 1, size, file_) != size) fail(errno);
}

void OutputFile::commit() {
    if (file_ == nullptr) open();
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) {
        const int error = errno;
        std::remove(temporary_.c_str());
        throw std::runtime_error("cannot write " + target_ + ": " + std::strerror(error));
    }
    std::string why;
    if (!replaceFile(temporary_, target_, why)) {
        std::remove(temporary_.c_str());
        throw std::runtime_error("cannot write " + target_ + ": " + why);
    }
}

void OutputFile::discard() {
    if (file_ == nullptr) return;
    std::fclose(file_);
    file_ = nullptr;
    std::remove(temporary_.c_str());
}

}  // namespace sim

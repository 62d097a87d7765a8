#include "simulator/output_file.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <climits>
#include <cstdlib>
#include <unistd.h>
#endif

namespace sim {

namespace {

constexpr size_t kFileBuffer = 256 * 1024;
constexpr int kTemporaryNameTries = 100;

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// Why `target` cannot be an output file, or "" when it can be tried.
std::string unwritableReason(const std::string& target) {
#if defined(_WIN32)
    const DWORD attributes = GetFileAttributesA(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return "";
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "it is a directory; name a file";
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return "the file is read-only";
#else
    struct stat info;
    if (stat(target.c_str(), &info) != 0) return "";
    if (S_ISDIR(info.st_mode)) return "it is a directory; name a file";
    if (!S_ISREG(info.st_mode)) return "it is not a regular file; name a file";
    if (access(target.c_str(), W_OK) != 0 && errno == EACCES) return "the file is read-only";
#endif
    return "";
}

// The file a rename onto `target` must replace: the file a symbolic link names, so that
// the output goes where the link leads instead of replacing the link.
std::string renameTarget(const std::string& target) {
#if defined(_WIN32)
    return target;
#else
    struct stat info;
    if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
    char resolved[PATH_MAX];
    return realpath(target.c_str(), resolved) != nullptr ? std::string(resolved) : target;
#endif
}

// A new file named `path`, created only if no file of that name exists.
std::FILE* createExclusive(const std::string& path) {
#if defined(_WIN32)
    const int fd = _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) _close(fd);
#else
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) close(fd);
#endif
    return file;
}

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

// True when `file` is a regular file written from its start, so that going back in it
// rewrites what this program wrote.
bool rewindable(std::FILE* file) {
#if defined(_WIN32)
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return GetFileType(handle) == FILE_TYPE_DISK && _ftelli64(file) == 0;
#else
    struct stat info;
    const int flags = fcntl(fileno(file), F_GETFL);
    return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && flags >= 0 && (flags & O_APPEND) == 0 &&
           ftello(file) == 0;
#endif
}

bool seekTo(std::FILE* file, uint64_t offset, int whence) {
#if defined(_WIN32)
    return _fseeki64(file, static_cast<int64_t>(offset), whence) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), whence) == 0;
#endif
}

}  // namespace

OutputFile::OutputFile(std::string target, std::FILE* standardOutput) : target_(std::move(target)) {
    if (target_ == "-") {
        name_ = "standard output";
        standard_ = true;
        file_ = standardOutput;
        rewindable_ = rewindable(file_);
        return;
    }
    name_ = target_;
    const std::string reason = unwritableReason(target_);
    if (!reason.empty()) throw std::runtime_error("cannot write " + name_ + ": " + reason);
    target_ = renameTarget(target_);
    std::random_device random;
    for (int i = 0; i < kTemporaryNameTries && file_ == nullptr; ++i) {
        temporary_ = target_ + "." + std::to_string(random() % 1000000) + ".partial";
        file_ = createExclusive(temporary_);
        if (file_ == nullptr && errno != EEXIST) break;
    }
    if (file_ == nullptr) {
        const int error = errno;
        temporary_.clear();
        if (error == ENOENT) {
            throw std::runtime_error("cannot write " + name_ + ": there is no folder " + folderOf(name_));
        }
        throw std::runtime_error("cannot write " + name_ + ": " + std::strerror(error));
    }
    std::setvbuf(file_, nullptr, _IOFBF, kFileBuffer);
    rewindable_ = true;
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::fail(int error) {
    discard();
    throw std::runtime_error("cannot write " + name_ + ": " + std::strerror(error));
}

void OutputFile::append(const uint8_t* data, size_t size) {
    if (file_ == nullptr) throw std::logic_error("append to an output that is closed");
    if (size != 0 && std::fwrite(data, 1, size, file_) != size) fail(errno);
}

bool OutputFile::rewrite(uint64_t offset, const std::vector<uint8_t>& bytes) {
    if (file_ == nullptr || !rewindable_) return false;
    if (!seekTo(file_, offset, SEEK_SET)) fail(errno);
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail(errno);
    if (!seekTo(file_, 0, SEEK_END)) fail(errno);
    return true;
}

void OutputFile::commit() {
    if (file_ == nullptr) throw std::logic_error("commit of an output that is closed");
    if (standard_) {
        const bool failed = std::fflush(file_) != 0 || std::ferror(file_) != 0;
        const int error = errno;
        file_ = nullptr;
        if (failed) throw std::runtime_error("cannot write " + name_ + ": " + std::strerror(error));
        return;
    }
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) {
        const int error = errno;
        std::remove(temporary_.c_str());
        throw std::runtime_error("cannot write " + name_ + ": " + std::strerror(error));
    }
    std::string why;
    if (!replaceFile(temporary_, target_, why)) {
        std::remove(temporary_.c_str());
        throw std::runtime_error("cannot write " + name_ + ": " + why);
    }
}

void OutputFile::discard() {
    if (file_ == nullptr) return;
    if (standard_) {
        std::fflush(file_);
        file_ = nullptr;
        return;
    }
    std::fclose(file_);
    file_ = nullptr;
    std::remove(temporary_.c_str());
}

}  // namespace sim

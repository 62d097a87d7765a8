/*
 * Wraps the file calls of Windows and of POSIX systems behind one interface, with two separate
 * implementations chosen by the preprocessor and path splitting shared by both. A SystemFile is
 * given its handle or descriptor by createNew(), openExisting() or attach(), passes bytes straight
 * to the system in write(), and gives the handle up in close() or on destruction. Failing calls
 * report through a SystemError that is filled right after the system call, before another one can
 * overwrite the reason. Writing, closing and renaming also pass through a process-wide countdown
 * that can turn one chosen call into a failure.
 */
#include "simulator/system_file.h"

#include "simulator/interrupt.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace sim {

namespace {

// The single pending failure: which kind of call, how many calls of that kind away, and the error
// it reports. Calls of other kinds do not advance the count.
struct Seam {
    CheckedCall call = CheckedCall::Write;
    int left = 0;  // calls of `call` until the failing one; 0 none
    SystemError error;
};

// A function-local static, so it exists from the first use on and is shared by every SystemFile in
// the process. Access to its fields is not locked.
Seam& seam() {
    static Seam instance;
    return instance;
}

// True, with `error` set, when the seam makes this call fail.
bool seamFails(CheckedCall call, SystemError& error) {
    Seam& s = seam();
    // The order of the tests matters: the count drops only when a failure is pending and the kind
    // matches. With `left` 2, the first matching call lowers it to 1 and goes through, the second
    // reaches 0 and fails, and later ones see 0 and pass.
    if (s.left == 0 || s.call != call || --s.left != 0) return false;
    error = s.error;
    return true;
}

}  // namespace

// Replaces any failure still pending, so only the latest request counts.
void failCheckedCall(CheckedCall call, int nth, SystemError error) {
    seam() = Seam{call, nth, error};
}

// Scans back from the end to the last separator. `slash` ends as the index just past it, or as
// `start` when there is none. On POSIX "a/b.wav" gives slash 2, folder "a" and leaf "b.wav"; a
// path ending in a separator gives an empty leaf.
PathParts splitPath(const std::string& path) {
#if defined(_WIN32)
    const auto separator = [](char c) { return c == '/' || c == '\\'; };
    // "C:" before the rest names drive C: "C:out.wav" is out.wav in C's current folder.
    const size_t start =
        path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])) != 0
            ? 2
            : 0;
#else
    const auto separator = [](char c) { return c == '/'; };
    const size_t start = 0;
#endif
    size_t slash = path.size();
    while (slash > start && !separator(path[slash - 1])) --slash;
    PathParts parts;
    if (slash == start) {
        parts.folder = start == 0 ? "." : path.substr(0, start);
        parts.leaf = path.substr(start);
        parts.drive = start != 0;
        return parts;
    }
    // The separator after the drive or at the start is the root's own.
    const bool root = slash - 1 == start;
    // The root keeps its separator because without it the folder would be empty: "/out.wav" has
    // slash 1 and start 0, giving "/". On Windows "C:\out.wav" has slash 3 and start 2, giving
    // "C:\", whereas "C:" alone would mean the drive's current folder.
    parts.folder = path.substr(0, root ? slash : slash - 1);
    parts.leaf = path.substr(slash);
    parts.drive = root && start != 0;
    return parts;
}

std::string createdName(const std::string& path) {
#if defined(_WIN32)
    const std::string leaf = splitPath(path).leaf;
    // "run/out.wav. ." has the leaf "out.wav. .", whose last kept character is the "v", so the
    // result is "run/out.wav". The folder part is copied unchanged.
    const size_t end = leaf.find_last_not_of(". ");
    // Without this, "." and ".." would lose the dots that make them folder names, and a leaf that
    // is empty or only dots and blanks would have nothing to keep.
    if (leaf == "." || leaf == ".." || end == std::string::npos) return path;
    return path.substr(0, path.size() - leaf.size()) + leaf.substr(0, end + 1);
#else
    return path;
#endif
}

#if defined(_WIN32)

// Converts in two passes, the first only measuring. Passing the explicit length keeps a
// terminating null out of the count; an empty string returns early because the system call rejects
// a length of 0.
std::wstring widened(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], size);
    return wide;
}

std::string narrowed(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], size,
                        nullptr, nullptr);
    return utf8;
}

SystemError lastSystemError() { return SystemError{static_cast<long>(GetLastError())}; }

// The system allocates the message buffer, so it must be released with LocalFree(), which accepts
// null when no message was found. An error without a message becomes "error " and its number.
std::string reasonText(SystemError error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error.code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason =
        length > 0 && text != nullptr ? narrowed(std::wstring(text, length)) : std::string();
    LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.')) {
        reason.pop_back();
    }
    return reason.empty() ? "error " + std::to_string(error.code) : reason;
}

// Writing to a pipe whose reader has gone fails as "being closed", "ended" or, under Wine
// for a Unix pipe, "not connected".
bool isClosedPipe(SystemError error) {
    return error.code == ERROR_NO_DATA || error.code == ERROR_BROKEN_PIPE ||
           error.code == ERROR_PIPE_NOT_CONNECTED;
}

bool isNoSuchFile(SystemError error) {
    return error.code == ERROR_FILE_NOT_FOUND || error.code == ERROR_PATH_NOT_FOUND;
}

// Counted after conversion, so a character outside the basic plane counts as two units although it
// is four bytes in UTF-8.
size_t nameLength(const std::string& leaf) { return widened(leaf).size(); }

// The limit of a name on NTFS, FAT and exFAT alike.
size_t longestName(const std::string&) { return 255; }

SystemError nameTooLongError() { return SystemError{ERROR_FILENAME_EXCED_RANGE}; }

namespace {

// Windows takes the name for a device: its full path is the device's, "\\.\NAME".
bool namesDevice(const std::wstring& wide) {
    // With no buffer the call returns the size including the terminating null; on success with a
    // buffer it returns the length without it. Hence a good second call gives `length < size`.
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return false;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
    return length > 0 && length < size && full.compare(0, 4, L"\\\\.\\") == 0;
}

}  // namespace

// Combines two probes, the attributes and an opened handle, and reports Missing only when both
// fail. Device names are settled first, so none of them gets opened.
PathInfo pathInfo(const std::string& path) {
    PathInfo info;
    const std::wstring wide = widened(path);
    if (namesDevice(wide)) {
        info.type = PathInfo::Type::Other;
        info.deviceName = true;
        return info;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // Attributes only, shared with every other opener; a folder needs backup semantics.
    const HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE && attributes == INVALID_FILE_ATTRIBUTES) return info;
    // A path that has attributes but cannot be opened is taken to be on disk.
    const bool disk = handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_DISK;
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    const bool folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.type = folder ? PathInfo::Type::Directory
                : disk ? PathInfo::Type::Regular
                       : PathInfo::Type::Other;
    info.readOnly = disk && !folder && attributes != INVALID_FILE_ATTRIBUTES &&
                    (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    return info;
}

std::FILE* openForReading(const std::string& path, SystemError& error) {
    const HANDLE handle = CreateFileW(widened(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = lastSystemError();
        return nullptr;
    }
    // Ownership moves from the handle to the descriptor to the FILE. Once the descriptor exists,
    // closing it closes the handle too, so the failure path closes exactly one of the two.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    std::FILE* file = fd < 0 ? nullptr : _fdopen(fd, "rb");
    if (file == nullptr) {
        error = SystemError{ERROR_NOT_ENOUGH_MEMORY};
        if (fd >= 0) {
            _close(fd);
        } else {
            CloseHandle(handle);
        }
    }
    return file;
}

SystemFile::~SystemFile() { release(); }

SystemFile::SystemFile(SystemFile&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), owned_(std::exchange(other.owned_, false)) {}

SystemFile& SystemFile::operator=(SystemFile&& other) noexcept {
    // Without this test, moving an object onto itself would close its own handle.
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, nullptr);
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

void SystemFile::release() {
    if (handle_ != nullptr && owned_) CloseHandle(handle_);
    handle_ = nullptr;
    owned_ = false;
}

// Sharing leaves out writing, so no other opener can write to the file while it is open here.
// CREATE_NEW makes the existence test and the creation one step.
bool SystemFile::createNew(const std::string& path, unsigned, SystemError& error) {
    release();
    const HANDLE handle = CreateFileW(widened(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = lastSystemError();
        return false;
    }
    handle_ = handle;
    owned_ = true;
    return true;
}

// Nothing is truncated: writing begins at the start, and old content beyond the last byte written
// stays.
bool SystemFile::openExisting(const std::string& path, SystemError& error) {
    release();
    const HANDLE handle =
        CreateFileW(widened(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = lastSystemError();
        return false;
    }
    handle_ = handle;
    owned_ = true;
    return true;
}

void SystemFile::attach(std::FILE* stream) {
    release();
    // Bytes still in the stream's buffer must go out first, or they would land after those written
    // directly to the handle.
    std::fflush(stream);
    handle_ = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    owned_ = false;
}

bool SystemFile::isOpen() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

bool SystemFile::write(const uint8_t* data, size_t size, CheckedCall call, SystemError& error) {
    if (seamFails(call, error)) return false;
    while (size > 0) {
        // WriteFile() takes a 32-bit count, so large blocks go in pieces of at most 1 GiB; 2.5 GiB
        // takes at least three calls.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
        DWORD written = 0;
        if (WriteFile(handle_, data, chunk, &written, nullptr) == 0) {
            error = lastSystemError();
            return false;
        }
        // A success that wrote nothing would otherwise repeat the loop forever.
        if (written == 0) {
            error = SystemError{ERROR_WRITE_FAULT};
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool SystemFile::seek(uint64_t offset, SystemError& error) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN) != 0) return true;
    error = lastSystemError();
    return false;
}

bool SystemFile::seekToEnd(SystemError& error) {
    LARGE_INTEGER none;
    none.QuadPart = 0;
    if (SetFilePointerEx(handle_, none, nullptr, FILE_END) != 0) return true;
    error = lastSystemError();
    return false;
}

// Must be asked before the first write, since it requires the current position to be 0.
bool SystemFile::rewindable() const {
    LARGE_INTEGER none;
    none.QuadPart = 0;
    LARGE_INTEGER at;
    return isOpen() && GetFileType(handle_) == FILE_TYPE_DISK &&
           SetFilePointerEx(handle_, none, &at, FILE_CURRENT) != 0 && at.QuadPart == 0;
}

// An attached stream is only forgotten, and does not count towards a pending Close failure.
bool SystemFile::close(SystemError& error) {
    if (!owned_) {
        handle_ = nullptr;
        return true;
    }
    const bool closed = CloseHandle(handle_) != 0;
    if (!closed) error = lastSystemError();
    handle_ = nullptr;
    owned_ = false;
    // The countdown is consulted after the real close, so a forced failure leaks no handle, and
    // its error replaces the system's.
    return !seamFails(CheckedCall::Close, error) && closed;
}

// When ReplaceFileW() fails, the plain move is still tried, and only that move's error is
// reported.
bool replaceFile(const std::string& source, const std::string& target, SystemError& error) {
    if (seamFails(CheckedCall::Rename, error)) return false;
    const std::wstring from = widened(source);
    const std::wstring to = widened(target);
    // A file there keeps its attributes and access rights (Wine gives it the mode of a new
    // file all the same).
    if (GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES &&
        ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr) != 0) {
        return true;
    }
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
    error = lastSystemError();
    return false;
}

bool removeFile(const std::string& path) { return DeleteFileW(widened(path).c_str()) != 0; }

#else

SystemError lastSystemError() { return SystemError{errno}; }

std::string reasonText(SystemError error) { return std::strerror(static_cast<int>(error.code)); }

bool isClosedPipe(SystemError error) { return error.code == EPIPE; }

bool isNoSuchFile(SystemError error) { return error.code == ENOENT; }

size_t nameLength(const std::string& leaf) { return leaf.size(); }

// pathconf() gives -1 both on failure and when there is no limit; 255 stands in for either.
size_t longestName(const std::string& folder) {
    const long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
    return longest > 0 ? static_cast<size_t>(longest) : 255;
}

SystemError nameTooLongError() { return SystemError{ENAMETOOLONG}; }

// Whatever makes stat() fail, the result stays Missing. A file of mode 0444 is read-only even for
// root, because the owner's bit is tested before access().
PathInfo pathInfo(const std::string& path) {
    PathInfo info;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return info;
    info.type = S_ISREG(st.st_mode) ? PathInfo::Type::Regular
                : S_ISDIR(st.st_mode) ? PathInfo::Type::Directory
                                      : PathInfo::Type::Other;
    info.mode = static_cast<unsigned>(st.st_mode & 07777);
    // Refused to its owner by its mode, or to this user by the system (root may write any).
    info.readOnly =
        (st.st_mode & S_IWUSR) == 0 || (access(path.c_str(), W_OK) != 0 && errno == EACCES);
    return info;
}

std::FILE* openForReading(const std::string& path, SystemError& error) {
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) error = lastSystemError();
    return file;
}

SystemFile::~SystemFile() { release(); }

SystemFile::SystemFile(SystemFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), owned_(std::exchange(other.owned_, false)) {}

SystemFile& SystemFile::operator=(SystemFile&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

void SystemFile::release() {
    if (fd_ >= 0 && owned_) ::close(fd_);
    fd_ = -1;
    owned_ = false;
}

bool SystemFile::createNew(const std::string& path, unsigned mode, SystemError& error) {
    release();
    // O_EXCL makes an existing name fail instead of being opened, links included. The umask still
    // narrows 0666 when no mode is given.
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = lastSystemError();
        return false;
    }
    // The mode of a file the output replaces, exactly, not as the umask would leave it.
    if (mode != 0 && fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        // The reason is saved before close() and unlink(), which may change errno. The new file is
        // then removed, so a failed call leaves nothing behind.
        error = lastSystemError();
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    fd_ = fd;
    owned_ = true;
    return true;
}

bool SystemFile::openExisting(const std::string& path, SystemError& error) {
    release();
    // Without O_CREAT a missing name fails, and opening a named pipe waits until it has a reader.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = lastSystemError();
        return false;
    }
    fd_ = fd;
    owned_ = true;
    return true;
}

void SystemFile::attach(std::FILE* stream) {
    release();
    std::fflush(stream);
    fd_ = fileno(stream);
    owned_ = false;
}

bool SystemFile::isOpen() const { return fd_ >= 0; }

bool SystemFile::write(const uint8_t* data, size_t size, CheckedCall call, SystemError& error) {
    if (seamFails(call, error)) return false;
    while (size > 0) {
        // The system may take fewer bytes than asked, as a pipe can, so the loop continues from
        // the first byte not yet taken.
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0) {
            // A signal that asks for no interrupt only delays the write.
            if (errno == EINTR && interruptStatus() == 0) continue;
            // An EINTR with an interrupt requested ends up here, so a blocked write can be
            // abandoned; part of the data may already be out.
            error = lastSystemError();
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool SystemFile::seek(uint64_t offset, SystemError& error) {
    if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
    error = lastSystemError();
    return false;
}

bool SystemFile::seekToEnd(SystemError& error) {
    if (lseek(fd_, 0, SEEK_END) >= 0) return true;
    error = lastSystemError();
    return false;
}

// O_APPEND rules a file out because each write would go to its end whatever seek() had set, as
// with output redirected by ">>".
bool SystemFile::rewindable() const {
    struct stat st;
    const int flags = fcntl(fd_, F_GETFL);
    return fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 &&
           (flags & O_APPEND) == 0 && lseek(fd_, 0, SEEK_CUR) == 0;
}

bool SystemFile::close(SystemError& error) {
    if (!owned_) {
        fd_ = -1;
        return true;
    }
    const bool closed = ::close(fd_) == 0;
    if (!closed) error = lastSystemError();
    // Dropped even after a failed close: on Linux the descriptor is already released, and closing
    // it again could hit a file opened since.
    fd_ = -1;
    owned_ = false;
    return !seamFails(CheckedCall::Close, error) && closed;
}

// rename() swaps the name in one step, so the target is either the old file or the new one. It
// fails across file systems, leaving the source in place.
bool replaceFile(const std::string& source, const std::string& target, SystemError& error) {
    if (seamFails(CheckedCall::Rename, error)) return false;
    if (std::rename(source.c_str(), target.c_str()) == 0) return true;
    error = lastSystemError();
    return false;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

#endif

}  // namespace sim

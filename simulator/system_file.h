// The system's file calls the simulator makes, with file names in UTF-8 on both builds
// (the wide-character calls on Windows), every result checked and the system's reason for
// a failure in words; and a seam through which a test makes one checked call fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace sim {

// The error of a failed system call: errno natively, a Win32 error code on Windows.
struct SystemError {
    long code = 0;
};

// The error of the system call that failed last on this thread.
SystemError lastSystemError();
// The system's reason for `error` in words, without a closing full stop.
std::string reasonText(SystemError error);
// The reader of the pipe or named pipe written has gone.
bool isClosedPipe(SystemError error);
// No file or folder of that name.
bool isNoSuchFile(SystemError error);

// The calls of an output that a test can make fail: writing while the stream passes,
// writing what is buffered at the end, closing, and moving the finished file into place.
enum class CheckedCall { Write, Flush, Close, Rename };
// Makes the `nth` next call (from 1) of `call` fail with `error` instead of being made; a
// close is still made. An `nth` of 0 takes the seam away. For tests only.
void failCheckedCall(CheckedCall call, int nth, SystemError error);

// What a file name stands for, links followed.
struct PathInfo {
    enum class Type { Missing, Regular, Directory, Other };
    Type type = Type::Missing;
    // Its owner may not write it: the owner's write permission natively, the read-only
    // attribute on Windows.
    bool readOnly = false;
    unsigned mode = 0;  // natively its permission bits
    // A name Windows keeps for a device (NUL, CON, PRN, AUX, COM1, LPT1 and the like, with
    // any extension): it stands for the device (Other), never for a file.
    bool deviceName = false;
};
PathInfo pathInfo(const std::string& path);

// A path's folder as the system takes it, "." when the path names none, and its last part.
struct PathParts {
    std::string folder;  // a root keeps its separator ("/", "C:\"); "C:" is drive C's current
    std::string leaf;
    bool drive = false;  // the folder is a drive's own, "C:" or "C:\" (Windows)
};
PathParts splitPath(const std::string& path);

// The name the system gives a file created as `path`: on Windows without the dots and
// blanks that end its last part, which Windows drops; natively `path` itself.
std::string createdName(const std::string& path);

// The length of the name `leaf` as the system counts it against its limit for a name:
// bytes natively, UTF-16 units on Windows.
size_t nameLength(const std::string& leaf);
// The longest name the system takes in `folder`.
size_t longestName(const std::string& folder);
// The error of a name longer than the system takes.
SystemError nameTooLongError();

// Opens the file `path` for reading in binary; null with `error` set when it cannot.
std::FILE* openForReading(const std::string& path, SystemError& error);

// A file written through the system's own calls, unbuffered.
class SystemFile {
public:
    SystemFile() = default;
    ~SystemFile();
    SystemFile(SystemFile&& other) noexcept;
    SystemFile& operator=(SystemFile&& other) noexcept;
    SystemFile(const SystemFile&) = delete;
    SystemFile& operator=(const SystemFile&) = delete;

    // A new file `path`, made only if no file of that name exists, with the permission
    // bits `mode` natively when not 0; on Windows a replaced file's access rights come with
    // replaceFile(). False with `error` set otherwise.
    bool createNew(const std::string& path, unsigned mode, SystemError& error);
    // The existing file, device or named pipe `path`, opened for writing as it is.
    bool openExisting(const std::string& path, SystemError& error);
    // The open stream `stream` (standard output), written through its descriptor or handle
    // and never closed here.
    void attach(std::FILE* stream);

    bool isOpen() const;
    // Writes all `size` bytes; false with `error` set on failure. `call` names the call
    // for the seam: Write or Flush.
    bool write(const uint8_t* data, size_t size, CheckedCall call, SystemError& error);
    // Goes to `offset` from the start; false with `error` set when the file cannot.
    bool seek(uint64_t offset, SystemError& error);
    bool seekToEnd(SystemError& error);
    // True when this is a regular file written from its start, so that going back in it
    // rewrites what this program wrote.
    bool rewindable() const;
    // Closes a file it opened; false with `error` set when the system reports a failure.
    bool close(SystemError& error);

private:
    void release();
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
    bool owned_ = false;
};

// Moves `source` onto `target`, replacing a file there, whose attributes and access rights
// the moved file takes on Windows; false with `error` set on failure.
bool replaceFile(const std::string& source, const std::string& target, SystemError& error);
// Removes the file `path`; false when it could not.
bool removeFile(const std::string& path);

#if defined(_WIN32)
std::wstring widened(const std::string& utf8);
std::string narrowed(const std::wstring& wide);
#endif

}  // namespace sim

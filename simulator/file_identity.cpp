#include "simulator/file_identity.h"

#include "simulator/system_file.h"

#include <algorithm>
#include <cctype>

#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#endif

namespace sim {

namespace {

#if defined(_WIN32)
// The handle stays open; closing it is left to the caller. A handle that is not a disk file gives
// the default identity, with known false.
FileIdentity identifyHandle(HANDLE handle) {
    FileIdentity identity;
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
        GetFileInformationByHandle(handle, &info) == 0) {
        return identity;
    }
    identity.known = true;
    identity.volume = info.dwVolumeSerialNumber;
    // Widened before the shift, because a 32-bit value cannot be shifted by 32: high 1 and low 5
    // give 0x100000005.
    identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return identity;
}

FileIdentity identifyExisting(const std::string& path) {
    // Attributes only, shared with every other opener; directories need backup semantics.
    const HANDLE handle = CreateFileW(widened(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return FileIdentity{};
    const FileIdentity identity = identifyHandle(handle);
    CloseHandle(handle);
    return identity;
}
#else
FileIdentity fromStat(const struct stat& info) {
    FileIdentity identity;
    identity.known = true;
    identity.volume = static_cast<uint64_t>(info.st_dev);
    identity.index = static_cast<uint64_t>(info.st_ino);
    return identity;
}

FileIdentity identifyExisting(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? fromStat(info) : FileIdentity{};
}
#endif

}  // namespace

FileIdentity identifyPath(const std::string& path) {
    FileIdentity identity = identifyExisting(path);
    if (identity.known) return identity;
    // The file the name will create: on Windows its last part loses its closing dots and
    // blanks.
    const PathParts parts = splitPath(createdName(path));
    identity = identifyExisting(parts.folder);
    if (!identity.known) return identity;
    identity.leaf = parts.leaf;
#if defined(_WIN32)
    // File names differ only in case on Windows.
    std::transform(identity.leaf.begin(), identity.leaf.end(), identity.leaf.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
#endif
    return identity;
}

FileIdentity identifyStream(std::FILE* stream) {
#if defined(_WIN32)
    return identifyHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
#else
    struct stat info;
    // Only regular files count here, while the path lookup also accepts folders, which
    // identifyPath needs for its second step.
    return fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode) ? fromStat(info)
                                                                      : FileIdentity{};
#endif
}

}  // namespace sim

/*
 * Writes an output either through a temporary file beside its target or straight to standard
 * output, a device or a named pipe. The constructor settles which, and a temporary name that is
 * not empty marks the first kind. Bytes gather in a buffer that append() and rewrite() spill and
 * finish() empties before closing. commitOutputs() finishes the outputs first, then renames the
 * temporaries onto their targets, undoing earlier renames when a later one fails. fail() drops the
 * temporary before it throws.
 */
#include "simulator/output_file.h"

#include <cstring>
#include <random>

#include "simulator/interrupt.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <climits>
#include <cstdlib>
#endif

namespace sim {

namespace {

constexpr size_t kFileBuffer = 256 * 1024;
constexpr int kTemporaryNameTries = 100;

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

// A name beside `target` that no file has yet, ending in `suffix`: the target's name and a
// number, the name cut short where the whole would pass the system's limit for a name.
std::string freeNameBeside(const std::string& target, const char* suffix,
                           std::random_device& random) {
    const PathParts parts = splitPath(target);
    const std::string tail = "." + std::to_string(random() % 1000000) + suffix;
    const size_t longest = longestName(parts.folder);
    std::string stem = parts.leaf;
    // In UTF-8 a stem ending in é, bytes C3 A9, loses A9 in the inner loop and C3 after it, so no
    // half character is left. The tail is kept whole even if the stem shrinks to nothing.
    while (!stem.empty() && nameLength(stem + tail) > longest) {
        // One character less: its continuation bytes, then its lead byte.
        while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80)
            stem.pop_back();
        if (!stem.empty()) stem.pop_back();
    }
    return target.substr(0, target.size() - parts.leaf.size()) + stem + tail;
}

}  // namespace

OutputFile::OutputFile(std::string target, std::FILE* standardOutput)
    : target_(createdName(target)) {
    if (target == "-") {
        name_ = "standard output";
        file_.attach(standardOutput);
        rewindable_ = file_.rewindable();
        buffer_.resize(kFileBuffer);
        return;
    }
    name_ = target_;
    const PathInfo info = pathInfo(target_);
    if (info.type == PathInfo::Type::Directory) {
        throw std::runtime_error("cannot write " + name_ + ": it is a directory; name a file");
    }
    SystemError error;
    if (info.type == PathInfo::Type::Other) {
        // A device or named pipe takes the bytes as they come; there is nothing to replace.
        if (!file_.openExisting(target_, error)) {
            if (!info.deviceName) fail(error);
            throw std::runtime_error("cannot write " + name_ +
                                     ": Windows takes the name for a device, which cannot be "
                                     "opened (" +
                                     reasonText(error) + "); name another file");
        }
        buffer_.resize(kFileBuffer);
        return;
    }
    // On POSIX systems a rename needs write permission on the folder, not on the file, so it would
    // replace a read-only file without complaint.
    if (info.type == PathInfo::Type::Regular && info.readOnly) {
        throw OutputRefused("cannot replace " + name_ + ": the file is read-only");
    }
    target_ = renameTarget(target_);
    const PathParts parts = splitPath(target_);
    // The temporary name is cut to fit and could be created even when the target's own name is too
    // long; without this test the failure would come only at the final rename.
    if (nameLength(parts.leaf) > longestName(parts.folder)) fail(nameTooLongError());
    std::random_device random;
    bool created = false;
    for (int i = 0; i < kTemporaryNameTries && !created; ++i) {
        temporary_ = freeNameBeside(target_, ".partial", random);
        created = file_.createNew(temporary_, info.type == PathInfo::Type::Regular ? info.mode : 0,
                                  error);
        // A name still missing after the failure was not taken, so another number would not help.
        // A taken one leads to a new draw, up to 100 in all.
        if (!created && pathInfo(temporary_).type == PathInfo::Type::Missing) break;
    }
    if (!created) {
        // Cleared before fail() runs discard(), which would otherwise remove a file this object
        // did not create.
        temporary_.clear();
        // No such file where the folder is there: the system's reason says why.
        if (isNoSuchFile(error) && pathInfo(parts.folder).type != PathInfo::Type::Directory) {
            const std::string folder = splitPath(name_).folder;
            throw std::runtime_error(
                "cannot write " + name_ + ": there is no " +
                (parts.drive ? "drive " + folder.substr(0, 2) : "folder " + folder));
        }
        fail(error);
    }
    buffer_.resize(kFileBuffer);
    rewindable_ = true;
}

OutputFile::~OutputFile() { discard(); }

// Calls discard() itself because the constructor uses it too, and a constructor that throws gets
// no destructor call. A closed pipe is told first, then an interrupt, then the system's reason.
void OutputFile::fail(SystemError error) {
    discard();
    if (isClosedPipe(error)) throw OutputClosed{};
    stopIfInterrupted();
    throw std::runtime_error("cannot write " + name_ + ": " + reasonText(error));
}

void OutputFile::writeOut(const uint8_t* data, size_t size, CheckedCall call) {
    SystemError error;
    if (!file_.write(data, size, call, error)) fail(error);
}

void OutputFile::append(const uint8_t* data, size_t size) {
    if (!file_.isOpen()) throw std::logic_error("append to an output that is closed");
    // With 200000 bytes held, 100000 more would pass 262144: the 200000 are written and the new
    // ones start the buffer. A piece as large as the buffer skips it, after the older bytes have
    // gone out, which keeps the order.
    if (buffered_ + size > buffer_.size()) {
        writeOut(buffer_.data(), buffered_, CheckedCall::Write);
        buffered_ = 0;
        if (size >= buffer_.size()) {
            writeOut(data, size, CheckedCall::Write);
            return;
        }
    }
    if (size != 0) std::memcpy(buffer_.data() + buffered_, data, size);
    buffered_ += size;
}

bool OutputFile::rewrite(uint64_t offset, const std::vector<uint8_t>& bytes) {
    if (!file_.isOpen() || !rewindable_) return false;
    // The held bytes belong at the current end, so they go out before the seek. Returning to the
    // end afterwards lets append() carry on from there.
    writeOut(buffer_.data(), buffered_, CheckedCall::Write);
    buffered_ = 0;
    SystemError error;
    if (!file_.seek(offset, error)) fail(error);
    writeOut(bytes.data(), bytes.size(), CheckedCall::Write);
    if (!file_.seekToEnd(error)) fail(error);
    return true;
}

// Leaves temporary_ set: the file is complete but not yet in place, and discard() can still remove
// it. An error on closing counts as a failed write, since a system may report one only then.
void OutputFile::finish() {
    if (!file_.isOpen()) throw std::logic_error("finish of an output that is closed");
    writeOut(buffer_.data(), buffered_, CheckedCall::Flush);
    buffered_ = 0;
    SystemError error;
    if (!file_.close(error)) fail(error);
}

void OutputFile::discard() {
    SystemError ignored;
    file_.close(ignored);
    if (!temporary_.empty()) removeFile(temporary_);
    temporary_.clear();
}

void commitOutputs(const std::vector<OutputFile*>& outputs) {
    for (OutputFile* output : outputs) output->finish();
    stopIfInterrupted();
    std::vector<OutputFile*> files;
    for (OutputFile* output : outputs) {
        if (!output->temporary_.empty()) files.push_back(output);
    }
    // Each file put in place, with the file it replaced kept aside until the last one is in
    // place, so that a failure can take them all back.
    struct Placed {
        std::string target;
        std::string previous;  // the replaced file, kept aside; empty when there was none
    };
    std::vector<Placed> placed;
    std::random_device random;
    SystemError error;
    const auto undo = [&] {
        for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
            SystemError ignored;
            if (it->previous.empty()) {
                removeFile(it->target);
            } else {
                replaceFile(it->previous, it->target, ignored);
            }
        }
    };
    for (size_t i = 0; i < files.size(); ++i) {
        OutputFile& output = *files[i];
        Placed place{output.target_, ""};
        // The last file needs nothing kept aside: if its rename fails, its old file is still
        // there. With two files only the first one's old file is set aside; with one, none.
        if (i + 1 < files.size() && pathInfo(output.target_).type == PathInfo::Type::Regular) {
            do {
                place.previous = freeNameBeside(output.target_, ".previous", random);
            } while (pathInfo(place.previous).type != PathInfo::Type::Missing);
            if (!replaceFile(output.target_, place.previous, error)) {
                undo();
                output.fail(error);
            }
        }
        if (!replaceFile(output.temporary_, output.target_, error)) {
            // This output is not in placed yet, so undo() would miss its old file; it is put back
            // here.
            if (!place.previous.empty()) {
                SystemError ignored;
                replaceFile(place.previous, output.target_, ignored);
            }
            undo();
            output.fail(error);
        }
        output.temporary_.clear();
        placed.push_back(place);
    }
    for (const Placed& place : placed) {
        if (!place.previous.empty()) removeFile(place.previous);
    }
}

}  // namespace sim

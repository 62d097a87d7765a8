// The outputs of a run: a file goes to a temporary file beside its target, and the
// outputs of a run are put in place together once all are written, or none is. Standard
// output ("-"), a device and a named pipe are written directly as the bytes come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "simulator/system_file.h"

namespace sim {

// An output the user named that must not be replaced: a read-only file.
struct OutputRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The reader of a pipe the output goes to has gone; the run ends quietly.
struct OutputClosed {};

// Exit status of a run whose output pipe was closed, as natively for a program ended by
// SIGPIPE (128 + 13), on both builds.
constexpr int kExitPipeClosed = 141;

class OutputFile {
public:
    // Prepares the output `target`, or `standardOutput` for "-". A file is checked and its
    // temporary file created beside it at once, within the system's limit for a name and
    // with the mode of a file it replaces, so that an output that cannot be written fails
    // before anything else is done: OutputRefused for a read-only file, std::runtime_error
    // otherwise, one line naming the target and the system's reason. A device or named pipe
    // is opened to be written directly.
    OutputFile(std::string target, std::FILE* standardOutput);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Appends bytes. Fails with std::runtime_error naming the target and the system's
    // reason, with OutputClosed for a closed pipe, or with Interrupted; the temporary file
    // is then gone.
    void append(const uint8_t* data, size_t size);
    void append(const std::vector<uint8_t>& bytes) { append(bytes.data(), bytes.size()); }
    // Overwrites bytes already written at `offset` from the start (a header whose sizes are
    // known at the end); false, writing nothing, when the output cannot go back (a pipe).
    bool rewrite(uint64_t offset, const std::vector<uint8_t>& bytes);
    // Removes the temporary file if it was not put in place (also done on destruction).
    void discard();

    // A file put in place when the run ends, not a stream written as it passes (standard
    // output, a device, a named pipe).
    bool isFile() const { return !temporary_.empty(); }
    // The target as the system names it (see createdName()), or "standard output".
    const std::string& name() const { return name_; }

private:
    friend void commitOutputs(const std::vector<OutputFile*>& outputs);

    void writeOut(const uint8_t* data, size_t size, CheckedCall call);
    // Writes what is buffered and closes the file; fails as append() does.
    void finish();
    [[noreturn]] void fail(SystemError error);

    std::string target_;  // where the file goes
    std::string name_;
    std::string temporary_;  // empty for an output written directly
    SystemFile file_;
    std::vector<uint8_t> buffer_;
    size_t buffered_ = 0;
    bool rewindable_ = false;
};

// Puts the outputs of a run in place together after writing what each holds: all of them,
// or none, a file already put in place taken back and the file it replaced restored. Fails
// as OutputFile::append() does, or with Interrupted before any file is put in place.
void commitOutputs(const std::vector<OutputFile*>& outputs);

}  // namespace sim

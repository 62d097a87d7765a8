// Output files that appear whole or not at all: the bytes go to a temporary file beside
// the target, which replaces the target only on commit. Standard output ("-") is written
// as the bytes come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sim {

class OutputFile {
public:
    // Prepares the output `target`, or `standardOutput` for "-": a file target is checked
    // and its temporary file created at once, so that an output that cannot be written
    // fails before anything else is done (std::runtime_error, one line naming the target).
    OutputFile(std::string target, std::FILE* standardOutput);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Appends bytes; fails with std::runtime_error naming the target, leaving no file behind.
    void append(const uint8_t* data, size_t size);
    void append(const std::vector<uint8_t>& bytes) { append(bytes.data(), bytes.size()); }
    // Overwrites bytes already written at `offset` from the start (a header whose sizes are
    // known at the end); false, writing nothing, when the output cannot go back (a pipe).
    bool rewrite(uint64_t offset, const std::vector<uint8_t>& bytes);
    // Moves the written file into place, or flushes standard output; fails with
    // std::runtime_error, leaving no file behind.
    void commit();
    // Removes the temporary file if it was not committed (also done on destruction).
    void discard();

    // The target as the user named it, or "standard output".
    const std::string& name() const { return name_; }
    bool isStandardOutput() const { return standard_; }

private:
    [[noreturn]] void fail(int error);

    std::string target_;  // where the file goes on commit
    std::string name_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
    bool standard_ = false;
    bool rewindable_ = false;
};

}  // namespace sim

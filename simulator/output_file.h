// Output files that appear whole or not at all: the bytes go to a temporary file beside
// the target, which replaces the target only on commit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sim {

class OutputFile {
public:
    explicit OutputFile(std::string target);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Appends bytes to the temporary file, creating it on first use; fails with
    // std::runtime_error naming the target, leaving nothing behind.
    void append(const uint8_t* data, size_t size);
    void append(const std::vector<uint8_t>& bytes) { append(bytes.data(), bytes.size()); }
    // Moves the written file into place (an empty file if nothing was appended); fails with
    // std::runtime_error, leaving nothing behind.
    void commit();
    // Removes the temporary file if it was not committed (also done on destruction).
    void discard();

    const std::string& target() const { return target_; }

private:
    void open();
    [[noreturn]] void fail(int error);

    std::string target_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
};

}  // namespace sim

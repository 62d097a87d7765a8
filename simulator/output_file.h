// Output files that appear whole or not at all: the bytes go to a temporary file beside
// the target, which replaces the target only on commit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class OutputFile {
public:
    explicit OutputFile(std::string target);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes `bytes` to the temporary file; fails with std::runtime_error naming the
    // target, leaving nothing behind.
    void write(const std::vector<uint8_t>& bytes);
    // Moves the written file into place; fails with std::runtime_error, removing it.
    void commit();
    // Removes the temporary file if it was not committed (also done on destruction).
    void discard();

    const std::string& target() const { return target_; }

private:
    std::string target_;
    std::string temporary_;
    bool written_ = false;
};

}  // namespace sim

// Which file a name stands for, so that two names of one file (another path to it, a
// link) are told apart from two files: the device and file number natively, the volume
// serial number and file index on Windows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sim {

struct FileIdentity {
    bool known = false;   // false: no file (a pipe, a terminal, nothing of that name)
    uint64_t volume = 0;  // device, or volume serial number
    uint64_t index = 0;   // inode, or file index
    // For a name of no existing file: the last part of the name, identified by its folder
    // (volume and index), so that two names of one new file are still the same.
    std::string leaf;

    bool operator==(const FileIdentity& other) const {
        return known && other.known && volume == other.volume && index == other.index &&
               leaf == other.leaf;
    }
};

// The identity of the file `path` names, links followed; of its folder and last part when
// no such file exists yet.
FileIdentity identifyPath(const std::string& path);

// The identity of the regular file an open stream reads or writes (standard input or
// output redirected to a file); not known for pipes and terminals.
FileIdentity identifyStream(std::FILE* stream);

}  // namespace sim

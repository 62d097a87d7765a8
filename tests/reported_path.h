// The path the system reports to a module that asks for its own file, replaced for the
// tests of names and paths that no file system here can hold (native build: the test
// program's dladdr stands in for the system's).
#pragma once

#include <optional>
#include <string>

// While it lives, a module that asks the system for the path of its own file is told `path`,
// or, without one, that the system cannot say. One at a time.
class ReportedPath {
public:
    explicit ReportedPath(std::optional<std::string> path);
    ~ReportedPath();
    ReportedPath(const ReportedPath&) = delete;
    ReportedPath& operator=(const ReportedPath&) = delete;

    const std::optional<std::string>& path() const { return path_; }

private:
    std::optional<std::string> path_;
};

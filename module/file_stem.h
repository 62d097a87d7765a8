// The file name part of a path, which the module's name is made of.
#pragma once

#include <algorithm>
#include <string_view>

namespace orv {

// The file name of `path` without its directory and extension: what follows the last of
// `separators`, up to the last '.' of that part, or all of it when it has no '.'.
template <class Char>
std::basic_string_view<Char> fileStem(std::basic_string_view<Char> path,
                                      std::basic_string_view<Char> separators) {
    // Without a separator, npos + 1 takes the path from its start. Cut in place rather than
    // with substr, whose range check would bring the C++ runtime's exceptions into the module.
    std::basic_string_view<Char> file = path;
    file.remove_prefix(path.find_last_of(separators) + 1);
    return std::basic_string_view<Char>(file.data(), std::min(file.rfind(Char('.')), file.size()));
}

}  // namespace orv

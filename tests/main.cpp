// The test program's entry: GoogleTest's own flags, and --module=PATH to run every test
// against another build of the module than the one beside the program.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "host/module_library.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const std::string flag = "--module=";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind(flag, 0) != 0 || argument.size() == flag.size()) {
            std::cerr << argv[0] << ": unknown argument " << argument << " (only --module=PATH)\n";
            return 2;
        }
        standin::ModuleLibrary::useDefaultPath(argument.substr(flag.size()));
    }
    return RUN_ALL_TESTS();
}

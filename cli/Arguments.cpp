// Command-line arguments shared by the commands.
#include "Cli.h"

#include <cstring>

Argument SplitArgument(const char* text) {
    Argument argument;
    const char* equals = strncmp(text, "--", 2) == 0 ? strchr(text, '=') : nullptr;
    if (equals == nullptr) {
        argument.name = text;
        return argument;
    }
    argument.name.assign(text, equals);
    argument.hasValue = true;
    argument.value = equals + 1;
    return argument;
}

bool TakeValue(const Argument& argument, int argc, char** argv, int* i, const char* command,
               std::string* value) {
    if (argument.hasValue) {
        *value = argument.value;
        return true;
    }
    if (*i + 1 >= argc) {
        PrintError(std::string("option ") + argument.name + " needs a value (see 'jbg2 " + command +
                   " --help')");
        return false;
    }
    *value = argv[++*i];
    return true;
}

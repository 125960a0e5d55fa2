// velto-unit: prints the unit file of the packaged service, so that the package
// ships exactly the unit that -install writes, with the package's folders.
// velto-unit <executable> <user> <config folder> <log folder> <state folder>
#include <cstdio>

#include "host/service/ServiceCommands.h"

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fputs("usage: velto-unit <executable> <user> <config folder> <log folder> <state folder>\n", stderr);
        return 2;
    }
    std::fputs(ServiceUnitText(TServiceUnit{argv[1], argv[2], THomeFolders{argv[3], argv[4], argv[5]}}).c_str(),
               stdout);
    return std::ferror(stdout) ? 1 : 0;
}

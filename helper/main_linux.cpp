// The Linux entry point of the helper, apart from the system layer so that
// the tests and the fuzz targets can link the rest.
#include "helper.h"

#include <csignal>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    return watchdog::runHelper(std::vector<std::string>(argv + 1, argv + argc));
}

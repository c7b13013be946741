// launchctl stand-in: unloading a launchd job lets its running instance go.

#include <string>
#include <vector>

#include "launchctl/Launchctl.h"

int main(int argc, char** argv) {
    return launchd::Launchctl().run(std::vector<std::string>(argv + 1, argv + argc));
}

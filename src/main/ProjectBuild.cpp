#include "main/ProjectBuild.h"

#include <stdexcept>

int runProjectBuild(const DriverOptions&, const std::string&, const char*) {
    throw std::runtime_error("zelm: project builds are not built yet");
}

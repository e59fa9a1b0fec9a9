#include "driver/Scaffold.h"

#include <stdexcept>

void cmdInit(const std::filesystem::path&) {
    throw std::runtime_error("zelm: project scaffolding is not built yet");
}

// Translation-unit assembly (placeholder until the code generator lands).
#include "codegen/CEmitter.h"

#include <stdexcept>

CEmitter::CEmitter() = default;
CEmitter::~CEmitter() = default;

std::string CEmitter::emitModules(const std::vector<Module>&, bool) {
    throw std::runtime_error("zelm: code generation is not built yet");
}

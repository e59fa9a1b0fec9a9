#include "packaging/NpmBundle.h"

#include <stdexcept>

namespace qor_npm_bundle {

void run(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&) {
    throw std::runtime_error("zelm: npm bundling is not built yet");
}

std::string shSingleQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace qor_npm_bundle

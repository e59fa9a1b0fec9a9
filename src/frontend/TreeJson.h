// Reads the syntax tree JSON that the parser script returns.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>

// Thrown when objects and arrays nest deeper than the reader allows.
class TreeJsonTooDeep : public std::runtime_error {
public:
    TreeJsonTooDeep() : std::runtime_error("JSON nested too deeply") {}
};

// Parses `text` as strictly as the JSON library does, with one difference:
// a \u escape of a lone surrogate (JSON.stringify writes one for a string
// such as '\uD800') is kept as the surrogate's three-byte generalized UTF-8
// form instead of being rejected, which the runtime reads back as the same
// UTF-16 unit. Numbers are typed as the JSON library types them. The reader
// is not recursive; objects and arrays nested more than `maxDepth` levels
// throw TreeJsonTooDeep, and malformed text throws std::runtime_error.
nlohmann::json readTreeJson(const std::string& text, std::size_t maxDepth);

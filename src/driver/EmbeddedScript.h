// Scripts carried inside the executable as bytes: the control-plane unit
// (the whole program of a control-plane build) and the island byte array
// (put in front of the generated unit of a hybrid build).
#pragma once

#include <string>
#include <vector>

// "static const unsigned char <name>[] = {", the bytes as 0x.. items, 20 to a
// line, a terminating 0x00 item, "};", then `lengthLineStart`, the byte count
// (terminator not counted) in decimal and `lengthLineEnd`.
std::string byteArrayText(const std::string& name, const std::string& lengthLineStart,
                          const std::string& lengthLineEnd, const std::vector<unsigned char>& bytes);

// The control-plane unit that runs `script` in the embedded engine.
std::string controlPlaneUnit(const std::vector<unsigned char>& script);

// The island banner and byte array of a hybrid build.
std::string islandByteArray(const std::vector<unsigned char>& island);

// The support files trivane-sim hands out: the bootstrap image the program
// loads over the debug serial port, and the manufacturing schema and example
// document that fit the emulated Vantor and Skiv expanders (written by the
// project in support/, built into trivane-sim).
#pragma once

#include <filesystem>
#include <string>

namespace sim {

// Writes every support file into `dir` (created when missing), each replaced
// in one step so that a reader never sees half a file. False with `error`
// set when one cannot be written.
bool writeSupportFiles(const std::filesystem::path& dir, std::string& error);

}  // namespace sim

// The fuzz input as a file that the code under test opens by path, kept in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Replaces the file's contents with `data` and returns its path (/proc/self/fd/N of a memfd).
const std::string& FuzzInputFile(const std::uint8_t* data, std::size_t size);
// A folder of this process for outputs, made once.
const std::string& FuzzOutputDir();

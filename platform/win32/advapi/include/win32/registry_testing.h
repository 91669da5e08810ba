// Test controls of the registry store. Never called by product code.
#pragma once

#include <string>

namespace win32::testing {

// Closes every open key handle and forgets the store; the next registry call loads it again
// from the file named by CORVANE_REGISTRY.
void ReloadRegistry();

// The whole store in its text form (what would be saved); loads it first when needed.
// Empty when the store file could not be loaded.
std::string RegistryText();

// Why the store file could not be loaded ("<path>:<line>: <reason>"); empty when it loaded.
std::string RegistryLoadError();

}  // namespace win32::testing

// Test controls of the kernel substitute. Never called by driver code.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ntos/ntddk.h"

namespace ntos::testing {

// ---- Bug checks --------------------------------------------------------------------------

struct BugCheck {
  ULONG code = 0;
  ULONG_PTR parameters[4] = {};
  std::string what;
};
// Called on a bug check. The default prints the stop and aborts; a test may install one that
// throws (the kernel state is then the test's to restore, e.g. ResetIrql). Returns the old one.
using BugCheckHandler = std::function<void(const BugCheck&)>;
BugCheckHandler SetBugCheckHandler(BugCheckHandler handler);
// Puts the calling thread back at PASSIVE_LEVEL after a caught bug check.
void ResetIrql();

// ---- Pool --------------------------------------------------------------------------------

struct PoolBlock {
  ULONG tag = 0;
  POOL_TYPE type = NonPagedPool;
  SIZE_T size = 0;
};
// Blocks allocated and not freed, optionally of one tag only.
std::vector<PoolBlock> LivePoolBlocks(std::optional<ULONG> tag = std::nullopt);
// "tag 'gaT' 18 bytes non-paged" lines, empty when nothing is left.
std::string DescribePool(const std::vector<PoolBlock>& blocks);
// Makes the n-th following pool allocation fail (1 = the next one); 0 switches off.
void FailNthPoolAllocation(unsigned n);
// Allocations made so far (to find an n for FailNthPoolAllocation).
unsigned PoolAllocationCount();
// IRPs allocated and not freed.
unsigned LiveIrps();

// ---- Threads -----------------------------------------------------------------------------

// System threads (PsCreateSystemThread) that have not ended yet. A thread counts as ended
// before its thread object is signalled.
unsigned RunningSystemThreads();

// ---- Power manager -----------------------------------------------------------------------

// The next PoRequestPowerIrp fails with `status` without sending anything.
void RefuseNextPowerRequest(NTSTATUS status);
// Waits until every power request sent by PoRequestPowerIrp has completed.
void DrainPowerRequests();

// ---- Object namespace and registry -------------------------------------------------------

// Target of a symbolic link, or nothing.
std::optional<std::u16string> SymbolicLinkTarget(const std::u16string& link);
bool DeviceNameExists(const std::u16string& name);

// Absolute registry paths ("\REGISTRY\MACHINE\..."); keys on the way are created.
void RegistrySetString(const std::u16string& key, const std::u16string& name,
                       const std::u16string& value);
void RegistrySetDword(const std::u16string& key, const std::u16string& name, ULONG value);
void RegistrySetRaw(const std::u16string& key, const std::u16string& name, ULONG type,
                    const std::vector<std::uint8_t>& data);
void RegistryDeleteValue(const std::u16string& key, const std::u16string& name);
struct RegistryValue {
  ULONG type = REG_NONE;
  std::vector<std::uint8_t> data;
};
std::optional<RegistryValue> RegistryGet(const std::u16string& key, const std::u16string& name);
// Names of the values of a key (empty when the key does not exist).
std::vector<std::u16string> RegistryValueNames(const std::u16string& key);
// Whether a key exists and was created volatile.
std::optional<bool> RegistryKeyIsVolatile(const std::u16string& key);
// A restart of the system: volatile keys are gone.
void RegistryDropVolatileKeys();
// Text of a REG_SZ value's data (up to its terminator).
std::u16string RegistryString(const RegistryValue& value);

// ---- Strings -----------------------------------------------------------------------------

std::string Narrow(const std::u16string& s);  // ASCII only; others as '?'

}  // namespace ntos::testing

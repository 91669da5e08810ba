// Tagged pool with accounting: every block is recorded with its tag until it is freed, a test
// can make the n-th allocation fail, and a bad or double free is a bug check.
#include <cstdlib>
#include <map>
#include <sstream>

#include "internal.h"
#include "ntos/testing.h"

using namespace ntos::detail;

namespace {

// One pool serves every caller. lock guards all three counters and the map, and blocks maps each
// live block's address to its tag, type and size.
struct Pool {
  std::mutex lock;
  std::map<void*, ntos::testing::PoolBlock> blocks;
  unsigned allocations = 0;
  unsigned fail_at = 0;  // allocation number that fails, 0 for none
};

// Allocated once and never deleted, so the pool stays usable while static destructors still free
// blocks at exit.
Pool& ThePool() {
  static Pool* pool = new Pool();
  return *pool;
}

constexpr ULONG kUntagged = 0x656E6F4E;  // 'None'

}  // namespace

// Counts every allocation attempt that reaches it. When the count equals fail_at it reports true
// once and disarms. With allocations = 10, FailNthPoolAllocation(2) sets fail_at to 12: attempt 11
// passes and attempt 12 fails.
bool ntos::detail::AllocationFaultDue() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> hold(pool.lock);
  ++pool.allocations;
  if (pool.fail_at != 0 && pool.allocations == pool.fail_at) {
    pool.fail_at = 0;
    return true;
  }
  return false;
}

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag) {
  if (type == PagedPool) RequireAtMostDispatch("paged pool allocation");
  if (type == PagedPool && Irql() > APC_LEVEL)
    BugCheck(IRQL_NOT_LESS_OR_EQUAL, "paged pool allocation at DISPATCH_LEVEL", Irql());
  if (type != NonPagedPool && type != PagedPool && type != NonPagedPoolNx)
    BugCheck(BAD_POOL_CALLER, "unknown pool type", type);
  if (AllocationFaultDue()) return nullptr;
  Pool& pool = ThePool();
  // Zero bytes becomes one, so malloc returns a distinct address that can be recorded and later
  // freed.
  if (bytes == 0) bytes = 1;
  // Pool content is not zeroed; fill it so that a driver relying on zeroes shows it.
  void* block = std::malloc(bytes);
  if (block == nullptr) return nullptr;
  std::memset(block, 0xCD, bytes);
  std::lock_guard<std::mutex> hold(pool.lock);
  pool.blocks[block] = ntos::testing::PoolBlock{tag, type, bytes};
  return block;
}

PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes) {
  return ExAllocatePoolWithTag(type, bytes, kUntagged);
}

// Tag 0, which ExFreePool passes, skips the tag comparison. The lock is released before each
// BugCheck, so a handler can call back into the pool without deadlock on the non-recursive mutex.
void ExFreePoolWithTag(PVOID block, ULONG tag) {
  RequireAtMostDispatch("ExFreePool");
  Pool& pool = ThePool();
  {
    std::unique_lock<std::mutex> hold(pool.lock);
    auto it = pool.blocks.find(block);
    if (it == pool.blocks.end()) {
      hold.unlock();
      BugCheck(BAD_POOL_CALLER, "free of a block that is not allocated pool",
               reinterpret_cast<ULONG_PTR>(block));
    }
    if (tag != 0 && it->second.tag != tag) {
      ULONG held = it->second.tag;
      hold.unlock();
      BugCheck(BAD_POOL_CALLER, "free with a tag other than the block's",
               reinterpret_cast<ULONG_PTR>(block), tag, held);
    }
    // The record is erased before the memory is freed. Once freed, malloc may hand the same
    // address to another thread, and that thread's new record must not be erased by this call.
    pool.blocks.erase(it);
  }
  std::free(block);
}

void ExFreePool(PVOID block) { ExFreePoolWithTag(block, 0); }

namespace ntos::testing {

std::vector<PoolBlock> LivePoolBlocks(std::optional<ULONG> tag) {
  std::lock_guard<std::mutex> hold(ThePool().lock);
  std::vector<PoolBlock> out;
  for (const auto& [p, b] : ThePool().blocks)
    if (!tag || b.tag == *tag) out.push_back(b);
  return out;
}

std::string DescribePool(const std::vector<PoolBlock>& blocks) {
  std::ostringstream out;
  for (const auto& b : blocks) {
    char tag[5] = {};
    for (int i = 0; i < 4; ++i) {
      // Characters come from the low byte upward and stop at the first zero byte. Tag 0x41424344
      // prints as DCBA, and an unprintable byte shows as '.'.
      char c = static_cast<char>((b.tag >> (8 * i)) & 0xFF);
      if (c == 0) break;
      tag[i] = (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    out << "pool block tag '" << tag << "' (0x" << std::hex << b.tag << std::dec << ") " << b.size
        << " bytes " << (b.type == PagedPool ? "paged" : "non-paged") << "\n";
  }
  return out.str();
}

void FailNthPoolAllocation(unsigned n) {
  std::lock_guard<std::mutex> hold(ThePool().lock);
  // n counts from now. With 7 allocations made, n = 1 fails the 8th, and 0 disarms.
  ThePool().fail_at = n == 0 ? 0 : ThePool().allocations + n;
}

unsigned PoolAllocationCount() {
  std::lock_guard<std::mutex> hold(ThePool().lock);
  return ThePool().allocations;
}

}  // namespace ntos::testing

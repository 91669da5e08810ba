// The one processor of the 9x substitute and its software interrupt vectors.
#include <array>
#include <atomic>

#include "vmm/vmm.h"

namespace vmm {
namespace {

std::array<std::atomic<PFN_INT_HANDLER>, 256> g_vectors{};

}  // namespace

std::recursive_mutex& Processor() {
  static std::recursive_mutex processor;
  return processor;
}

PFN_INT_HANDLER Set_Int_Vector(BYTE vector, PFN_INT_HANDLER handler) {
  return g_vectors[vector].exchange(handler);
}

void Raise_Software_Interrupt(BYTE vector) {
  if (PFN_INT_HANDLER handler = g_vectors[vector].load()) handler(vector);
}

}  // namespace vmm

// The VMM, PELDR and VCOMM substitute: heap, time, time-outs, modules, DCB mapping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "vmm/peldr.h"
#include "vmm/testing.h"
#include "win32/testing.h"

namespace {

// The live-block count is taken first so the test depends only on differences from it, whatever
// earlier tests left allocated.
TEST(VmmHeap, AllocatesResizesAndRefusesForeignBlocks) {
  unsigned live = vmm::testing::LiveHeapBlocks();
  auto* block = static_cast<BYTE*>(_HeapAllocate(16, HEAPZEROINIT));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0);
  block[0] = 42;
  // The next heap allocation is made to fail, so the resize below returns null and the original
  // block, with its 42, must survive untouched.
  vmm::testing::FailNthHeapAlloc(1);
  EXPECT_EQ(_HeapReAllocate(block, 64, 0), nullptr);
  EXPECT_EQ(block[0], 42) << "a failed resize keeps the block";
  // Growing with HEAPZEROINIT keeps the old 16 bytes and zeroes the new tail, as bytes 0 and 63
  // show.
  auto* grown = static_cast<BYTE*>(_HeapReAllocate(block, 64, HEAPZEROINIT));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown[0], 42);
  EXPECT_EQ(grown[63], 0);
  int local = 0;
  // A stack address the heap never handed out is refused; the count stays at live + 1 because
  // grown is still held.
  EXPECT_FALSE(_HeapFree(&local, 0));
  EXPECT_EQ(vmm::testing::LiveHeapBlocks(), live + 1);
  EXPECT_TRUE(_HeapFree(grown, 0));
  EXPECT_EQ(vmm::testing::LiveHeapBlocks(), live);
}

// g_fired sums the ref values of the callbacks that ran; g_held records whether the processor was
// held during the latest run.
std::atomic<int> g_fired{0};
std::atomic<bool> g_held{false};
void Count(void* ref, DWORD) {
  // The processor is held: another thread cannot take it now.
  g_held = !std::async(std::launch::async, [] {
              // The probe runs on another thread and releases the lock at once if it got it, so it
              // leaves the processor as it found it.
              bool got = vmm::Processor().try_lock();
              if (got) vmm::Processor().unlock();
              return got;
            }).get();
  g_fired += *static_cast<int*>(ref);
}

// Time-outs fire on another thread, so this polls for up to 5 s of real time and reports whether
// g_fired reached exactly value.
bool WaitFired(int value) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (g_fired != value && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return g_fired == value;
}

TEST(VmmTime, TimeOutsFireOnTheMovedClockWithTheProcessorHeld) {
  g_fired = 0;
  int one = 1, ten = 10;
  // Two 60000 ms time-outs are set and b is cancelled, so moving the clock 60000 ticks fires only
  // a: g_fired becomes 1, not 11.
  TIMEOUTHANDLE a = Set_Global_Time_Out(60000, &one, &Count);
  TIMEOUTHANDLE b = Set_Global_Time_Out(60000, &ten, &Count);
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  Cancel_Time_Out(b);
  win32::testing::AdvanceTicks(60000);
  ASSERT_TRUE(WaitFired(1));
  EXPECT_TRUE(g_held);
  Cancel_Time_Out(a);  // fired already: ignored
  Cancel_Time_Out(0);

  // Cancelled with interrupts disabled after falling due: it does not run.
  {
    // With interrupts disabled, the zero-delay time-out cannot run even though it falls due during
    // the 20 ms sleep; cancelling it before they are enabled means it never runs, so g_fired stays
    // 1.
    vmm::InterruptsDisabled cli;
    TIMEOUTHANDLE c = Set_Global_Time_Out(0, &ten, &Count);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Cancel_Time_Out(c);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(g_fired, 1);
}

TEST(VmmTime, SleepEndsWhenTheClockIsMoved) {
  // The sleep asks for an hour of ticks; the loop below moves the clock ten minutes every 5 ms of
  // real time until it ends, so at least 3600000 ticks pass.
  auto sleeper = std::async(std::launch::async, [] {
    DWORD start = Get_System_Time();
    Time_Slice_Sleep(3600000);
    return Get_System_Time() - start;
  });
  while (sleeper.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
    win32::testing::AdvanceTicks(600000);
  EXPECT_GE(sleeper.get(), 3600000u);
}

// Adding the vector number means one delivery of 0x53 leaves g_fired at exactly 0x53.
void Vector(BYTE vector) { g_fired += vector; }

TEST(VmmInterrupts, SoftwareInterruptReachesTheInstalledHandler) {
  g_fired = 0;
  // With no handler installed the raise does nothing; Set_Int_Vector returns the previous handler,
  // null at first and &Vector when it is removed.
  vmm::Raise_Software_Interrupt(0x53);
  EXPECT_EQ(g_fired, 0);
  EXPECT_EQ(vmm::Set_Int_Vector(0x53, &Vector), nullptr);
  vmm::Raise_Software_Interrupt(0x53);
  EXPECT_EQ(g_fired, 0x53);
  EXPECT_EQ(vmm::Set_Int_Vector(0x53, nullptr), &Vector);
}

DWORD Export(void*) { return 7; }

TEST(Peldr, ModulesComeAndGoAndExportsAreFoundByDecoratedName) {
  // The export is listed under its decorated stdcall name; the bare name finds nothing, while the
  // module name matches in any case.
  static const PeExport exports[] = {{"__TEST_SendPacketFromVxD@4", reinterpret_cast<void*>(&Export)}};
  static const PeModuleImage image = {"TESTUSB.SYS", exports, 1};
  HPEMODULE module = 0;
  EXPECT_EQ(_PELDR_GetModuleHandle("TESTUSB.SYS", &module), PELDR_ERR_MODULENOTFOUND);
  HPEMODULE loaded = peldr::LoadModule(image);
  ASSERT_NE(loaded, 0u);
  EXPECT_EQ(peldr::LoadModule(image), 0u) << "already loaded";
  ASSERT_EQ(_PELDR_GetModuleHandle("testusb.sys", &module), PELDR_ERR_NOERROR);
  EXPECT_EQ(module, loaded);
  EXPECT_EQ(_PELDR_GetProcAddress(module, "__TEST_SendPacketFromVxD@4", 0),
            reinterpret_cast<void*>(&Export));
  EXPECT_EQ(_PELDR_GetProcAddress(module, "SendPacketFromVxD", 0), nullptr);
  // After the free, the old handle resolves no export, and a reload gets a new handle.
  EXPECT_TRUE(peldr::FreeModule(loaded));
  EXPECT_EQ(_PELDR_GetProcAddress(module, "__TEST_SendPacketFromVxD@4", 0), nullptr);
  EXPECT_EQ(_PELDR_GetModuleHandle("TESTUSB.SYS", &module), PELDR_ERR_MODULENOTFOUND);
  HPEMODULE again = peldr::LoadModule(image);
  EXPECT_NE(again, loaded) << "handles are not reused";
  EXPECT_TRUE(peldr::FreeModule(again));
  EXPECT_EQ(peldr::LoadModuleFile("/nonexistent/module.so"), 0u);
}

TEST(VcommDcb, Win32AndRing0SettingsMapBothWays) {
  DCB win{};
  win.DCBlength = sizeof(DCB);
  win.BaudRate = 57600;
  win.fBinary = 1;
  win.fOutxCtsFlow = 1;
  win.fDtrControl = DTR_CONTROL_HANDSHAKE;
  win.fRtsControl = RTS_CONTROL_DISABLE;
  win.fOutX = 1;
  win.XonLim = 100;
  win.XoffLim = 200;
  win.ByteSize = 7;
  win.Parity = EVENPARITY;
  win.StopBits = TWOSTOPBITS;
  win.XonChar = 0x11;
  win.EvtChar = 'E';
  _DCB ring0{};
  ASSERT_TRUE(VCOMM_Map_Win32DCB_To_Ring0(&win, &ring0));
  // The ring-0 length is 48 whatever the Win32 size; each Win32 flag becomes one BM_ bit, DTR
  // handshake becoming BM_DTR_FLOW.
  EXPECT_EQ(ring0.DCBLength, 48u);
  EXPECT_EQ(ring0.BaudRate, 57600u);
  EXPECT_EQ(ring0.BitMask, BM_BINARY | BM_OUTX_CTS_FLOW | BM_DTR_FLOW | BM_RTS_DISABLE | BM_OUTX);
  EXPECT_EQ(ring0.XoffLim, 200u);
  EXPECT_EQ(ring0.EvtChar1, 'E');
  DCB back{};
  ASSERT_TRUE(VCOMM_Map_Ring0DCB_To_Win32(&ring0, &back));
  EXPECT_EQ(back.DCBlength, sizeof(DCB));
  EXPECT_EQ(back.fDtrControl, static_cast<DWORD>(DTR_CONTROL_HANDSHAKE));
  EXPECT_EQ(back.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
  // Mapping back must reproduce every byte of the original DCB, so the round trip loses nothing.
  EXPECT_EQ(std::memcmp(&back, &win, sizeof win), 0);
  // A ring-0 XonLim too wide for the 16-bit Win32 field comes back as 0xFFFF.
  ring0.XonLim = 0xFFFFFFFF;
  ASSERT_TRUE(VCOMM_Map_Ring0DCB_To_Win32(&ring0, &back));
  EXPECT_EQ(back.XonLim, 0xFFFF);
}

TEST(VcommClient, CallsOnHandlesThatAreNotOpenFail) {
  // A zeroed PortData was never opened, so reading or closing it fails, as does closing null.
  PortData fake{};
  DWORD n = 0;
  char buffer[4];
  EXPECT_FALSE(VCOMM_ReadComm(&fake, buffer, 4, &n));
  EXPECT_FALSE(VCOMM_CloseComm(&fake));
  EXPECT_FALSE(VCOMM_CloseComm(nullptr));
  LONG error = 0;
  // No port driver serves COM200, so the open fails and writes IE_HARDWARE to error.
  EXPECT_EQ(VCOMM_OpenComm("COM200", 1, &error), nullptr);
  EXPECT_EQ(error, IE_HARDWARE);
  EXPECT_EQ(vcomm::InitializePort("COM200"), 0u) << "no port driver registered";
}

}  // namespace

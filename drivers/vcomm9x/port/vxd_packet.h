// The record and the codes of the hand-off between a port and its 32-bit USB COM driver.
#pragma once

#include <cstddef>

#include "win32/types.h"

// Requests.
#define PACKET_WRITE 10002u
#define PACKET_SETUP 10003u
#define PACKET_OPEN 10004u
#define PACKET_CLOSE 10005u
#define PACKET_RX_STATE 10007u
#define PACKET_TIMEOUTS 10008u

// Events of PacketCallback, TAVROVPD's numbering (TAVROVCM.SYS).
#define EVENT_RX_DATA 4u
#define EVENT_TX_DONE 5u
#define EVENT_REMOVED 6u

// Events of PacketCallback, TAVROPD's numbering (Tavrocom.sys).
#define TAVRO_EVENT_TX_READY 0u
#define TAVRO_EVENT_RX_DATA 2u
#define TAVRO_EVENT_TX_DONE 5u
#define TAVRO_EVENT_REMOVED 6u

// SendPacket's result when the USB driver or its export cannot be found.
#define SEND_PACKET_NO_DRIVER 0xC0000001u

// The USB driver's entry for a port's events: port object, event, data, count. Returns 1. The
// caller removes the four arguments.
using PFN_PACKET_CALLBACK = DWORD (*)(void* port, DWORD event, const void* data, DWORD count);

// The single argument of SendPacketFromVxD; lives on the caller's stack for the call.
struct VxdPacket {
  const char* NamePtr;
  DWORD Request;
  void* Params;
};

// SendPacketFromVxD removes its one argument itself (stdcall, hence the "@4" of its export
// name). Only the 32-bit build has a calling convention to choose.
#if defined(__i386__)
#define VXD_STDCALL __attribute__((stdcall))
#else
#define VXD_STDCALL
#endif
using PFN_SEND_PACKET_FROM_VXD = DWORD(VXD_STDCALL*)(VxdPacket* packet);

// PACKET_WRITE parameters.
struct PacketWriteParams {
  const char* Buffer;
  DWORD Count;
};

// PACKET_SETUP parameters.
struct PacketSetupParams {
  PFN_PACKET_CALLBACK Callback;
  void* Port;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(VxdPacket) == 12);
static_assert(offsetof(VxdPacket, Request) == 4 && offsetof(VxdPacket, Params) == 8);
static_assert(sizeof(PacketWriteParams) == 8 && offsetof(PacketWriteParams, Count) == 4);
static_assert(sizeof(PacketSetupParams) == 8 && offsetof(PacketSetupParams, Port) == 4);
#endif

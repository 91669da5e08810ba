// VCOMM, the Windows 9x communications layer: its records, the services a port driver calls,
// and the client side that kernel32 uses to reach a port.
//
// Records keep the 32-bit layouts of the platform. Those that hold addresses have those sizes
// only in the 32-bit build; the layout checks for them are made there.
#pragma once

#include <cstddef>

#include "win32/kernel32.h"

// ---- Ring-0 line settings -----------------------------------------------------------------
// BitMask bits.
#define BM_BINARY 0x00000001u
#define BM_RTS_DISABLE 0x00000002u
#define BM_PARITY 0x00000004u
#define BM_OUTX_CTS_FLOW 0x00000008u
#define BM_OUTX_DSR_FLOW 0x00000010u
#define BM_TX_CONTINUE_ON_XOFF 0x00000020u
#define BM_DSR_SENSITIVITY 0x00000040u
#define BM_DTR_DISABLE 0x00000080u
#define BM_OUTX 0x00000100u
#define BM_INX 0x00000200u
#define BM_PERR_CHAR 0x00000400u
#define BM_NULL_STRIP 0x00000800u
#define BM_ABORT_ON_ERROR 0x00001000u
#define BM_DTR_FLOW 0x00002000u
#define BM_RTS_FLOW 0x00004000u
#define BM_IGNORE_OUTPUT_HOLD 0x00008000u  // output flow control does not hold output back

struct _DCB {
  DWORD DCBLength;
  DWORD BaudRate;
  DWORD BitMask;
  DWORD XonLim;
  DWORD XoffLim;
  WORD wFlags;
  BYTE ByteSize;
  BYTE Parity;
  BYTE StopBits;
  BYTE XonChar;
  BYTE XoffChar;
  BYTE ErrorChar;
  BYTE EofChar;
  BYTE EvtChar1;
  BYTE EvtChar2;
  BYTE bReserved;
  DWORD RlsTimeout;
  DWORD CtsTimeout;
  DWORD DsrTimeout;
  DWORD TxDelay;
};
static_assert(sizeof(_DCB) == 48);
static_assert(offsetof(_DCB, BaudRate) == 4 && offsetof(_DCB, BitMask) == 8);
static_assert(offsetof(_DCB, XonLim) == 12 && offsetof(_DCB, XoffLim) == 16);
static_assert(offsetof(_DCB, ByteSize) == 22 && offsetof(_DCB, StopBits) == 24);
static_assert(offsetof(_DCB, EvtChar2) == 30 && offsetof(_DCB, RlsTimeout) == 32);
static_assert(offsetof(_DCB, TxDelay) == 44);

// PortSetCommState action mask: which fields of the _DCB are meant.
#define MASK_BAUD_RATE 0x00000001u
#define MASK_BIT_MASK 0x00000002u
#define MASK_XON_LIM 0x00000004u
#define MASK_XOFF_LIM 0x00000008u
#define MASK_BYTE_SIZE 0x00000010u
#define MASK_PARITY 0x00000020u
#define MASK_STOP_BITS 0x00000040u
#define MASK_XON_CHAR 0x00000080u
#define MASK_XOFF_CHAR 0x00000100u
#define MASK_ERROR_CHAR 0x00000200u
#define MASK_EOF_CHAR 0x00000400u
#define MASK_EVT_CHAR1 0x00000800u
#define MASK_EVT_CHAR2 0x00001000u
#define MASK_RLS_TIMEOUT 0x00002000u
#define MASK_CTS_TIMEOUT 0x00004000u
#define MASK_DSR_TIMEOUT 0x00008000u
#define MASK_TX_DELAY 0x00010000u

// ---- Properties, configuration, queue status ----------------------------------------------
struct _COMMPROP {
  WORD wPacketLength;
  WORD wPacketVersion;
  DWORD dwServiceMask;
  DWORD dwReserved1;
  DWORD dwMaxTxQueue;
  DWORD dwMaxRxQueue;
  DWORD dwMaxBaud;
  DWORD dwProvSubType;
  DWORD dwProvCapabilities;
  DWORD dwSettableParams;
  DWORD dwSettableBaud;
  WORD wSettableData;
  WORD wSettableStopParity;
  DWORD dwCurrentTxQueue;
  DWORD dwCurrentRxQueue;
  DWORD dwProvSpec1;
  DWORD dwProvSpec2;
  WCHAR wcProvChar[1];
};
static_assert(sizeof(_COMMPROP) == 64);
static_assert(offsetof(_COMMPROP, dwMaxBaud) == 20 && offsetof(_COMMPROP, dwSettableBaud) == 36);
static_assert(offsetof(_COMMPROP, wSettableStopParity) == 42);
static_assert(offsetof(_COMMPROP, dwCurrentTxQueue) == 44);
static_assert(offsetof(_COMMPROP, dwCurrentRxQueue) == 48);

// The Win32 configuration record; the port's part ends after wcProviderData[0] (50 bytes).
struct COMMCONFIG {
  DWORD dwSize;
  WORD wVersion;
  WORD wReserved;
  DCB dcb;
  DWORD dwProviderSubType;
  DWORD dwProviderOffset;
  DWORD dwProviderSize;
  WCHAR wcProviderData[1];
};
using LPCOMMCONFIG = COMMCONFIG*;
static_assert(offsetof(COMMCONFIG, dcb) == 8);
static_assert(offsetof(COMMCONFIG, dwProviderSubType) == 36);
static_assert(offsetof(COMMCONFIG, wcProviderData) + sizeof(WCHAR) == 50);

// PortGetQueueStatus and PortClearError.
struct _COMSTAT {
  DWORD BitMask;
  DWORD cbInque;
  DWORD cbOutque;
};
static_assert(sizeof(_COMSTAT) == 12);

// ---- The port record ----------------------------------------------------------------------
struct PortData;
struct PortFunctions;

// dwLastError codes.
#define IE_OPEN (-2)
#define IE_DEFAULT (-5)
#define IE_HARDWARE (-10)
#define IE_BYTESIZE (-11)
#define IE_BAUDRATE (-12)
#define IE_EXTINVALID (-20)
#define IE_CONFIGSHORT (-21)

// dwCommError bits.
#define CE_CTSTO 0x00000020u
#define CE_DSRTO 0x00000040u
#define CE_RLSDTO 0x00000080u

// Events.
#define EV_RXCHAR 0x00000001u
#define EV_RXFLAG 0x00000002u
#define EV_TXEMPTY 0x00000004u
#define EV_ERR 0x00000080u

// Notification kinds.
#define CN_RECEIVE 1u
#define CN_TRANSMIT 2u
#define CN_EVENT 4u

// wFlags of PortData.
#define PD_TX_PENDING 0x0002u  // a transmit confirmation left bytes in the transmit queue

// ValidPortData while a client has the port open.
#define PORTDATA_SIGNATURE 0x534D5446u
#define PORTDATA_SIGNATURE_ALT 0x46544D53u

struct PortData {
  WORD PDLength;
  WORD PDVersion;
  PortFunctions* PDfunctions;
  DWORD PDNumFunctions;
  DWORD dwLastError;
  DWORD dwClientEventMask;  // kept by VCOMM for its client
  DWORD dwClientRefData;
  DWORD dwClientReserved[6];
  DWORD dwDetectedEvents;
  DWORD dwCommError;
  BYTE bMSRShadow;
  BYTE bReserved;
  WORD wFlags;
  BYTE LossByte;
  BYTE bReserved2[3];
  BYTE* QInAddr;
  DWORD QInSize;
  BYTE* QOutAddr;
  DWORD QOutSize;
  DWORD QInCount;  // QInCount, QInGet, QInPut stay together: the USB driver reads all three
  DWORD QInGet;
  DWORD QInPut;
  DWORD QOutCount;
  DWORD QOutGet;
  DWORD QOutPut;
  DWORD ValidPortData;
  DWORD dwLoadHandle;
  COMMTIMEOUTS cmto;  // kept by VCOMM; the port forwards it to the USB driver
  DWORD dwReserved3[2];
  DWORD dwLastReceiveTime;
  DWORD dwReserved4;
};
using HPORT = PortData*;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(PortData) == 148);
static_assert(offsetof(PortData, PDfunctions) == 4 && offsetof(PortData, dwLastError) == 12);
static_assert(offsetof(PortData, dwDetectedEvents) == 48 && offsetof(PortData, bMSRShadow) == 56);
static_assert(offsetof(PortData, wFlags) == 58 && offsetof(PortData, QInAddr) == 64);
static_assert(offsetof(PortData, QInCount) == 80 && offsetof(PortData, QOutCount) == 92);
static_assert(offsetof(PortData, ValidPortData) == 104 && offsetof(PortData, cmto) == 112);
static_assert(offsetof(PortData, dwLastReceiveTime) == 140);
#endif
static_assert(offsetof(PortData, QInGet) == offsetof(PortData, QInCount) + 4 &&
              offsetof(PortData, QInPut) == offsetof(PortData, QInCount) + 8);

// ---- Port functions -----------------------------------------------------------------------
// A client's notification function: port, reference data, CN_ kind, event word.
using PFN_NOTIFY = void (*)(HPORT port, DWORD ref_data, DWORD kind, DWORD events);

// The port driver's entries, in VCOMM's order. Each returns nonzero for success.
struct PortFunctions {
  BOOL (*pPortSetCommState)(HPORT, _DCB* dcb, DWORD action_mask);
  BOOL (*pPortGetCommState)(HPORT, _DCB* dcb);
  BOOL (*pPortSetup)(HPORT, BYTE* rx_buffer, DWORD rx_size, BYTE* tx_buffer, DWORD tx_size);
  BOOL (*pPortTransmitChar)(HPORT, char c);
  BOOL (*pPortClose)(HPORT);
  BOOL (*pPortGetQueueStatus)(HPORT, _COMSTAT* status);
  BOOL (*pPortClearError)(HPORT, _COMSTAT* status, DWORD* errors);
  BOOL (*pPortSetModemStatusShadow)(HPORT, BYTE* shadow);
  BOOL (*pPortGetProperties)(HPORT, _COMMPROP* properties);
  BOOL (*pPortEscapeFunction)(HPORT, DWORD code, ULONG_PTR input, void* output);
  BOOL (*pPortPurge)(HPORT, DWORD which);
  BOOL (*pPortSetEventMask)(HPORT, DWORD mask, DWORD* event_word);
  BOOL (*pPortGetEventMask)(HPORT, DWORD mask, DWORD* events);
  BOOL (*pPortWrite)(HPORT, const char* buffer, DWORD count, DWORD* written);
  BOOL (*pPortRead)(HPORT, char* buffer, DWORD count, DWORD* read);
  BOOL (*pPortEnableNotification)(HPORT, PFN_NOTIFY function, DWORD ref_data);
  BOOL (*pPortSetReadCallBack)(HPORT, DWORD trigger, PFN_NOTIFY function, DWORD ref_data);
  BOOL (*pPortSetWriteCallBack)(HPORT, DWORD trigger, PFN_NOTIFY function, DWORD ref_data);
  BOOL (*pPortGetModemStatus)(HPORT, DWORD* status);
  BOOL (*pPortGetCommConfig)(HPORT, COMMCONFIG* config, DWORD* size);
  BOOL (*pPortSetCommConfig)(HPORT, COMMCONFIG* config, DWORD size);
  BOOL (*pPortGetError)(HPORT, DWORD* error);
  BOOL (*pPortDeviceIOCtl)(HPORT, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size,
                           DWORD* returned);
};
#define PORT_FUNCTION_COUNT 23u
static_assert(sizeof(PortFunctions) == PORT_FUNCTION_COUNT * sizeof(void*));

// Escape function codes.
#define ESC_SETRTS 3u
#define ESC_CLRRTS 4u
#define ESC_SETDTR 5u
#define ESC_CLRDTR 6u
#define ESC_RESETDEV 7u
#define ESC_GETLPTMAX 10u
#define ESC_GETCOMMAX 11u
#define ESC_SETCOMBASE 12u
#define ESC_SETLPTBASE 13u
#define ESC_IGNORE_TIMER 16u  // the receive timer leaves the port alone
#define ESC_SETUPDATETIMEADDR 19u
#define ESC_IGNOREERRORONREADS 20u
#define ESC_ENABLE_TIMER 21u
#define ESC_PEEKCHAR 200u

// ---- Driver side --------------------------------------------------------------------------
using DEVNODE = DWORD;
// Function code 0 asks the driver to initialise the named port.
#define DC_Initialize 0u
using PFN_DRIVER_CONTROL = DWORD (*)(DWORD function, DEVNODE devnode, DWORD ref_data,
                                     DWORD base, DWORD irq, const char* port_name);
// The open entry: returns the port's PortData or null with *error set.
using PFN_PORT_OPEN = HPORT (*)(const char* port_name, DWORD vm, LONG* error);
// A contention handler; what its function codes mean is VCOMM's.
using PFN_CONTENTION = DWORD (*)(DWORD function, ULONG_PTR a1, ULONG_PTR a2, ULONG_PTR a3,
                                 ULONG_PTR a4);

BOOL _VCOMM_Register_Port_Driver(PFN_DRIVER_CONTROL control);
// Makes `port_name` openable through `open`; a later add of the same name replaces it.
// Returns nonzero on success.
DWORD _VCOMM_Add_Port(DWORD ref_data, PFN_PORT_OPEN open, const char* port_name);
PFN_CONTENTION VCOMM_Get_Contention_Handler(const char* port_name);
DWORD VCOMM_Map_Name_To_Resource(const char* port_name);
BOOL VCOMM_Map_Win32DCB_To_Ring0(const DCB* win32, _DCB* ring0);
BOOL VCOMM_Map_Ring0DCB_To_Win32(const _DCB* ring0, DCB* win32);

// ---- Client side --------------------------------------------------------------------------
// What Windows 9x kernel32 calls. A handle is the PortData address the open entry returned;
// every call checks it against the ports open through VCOMM. Results: nonzero = success;
// failures leave an IE_ code for VCOMM_GetLastError where the port gave one.
HPORT VCOMM_OpenComm(const char* port_name, DWORD vm, LONG* error);
BOOL VCOMM_CloseComm(HPORT port);
BOOL VCOMM_SetupComm(HPORT port, BYTE* rx_buffer, DWORD rx_size, BYTE* tx_buffer, DWORD tx_size);
BOOL VCOMM_SetCommState(HPORT port, _DCB* dcb, DWORD action_mask);
BOOL VCOMM_GetCommState(HPORT port, _DCB* dcb);
BOOL VCOMM_GetSetCommTimeouts(HPORT port, COMMTIMEOUTS* timeouts, BOOL set);
BOOL VCOMM_ReadComm(HPORT port, char* buffer, DWORD count, DWORD* read);
BOOL VCOMM_WriteComm(HPORT port, const char* buffer, DWORD count, DWORD* written);
BOOL VCOMM_TransmitCommChar(HPORT port, char c);
BOOL VCOMM_EnableCommNotification(HPORT port, PFN_NOTIFY function, DWORD ref_data);
BOOL VCOMM_SetReadCallBack(HPORT port, DWORD trigger, PFN_NOTIFY function, DWORD ref_data);
BOOL VCOMM_SetWriteCallBack(HPORT port, DWORD trigger, PFN_NOTIFY function, DWORD ref_data);
BOOL VCOMM_SetCommEventMask(HPORT port, DWORD mask, DWORD* event_word);
BOOL VCOMM_GetCommEventMask(HPORT port, DWORD mask, DWORD* events);
BOOL VCOMM_EscapeCommFunction(HPORT port, DWORD code, ULONG_PTR input, void* output);
BOOL VCOMM_PurgeComm(HPORT port, DWORD which);
BOOL VCOMM_ClearCommError(HPORT port, _COMSTAT* status, DWORD* errors);
BOOL VCOMM_GetCommQueueStatus(HPORT port, _COMSTAT* status);
BOOL VCOMM_GetCommProperties(HPORT port, _COMMPROP* properties);
BOOL VCOMM_GetModemStatus(HPORT port, DWORD* status);
BOOL VCOMM_SetModemStatusShadow(HPORT port, BYTE* shadow);
BOOL VCOMM_GetCommConfig(HPORT port, COMMCONFIG* config, DWORD* size);
BOOL VCOMM_SetCommConfig(HPORT port, COMMCONFIG* config, DWORD size);
// The port's dwLastError (VCOMM reads it through PortGetError).
LONG VCOMM_GetLastError(HPORT port);

namespace vcomm {

// What Configuration Manager does when a port's device node starts: hands the name to the
// port driver registered last (function code 0 with a device node). Returns the driver's answer,
// 0 when no driver is registered.
DWORD InitializePort(const char* port_name, DEVNODE devnode = 1);
// Function code 0 without a device node: the driver re-adds every port it knows.
DWORD ReinitializePorts();

}  // namespace vcomm

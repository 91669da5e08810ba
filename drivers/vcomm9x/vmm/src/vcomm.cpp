// VCOMM: port driver registration, added ports and their COM names, contention handlers, DCB
// mapping, and the client side through which kernel32 reaches an open port.
#include "vmm/vcomm.h"

#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vmm/testing.h"
#include "win32/comm_device.h"

namespace vcomm {
// comm_device.cpp: a win32 COM device over a VCOMM port.
std::unique_ptr<win32::CommDevice> OpenCommDevice(const std::string& port_name, DWORD* error);
}  // namespace vcomm

namespace {

// Only ASCII a–z are raised, so "com1" and "Com1" both become "COM1". Every name-keyed map in
// State uses this key, which makes all name lookups case-insensitive.
std::string Fold(const char* name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

// `name` keeps the spelling the driver gave; the folded form is only the map key.
struct AddedPort {
  std::string name;
  PFN_PORT_OPEN open;
  DWORD ref_data;
};

// One mutex guards every member. Handlers and driver entries are copied out under it and called
// after it is released, so drivers may call back into VCOMM.
struct State {
  std::mutex lock;
  std::vector<PFN_DRIVER_CONTROL> drivers;
  std::map<std::string, AddedPort> ports;              // by folded name
  std::map<std::string, PFN_CONTENTION> contention;    // by folded name
  std::map<std::string, DWORD> resources;              // by folded name
  std::set<HPORT> open;                                // handles open through VCOMM
  // Each COM number is offered to win32 at most once, however often a port with that number is
  // added.
  std::set<unsigned> claimed;                          // COM numbers offered to win32
  // Both counters start at 1, so 0 stays free as a failure value.
  DWORD next_resource = 1;
  DWORD next_ref = 1;
};

State& S() {
  static State state;
  return state;
}

// The port's function table when `port` is open through VCOMM; null otherwise.
PortFunctions* OpenTable(HPORT port) {
  // The table is read under the lock; callers invoke its entries after the lock is released.
  std::lock_guard<std::mutex> hold(S().lock);
  if (port == nullptr || S().open.count(port) == 0) return nullptr;
  return port->PDfunctions;
}

}  // namespace

// ---- Driver side --------------------------------------------------------------------------

BOOL _VCOMM_Register_Port_Driver(PFN_DRIVER_CONTROL control) {
  if (control == nullptr) return FALSE;
  std::lock_guard<std::mutex> hold(S().lock);
  S().drivers.push_back(control);
  return TRUE;
}

// Adding a name that folds to an existing key replaces that entry. ParseCommPortName yields 0 for
// a name that is not a COM name, and such a port is never offered to win32. The registration runs
// outside the lock, and the lambda captures its own copy of the name. Any valid input returns 1.
DWORD _VCOMM_Add_Port(DWORD ref_data, PFN_PORT_OPEN open, const char* port_name) {
  if (open == nullptr || port_name == nullptr || *port_name == '\0') return 0;
  unsigned number = win32::ParseCommPortName(port_name);
  bool offer = false;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    S().ports[Fold(port_name)] = {port_name, open, ref_data};
    if (number != 0) offer = S().claimed.insert(number).second;
  }
  // A COM name becomes reachable through CreateFileA in this process.
  if (offer) {
    std::string name = port_name;
    win32::RegisterCommPort(number, [name](DWORD* error) {
      return vcomm::OpenCommDevice(name, error);
    });
  }
  return 1;
}

PFN_CONTENTION VCOMM_Get_Contention_Handler(const char* port_name) {
  if (port_name == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(S().lock);
  auto it = S().contention.find(Fold(port_name));
  return it == S().contention.end() ? nullptr : it->second;
}

DWORD VCOMM_Map_Name_To_Resource(const char* port_name) {
  if (port_name == nullptr) return 0;
  std::lock_guard<std::mutex> hold(S().lock);
  // An existing name keeps its number: "COM1" gets 1, a later "com1" gets 1 again, then "COM2"
  // gets 2.
  auto [it, added] = S().resources.emplace(Fold(port_name), S().next_resource);
  if (added) ++S().next_resource;
  return it->second;
}

BOOL VCOMM_Map_Win32DCB_To_Ring0(const DCB* win32, _DCB* ring0) {
  if (win32 == nullptr || ring0 == nullptr) return FALSE;
  // Flags are collected into one mask. DTR_CONTROL_ENABLE and RTS_CONTROL_ENABLE set no bit, and a
  // control value that is neither disable nor handshake maps to enable.
  DWORD bits = 0;
  if (win32->fBinary) bits |= BM_BINARY;
  if (win32->fParity) bits |= BM_PARITY;
  if (win32->fOutxCtsFlow) bits |= BM_OUTX_CTS_FLOW;
  if (win32->fOutxDsrFlow) bits |= BM_OUTX_DSR_FLOW;
  if (win32->fTXContinueOnXoff) bits |= BM_TX_CONTINUE_ON_XOFF;
  if (win32->fDsrSensitivity) bits |= BM_DSR_SENSITIVITY;
  if (win32->fDtrControl == DTR_CONTROL_DISABLE) bits |= BM_DTR_DISABLE;
  if (win32->fDtrControl == DTR_CONTROL_HANDSHAKE) bits |= BM_DTR_FLOW;
  if (win32->fRtsControl == RTS_CONTROL_DISABLE) bits |= BM_RTS_DISABLE;
  if (win32->fRtsControl == RTS_CONTROL_HANDSHAKE) bits |= BM_RTS_FLOW;
  if (win32->fOutX) bits |= BM_OUTX;
  if (win32->fInX) bits |= BM_INX;
  if (win32->fErrorChar) bits |= BM_PERR_CHAR;
  if (win32->fNull) bits |= BM_NULL_STRIP;
  if (win32->fAbortOnError) bits |= BM_ABORT_ON_ERROR;
  // The length is set to the ring-0 record's own size, not copied from the Win32 record.
  ring0->DCBLength = sizeof(_DCB);
  ring0->BaudRate = win32->BaudRate;
  ring0->BitMask = bits;
  ring0->XonLim = win32->XonLim;
  ring0->XoffLim = win32->XoffLim;
  ring0->ByteSize = win32->ByteSize;
  ring0->Parity = win32->Parity;
  ring0->StopBits = win32->StopBits;
  ring0->XonChar = static_cast<BYTE>(win32->XonChar);
  ring0->XoffChar = static_cast<BYTE>(win32->XoffChar);
  ring0->ErrorChar = static_cast<BYTE>(win32->ErrorChar);
  ring0->EofChar = static_cast<BYTE>(win32->EofChar);
  ring0->EvtChar1 = static_cast<BYTE>(win32->EvtChar);
  return TRUE;
}

BOOL VCOMM_Map_Ring0DCB_To_Win32(const _DCB* ring0, DCB* win32) {
  if (win32 == nullptr || ring0 == nullptr) return FALSE;
  const DWORD bits = ring0->BitMask;
  win32->DCBlength = sizeof(DCB);
  win32->BaudRate = ring0->BaudRate;
  win32->fBinary = (bits & BM_BINARY) != 0;
  win32->fParity = (bits & BM_PARITY) != 0;
  win32->fOutxCtsFlow = (bits & BM_OUTX_CTS_FLOW) != 0;
  win32->fOutxDsrFlow = (bits & BM_OUTX_DSR_FLOW) != 0;
  win32->fTXContinueOnXoff = (bits & BM_TX_CONTINUE_ON_XOFF) != 0;
  win32->fDsrSensitivity = (bits & BM_DSR_SENSITIVITY) != 0;
  // A flow bit wins over a disable bit when both are set; with neither set the control reads as
  // enable, so enable round-trips through an empty mask.
  win32->fDtrControl = (bits & BM_DTR_FLOW)      ? DTR_CONTROL_HANDSHAKE
                       : (bits & BM_DTR_DISABLE) ? DTR_CONTROL_DISABLE
                                              : DTR_CONTROL_ENABLE;
  win32->fRtsControl = (bits & BM_RTS_FLOW)      ? RTS_CONTROL_HANDSHAKE
                       : (bits & BM_RTS_DISABLE) ? RTS_CONTROL_DISABLE
                                              : RTS_CONTROL_ENABLE;
  win32->fOutX = (bits & BM_OUTX) != 0;
  win32->fInX = (bits & BM_INX) != 0;
  win32->fErrorChar = (bits & BM_PERR_CHAR) != 0;
  win32->fNull = (bits & BM_NULL_STRIP) != 0;
  win32->fAbortOnError = (bits & BM_ABORT_ON_ERROR) != 0;
  // The Win32 record keeps 16-bit limits; larger ring-0 limits read as the largest.
  win32->XonLim = static_cast<WORD>(ring0->XonLim > 0xFFFF ? 0xFFFF : ring0->XonLim);
  win32->XoffLim = static_cast<WORD>(ring0->XoffLim > 0xFFFF ? 0xFFFF : ring0->XoffLim);
  win32->ByteSize = ring0->ByteSize;
  win32->Parity = ring0->Parity;
  win32->StopBits = ring0->StopBits;
  win32->XonChar = static_cast<char>(ring0->XonChar);
  win32->XoffChar = static_cast<char>(ring0->XoffChar);
  win32->ErrorChar = static_cast<char>(ring0->ErrorChar);
  win32->EofChar = static_cast<char>(ring0->EofChar);
  win32->EvtChar = static_cast<char>(ring0->EvtChar1);
  return TRUE;
}

namespace vcomm {

// The most recently registered driver is used. Each call takes a fresh reference number, and the
// driver is called outside the lock so it can call _VCOMM_Add_Port. Returns 0 when no driver is
// registered.
DWORD InitializePort(const char* port_name, DEVNODE devnode) {
  PFN_DRIVER_CONTROL control;
  DWORD ref;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    if (S().drivers.empty()) return 0;
    control = S().drivers.back();
    ref = S().next_ref++;
  }
  return control(DC_Initialize, devnode, ref, 0, 0, port_name);
}

// Same dispatch as InitializePort, but with no devnode and a null name.
DWORD ReinitializePorts() {
  PFN_DRIVER_CONTROL control;
  DWORD ref;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    if (S().drivers.empty()) return 0;
    control = S().drivers.back();
    ref = S().next_ref++;
  }
  return control(DC_Initialize, 0, ref, 0, 0, nullptr);
}

namespace testing {

// A null handler removes any handler for that name.
void SetContentionHandler(const char* port_name, PFN_CONTENTION handler) {
  std::lock_guard<std::mutex> hold(S().lock);
  if (handler)
    S().contention[Fold(port_name)] = handler;
  else
    S().contention.erase(Fold(port_name));
}

// Resource numbers and both counters survive a reset. Claimed numbers are swapped out under the
// lock and unregistered after it is released.
void Reset() {
  std::set<unsigned> claimed;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    S().drivers.clear();
    S().ports.clear();
    S().contention.clear();
    S().open.clear();
    claimed.swap(S().claimed);
  }
  for (unsigned number : claimed) win32::UnregisterCommPort(number);
}

}  // namespace testing
}  // namespace vcomm

// ---- Client side --------------------------------------------------------------------------

HPORT VCOMM_OpenComm(const char* port_name, DWORD vm, LONG* error) {
  // `error` is optional; without it errors go to a local.
  LONG ignored = 0;
  if (error == nullptr) error = &ignored;
  if (port_name == nullptr) {
    *error = IE_HARDWARE;
    return nullptr;
  }
  PFN_PORT_OPEN open = nullptr;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    auto it = S().ports.find(Fold(port_name));
    if (it != S().ports.end()) open = it->second.open;
  }
  if (open == nullptr) {
    *error = IE_HARDWARE;
    return nullptr;
  }
  // The driver's open runs without the lock. Only a port it returns is stamped and put in the open
  // set, which is what OpenTable and VCOMM_CloseComm check.
  HPORT port = open(port_name, vm, error);
  if (port == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(S().lock);
  port->ValidPortData = PORTDATA_SIGNATURE;
  S().open.insert(port);
  return port;
}

BOOL VCOMM_CloseComm(HPORT port) {
  PortFunctions* table;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    // Removing from the set first means a second close, or any call racing with it, sees the
    // handle as not open.
    if (port == nullptr || S().open.erase(port) == 0) return FALSE;
    table = port->PDfunctions;
  }
  // The port counts as closed even when the driver has no close entry; that case returns FALSE,
  // and the signature is cleared whatever the result.
  BOOL ok = table && table->pPortClose ? table->pPortClose(port) : FALSE;
  port->ValidPortData = 0;
  return ok;
}

// Calls entry `member` of an open port's table; FALSE for a handle that is not open or an
// entry the driver does not provide.
#define VCOMM_CALL(port, member, ...)                                   \
  do {                                                                  \
    PortFunctions* table_ = OpenTable(port);                            \
    if (table_ == nullptr || table_->member == nullptr) return FALSE;   \
    return table_->member(port, __VA_ARGS__);                           \
  } while (0)

BOOL VCOMM_SetupComm(HPORT port, BYTE* rx, DWORD rx_size, BYTE* tx, DWORD tx_size) {
  VCOMM_CALL(port, pPortSetup, rx, rx_size, tx, tx_size);
}
BOOL VCOMM_SetCommState(HPORT port, _DCB* dcb, DWORD mask) {
  if (dcb == nullptr) return FALSE;
  VCOMM_CALL(port, pPortSetCommState, dcb, mask);
}
BOOL VCOMM_GetCommState(HPORT port, _DCB* dcb) {
  if (dcb == nullptr) return FALSE;
  VCOMM_CALL(port, pPortGetCommState, dcb);
}
BOOL VCOMM_ReadComm(HPORT port, char* buffer, DWORD count, DWORD* read) {
  // A null buffer is allowed only for a count of zero.
  if ((buffer == nullptr && count != 0) || read == nullptr) return FALSE;
  VCOMM_CALL(port, pPortRead, buffer, count, read);
}
BOOL VCOMM_WriteComm(HPORT port, const char* buffer, DWORD count, DWORD* written) {
  if ((buffer == nullptr && count != 0) || written == nullptr) return FALSE;
  VCOMM_CALL(port, pPortWrite, buffer, count, written);
}
BOOL VCOMM_TransmitCommChar(HPORT port, char c) { VCOMM_CALL(port, pPortTransmitChar, c); }
BOOL VCOMM_EnableCommNotification(HPORT port, PFN_NOTIFY function, DWORD ref_data) {
  VCOMM_CALL(port, pPortEnableNotification, function, ref_data);
}
BOOL VCOMM_SetReadCallBack(HPORT port, DWORD trigger, PFN_NOTIFY function, DWORD ref_data) {
  VCOMM_CALL(port, pPortSetReadCallBack, trigger, function, ref_data);
}
BOOL VCOMM_SetWriteCallBack(HPORT port, DWORD trigger, PFN_NOTIFY function, DWORD ref_data) {
  VCOMM_CALL(port, pPortSetWriteCallBack, trigger, function, ref_data);
}
BOOL VCOMM_SetCommEventMask(HPORT port, DWORD mask, DWORD* event_word) {
  VCOMM_CALL(port, pPortSetEventMask, mask, event_word);
}
BOOL VCOMM_GetCommEventMask(HPORT port, DWORD mask, DWORD* events) {
  if (events == nullptr) return FALSE;
  VCOMM_CALL(port, pPortGetEventMask, mask, events);
}
BOOL VCOMM_EscapeCommFunction(HPORT port, DWORD code, ULONG_PTR input, void* output) {
  VCOMM_CALL(port, pPortEscapeFunction, code, input, output);
}
BOOL VCOMM_PurgeComm(HPORT port, DWORD which) { VCOMM_CALL(port, pPortPurge, which); }
BOOL VCOMM_ClearCommError(HPORT port, _COMSTAT* status, DWORD* errors) {
  if (errors == nullptr) return FALSE;
  VCOMM_CALL(port, pPortClearError, status, errors);
}
BOOL VCOMM_GetCommQueueStatus(HPORT port, _COMSTAT* status) {
  if (status == nullptr) return FALSE;
  VCOMM_CALL(port, pPortGetQueueStatus, status);
}
BOOL VCOMM_GetCommProperties(HPORT port, _COMMPROP* properties) {
  if (properties == nullptr) return FALSE;
  VCOMM_CALL(port, pPortGetProperties, properties);
}
BOOL VCOMM_GetModemStatus(HPORT port, DWORD* status) {
  if (status == nullptr) return FALSE;
  VCOMM_CALL(port, pPortGetModemStatus, status);
}
BOOL VCOMM_SetModemStatusShadow(HPORT port, BYTE* shadow) {
  if (shadow == nullptr) return FALSE;
  VCOMM_CALL(port, pPortSetModemStatusShadow, shadow);
}
BOOL VCOMM_GetCommConfig(HPORT port, COMMCONFIG* config, DWORD* size) {
  if (size == nullptr) return FALSE;
  VCOMM_CALL(port, pPortGetCommConfig, config, size);
}
BOOL VCOMM_SetCommConfig(HPORT port, COMMCONFIG* config, DWORD size) {
  VCOMM_CALL(port, pPortSetCommConfig, config, size);
}

// Time-outs live in the port's own record; the driver entry table is never called here.
BOOL VCOMM_GetSetCommTimeouts(HPORT port, COMMTIMEOUTS* timeouts, BOOL set) {
  if (timeouts == nullptr || OpenTable(port) == nullptr) return FALSE;
  // VCOMM keeps the time-outs in the PortData; the port forwards them when they change.
  if (set)
    port->cmto = *timeouts;
  else
    *timeouts = port->cmto;
  return TRUE;
}

// IE_DEFAULT covers both a handle that is not open and a driver without a get-error entry;
// otherwise the driver's error word is returned as is.
LONG VCOMM_GetLastError(HPORT port) {
  PortFunctions* table = OpenTable(port);
  DWORD error = 0;
  if (table == nullptr || table->pPortGetError == nullptr) return IE_DEFAULT;
  table->pPortGetError(port, &error);
  return static_cast<LONG>(error);
}

// The driver's COM ports as Win32 COM ports in the same process: CreateFileA("COMn") reaches
// the device behind \DosDevices\COMn, and the comm functions become IRPs and IOCTL_SERIAL_*
// requests, as the Windows serial API makes them.
#pragma once

#include <memory>
#include <string>

#include "win32/comm_device.h"

namespace usbvcom {

// From now on every \DosDevices\COMn link created in this process claims COMn for
// CreateFileA, and its deletion gives the name up again. Replaces any link observer.
void OfferDosDevicesAsCommPorts();
// Stops doing so (claims already made stay until their links go).
void StopOfferingDosDevices();

// Claims COMn for the link \DosDevices\COMn now, whether or not it exists yet.
void ClaimCommPort(unsigned number);

// Opens the device behind a link such as u"\\DosDevices\\COM5" as a Win32 comm device; null
// with a Win32 error in *error when the open fails.
std::unique_ptr<win32::CommDevice> OpenDriverCommDevice(const std::u16string& link, DWORD* error);

}  // namespace usbvcom

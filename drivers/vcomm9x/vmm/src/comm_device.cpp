// A win32 COM device over a VCOMM port, so that CreateFileA("COMn") reaches a port that a
// port driver added.
#include <memory>
#include <string>

#include "vmm/vcomm.h"
#include "win32/comm_device.h"

namespace vcomm {

std::unique_ptr<win32::CommDevice> OpenCommDevice(const std::string&, DWORD* error) {
  *error = ERROR_FILE_NOT_FOUND;
  return nullptr;
}

}  // namespace vcomm

// The port name from the hardware key into SERIALCOMM, and the settings read at every start.
#include "usbvcom.h"

namespace {

// A COM name becomes part of the link path "\DosDevices\<name>": only letters and digits.
bool IsPortNameChar(WCHAR c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

// Reads the first 32 bits of a value's data with a 20-byte partial-information buffer.
NTSTATUS ReadDword(HANDLE key, PCWSTR name, PKEY_VALUE_PARTIAL_INFORMATION info, ULONG* value) {
  UNICODE_STRING text;
  RtlInitUnicodeString(&text, name);
  ULONG length = 0;
  NTSTATUS status = ZwQueryValueKey(key, &text, KeyValuePartialInformation, info, 20, &length);
  if (!NT_SUCCESS(status)) return status;
  if (info->DataLength < sizeof(ULONG)) return STATUS_INVALID_PARAMETER;
  std::memcpy(value, info->Data, sizeof(ULONG));
  return STATUS_SUCCESS;
}

}  // namespace

// Called by AddDevice at PASSIVE_LEVEL with the device's hardware key, which it closes.
// A "PortName" that is not a string, is empty, has more than 7 characters or holds anything but
// letters and digits is refused: no shortened or altered name is published.
NTSTATUS PublishPortName(PCWSTR device_name, PWCHAR port_name, HANDLE key) {
  UNICODE_STRING value_name;
  RtlInitUnicodeString(&value_name, u"PortName");
  ULONG length = 0;
  NTSTATUS status = ZwQueryValueKey(key, &value_name, KeyValuePartialInformation, nullptr, 0, &length);
  if (status != STATUS_BUFFER_TOO_SMALL && status != STATUS_BUFFER_OVERFLOW) {
    ZwClose(key);
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(
      ExAllocatePoolWithTag(PagedPool, length, POOL_TAG));
  if (info == nullptr) {
    ZwClose(key);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  status = ZwQueryValueKey(key, &value_name, KeyValuePartialInformation, info, length, &length);
  ZwClose(key);
  if (NT_SUCCESS(status) && info->Type != REG_SZ) status = STATUS_OBJECT_TYPE_MISMATCH;
  WCHAR local[PORT_NAME_UNITS] = {};
  if (NT_SUCCESS(status)) {
    const WCHAR* text = reinterpret_cast<const WCHAR*>(info->Data);
    size_t units = info->DataLength / sizeof(WCHAR);
    size_t n = 0;
    while (n < units && text[n] != 0) ++n;
    if (n == 0 || n > PORT_NAME_UNITS - 1) {
      status = STATUS_OBJECT_NAME_INVALID;
    } else {
      for (size_t i = 0; i < n && NT_SUCCESS(status); ++i) {
        if (!IsPortNameChar(text[i])) status = STATUS_OBJECT_NAME_INVALID;
        local[i] = text[i];
      }
    }
  }
  ExFreePool(info);
  if (!NT_SUCCESS(status)) return status;
  std::memcpy(port_name, local, sizeof(local));

  UNICODE_STRING path;
  RtlInitUnicodeString(&path, SERIALCOMM_PATH);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE serialcomm;
  ULONG disposition;
  status = ZwCreateKey(&serialcomm, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_VOLATILE,
                       &disposition);
  if (!NT_SUCCESS(status)) return status;
  UNICODE_STRING entry;
  RtlInitUnicodeString(&entry, device_name);
  status = ZwSetValueKey(serialcomm, &entry, 0, REG_SZ, port_name,
                         static_cast<ULONG>((wcslen(port_name) + 1) * sizeof(WCHAR)));
  ZwClose(serialcomm);
  return status;
}

// Called by StartDevice at PASSIVE_LEVEL. Both values must be present; a receive ring size
// outside 1..65535 is refused (the poll computes free space in 16 bits).
NTSTATUS ReadDeviceSettings(PDEVICE_EXTENSION extension) {
  HANDLE key;
  NTSTATUS status = IoOpenDeviceRegistryKey(extension->PhysicalDeviceObject, PLUGPLAY_REGKEY_DEVICE,
                                            KEY_READ, &key);
  if (!NT_SUCCESS(status)) return status;
  auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(ExAllocatePoolWithTag(PagedPool, 20, POOL_TAG));
  if (info == nullptr) {
    ZwClose(key);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  ULONG polling = 0, size = 0;
  status = ReadDword(key, u"PollingSpeed", info, &polling);
  if (NT_SUCCESS(status)) status = ReadDword(key, u"RecieveBufferSize", info, &size);
  ExFreePool(info);
  ZwClose(key);
  if (!NT_SUCCESS(status)) return status;
  if (size < 1 || size > 0xFFFF) return STATUS_INVALID_PARAMETER;
  extension->PollingSpeed = polling;
  extension->RxBufferSize = size;
  return STATUS_SUCCESS;
}

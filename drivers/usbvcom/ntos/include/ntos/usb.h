// USB client interface of the substitute's USB stack: descriptors, USB request blocks (URBs)
// carried by IOCTL_INTERNAL_USB_SUBMIT_URB, and the USBD helper functions.
#pragma once

#include "ntos/ntddk.h"

// ---- Descriptors (wire layout) ------------------------------------------------------------

#define USB_DEVICE_DESCRIPTOR_TYPE 0x01
// Values for bDescriptorType. A configuration descriptor (type 2) heads a block of wTotalLength
// bytes that also holds its interface, endpoint and other descriptors, and
// USBD_ParseConfigurationDescriptorEx walks that block.
#define USB_CONFIGURATION_DESCRIPTOR_TYPE 0x02
#define USB_STRING_DESCRIPTOR_TYPE 0x03
#define USB_INTERFACE_DESCRIPTOR_TYPE 0x04
#define USB_ENDPOINT_DESCRIPTOR_TYPE 0x05

// Bit 7 of bEndpointAddress gives the direction. For 0x81 the IN test is true and the OUT test
// false, and 0x02 tests as OUT.
#define USB_ENDPOINT_DIRECTION_MASK 0x80
#define USB_ENDPOINT_DIRECTION_OUT(a) (((a) & USB_ENDPOINT_DIRECTION_MASK) == 0)
#define USB_ENDPOINT_DIRECTION_IN(a) (((a) & USB_ENDPOINT_DIRECTION_MASK) != 0)
// The low two bits of an endpoint's bmAttributes give the transfer type, so 0x02 & 0x03 yields
// bulk. The numbers match USBD_PIPE_TYPE.
#define USB_ENDPOINT_TYPE_MASK 0x03
#define USB_ENDPOINT_TYPE_CONTROL 0x00
#define USB_ENDPOINT_TYPE_ISOCHRONOUS 0x01
#define USB_ENDPOINT_TYPE_BULK 0x02
#define USB_ENDPOINT_TYPE_INTERRUPT 0x03

#pragma pack(push, 1)
// All these layouts are packed to byte alignment. The configuration and endpoint descriptors are 9
// and 7 bytes long, and natural alignment of their USHORT fields would round those sizes up to 10
// and 8.
struct USB_DEVICE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  USHORT bcdUSB;
  UCHAR bDeviceClass;
  UCHAR bDeviceSubClass;
  UCHAR bDeviceProtocol;
  UCHAR bMaxPacketSize0;
  USHORT idVendor;
  USHORT idProduct;
  USHORT bcdDevice;
  UCHAR iManufacturer;
  UCHAR iProduct;
  UCHAR iSerialNumber;
  UCHAR bNumConfigurations;
};
// wTotalLength counts this 9-byte header plus every descriptor of the configuration that follows
// it. It is the bound a descriptor walk must stay inside.
struct USB_CONFIGURATION_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  USHORT wTotalLength;
  UCHAR bNumInterfaces;
  UCHAR bConfigurationValue;
  UCHAR iConfiguration;
  UCHAR bmAttributes;
  UCHAR MaxPower;
};
// This is one alternate setting of one interface, so an interface number can appear again with a
// different bAlternateSetting.
struct USB_INTERFACE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bInterfaceNumber;
  UCHAR bAlternateSetting;
  UCHAR bNumEndpoints;
  UCHAR bInterfaceClass;
  UCHAR bInterfaceSubClass;
  UCHAR bInterfaceProtocol;
  UCHAR iInterface;
};
struct USB_ENDPOINT_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bEndpointAddress;
  UCHAR bmAttributes;
  USHORT wMaxPacketSize;
  UCHAR bInterval;
};
// It holds only the two leading bytes every descriptor shares. That is enough to step from one
// descriptor to the next by bLength and to tell them apart by bDescriptorType.
struct USB_COMMON_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
};
#pragma pack(pop)
// The build fails if the wire sizes change, because stepping through descriptor bytes relies on
// these exact lengths.
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9);
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);
using PUSB_DEVICE_DESCRIPTOR = USB_DEVICE_DESCRIPTOR*;
using PUSB_CONFIGURATION_DESCRIPTOR = USB_CONFIGURATION_DESCRIPTOR*;
using PUSB_INTERFACE_DESCRIPTOR = USB_INTERFACE_DESCRIPTOR*;
using PUSB_ENDPOINT_DESCRIPTOR = USB_ENDPOINT_DESCRIPTOR*;
using PUSB_COMMON_DESCRIPTOR = USB_COMMON_DESCRIPTOR*;

// ---- USBD types ----------------------------------------------------------------------------

using USBD_STATUS = LONG;
using USBD_PIPE_HANDLE = PVOID;
using USBD_CONFIGURATION_HANDLE = PVOID;
using USBD_INTERFACE_HANDLE = PVOID;

// The value is cast through ULONG, so hex literals with the top bit set become negative LONGs and
// USBD_SUCCESS can be a plain sign test. 0xC0000004 and the 0x80000000-range codes are negative
// and count as failures, while PENDING (0x40000000) is positive and counts as success, like
// SUCCESS itself.
#define USBD_STATUS_VALUE(v) (static_cast<USBD_STATUS>(static_cast<ULONG>(v)))
#define USBD_STATUS_SUCCESS USBD_STATUS_VALUE(0x00000000u)
#define USBD_STATUS_PENDING USBD_STATUS_VALUE(0x40000000u)
#define USBD_STATUS_STALL_PID USBD_STATUS_VALUE(0xC0000004u)
#define USBD_STATUS_DEV_NOT_RESPONDING USBD_STATUS_VALUE(0xC0000005u)
#define USBD_STATUS_ENDPOINT_HALTED USBD_STATUS_VALUE(0xC0000030u)
#define USBD_STATUS_INVALID_URB_FUNCTION USBD_STATUS_VALUE(0x80000200u)
#define USBD_STATUS_INVALID_PARAMETER USBD_STATUS_VALUE(0x80000300u)
#define USBD_STATUS_INVALID_PIPE_HANDLE USBD_STATUS_VALUE(0x80000600u)
#define USBD_STATUS_BUFFER_TOO_SMALL USBD_STATUS_VALUE(0xC0003000u)
#define USBD_STATUS_CANCELED USBD_STATUS_VALUE(0xC0010000u)
#define USBD_STATUS_DEVICE_GONE USBD_STATUS_VALUE(0xC0007000u)
#define USBD_SUCCESS(s) (static_cast<LONG>(s) >= 0)

// These are numbered like the endpoint type bits, so (bmAttributes & USB_ENDPOINT_TYPE_MASK) maps
// straight onto a pipe type.
enum USBD_PIPE_TYPE {
  UsbdPipeTypeControl = 0,
  UsbdPipeTypeIsochronous = 1,
  UsbdPipeTypeBulk = 2,
  UsbdPipeTypeInterrupt = 3,
};

// One endpoint of an interface inside a select-configuration URB. PipeHandle is the value that
// bulk transfers and pipe requests put in their own PipeHandle field.
struct USBD_PIPE_INFORMATION {
  USHORT MaximumPacketSize;
  UCHAR EndpointAddress;
  UCHAR Interval;
  USBD_PIPE_TYPE PipeType;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG MaximumTransferSize;
  ULONG PipeFlags;
};
using PUSBD_PIPE_INFORMATION = USBD_PIPE_INFORMATION*;

// The size varies: Pipes[1] is the first of NumberOfPipes records laid out back to back past the
// end of the struct, which is the layout GET_SELECT_CONFIGURATION_REQUEST_SIZE allows for.
struct USBD_INTERFACE_INFORMATION {
  USHORT Length;
  UCHAR InterfaceNumber;
  UCHAR AlternateSetting;
  UCHAR Class;
  UCHAR SubClass;
  UCHAR Protocol;
  UCHAR Reserved;
  USBD_INTERFACE_HANDLE InterfaceHandle;
  ULONG NumberOfPipes;
  USBD_PIPE_INFORMATION Pipes[1];
};
using PUSBD_INTERFACE_INFORMATION = USBD_INTERFACE_INFORMATION*;

// The caller fills InterfaceDescriptor, for example from USBD_ParseConfigurationDescriptorEx, and
// ends the array with a null entry. USBD_CreateConfigurationRequestEx then points Interface into
// the URB it returns.
struct USBD_INTERFACE_LIST_ENTRY {
  PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;
  PUSBD_INTERFACE_INFORMATION Interface;
};
using PUSBD_INTERFACE_LIST_ENTRY = USBD_INTERFACE_LIST_ENTRY*;

struct USBD_VERSION_INFORMATION {
  ULONG USBDI_Version;
  ULONG Supported_USB_Version;
};
using PUSBD_VERSION_INFORMATION = USBD_VERSION_INFORMATION*;

#define USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE 4096u
// TransferFlags bits: bit 0 is the direction and bit 1 allows a short transfer. An IN read that
// may end early therefore uses USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK = 3.
#define USBD_TRANSFER_DIRECTION_OUT 0u
#define USBD_TRANSFER_DIRECTION_IN 1u
#define USBD_SHORT_TRANSFER_OK 2u

// ---- URBs ----------------------------------------------------------------------------------

#define URB_FUNCTION_SELECT_CONFIGURATION 0x0000
// Codes for _URB_HEADER.Function. Each one picks the URB union member that holds the request; a
// pipe abort or reset, for example, uses UrbPipeRequest.
#define URB_FUNCTION_ABORT_PIPE 0x0002
#define URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER 0x0009
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE 0x000B
#define URB_FUNCTION_VENDOR_DEVICE 0x0017
#define URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL 0x001E
// RESET_PIPE is an alias, so both names send the same function code.
#define URB_FUNCTION_RESET_PIPE URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL

// Declared ahead so the transfer layouts can hold a PURB UrbLink before URB itself is complete.
struct URB;
using PURB = URB*;

// Every layout starts with this header, so Function can be read before deciding which member to
// use.
struct _URB_HEADER {
  USHORT Length;
  USHORT Function;
  USBD_STATUS Status;
  PVOID UsbdDeviceHandle;
  ULONG UsbdFlags;
};

// Eight pointers of opaque space. The builders below zero it along with the rest of the URB.
struct _URB_HCD_AREA {
  PVOID Reserved8[8];
};

// The interface records, each followed by its pipes, run past sizeof(_URB_SELECT_CONFIGURATION).
// The URB must therefore be allocated with GET_SELECT_CONFIGURATION_REQUEST_SIZE.
struct _URB_SELECT_CONFIGURATION {
  _URB_HEADER Hdr;
  PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;  // null: deconfigure
  USBD_CONFIGURATION_HANDLE ConfigurationHandle;
  USBD_INTERFACE_INFORMATION Interface;  // followed by further interfaces
};

struct _URB_PIPE_REQUEST {
  _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG Reserved;
};

// The three transfer layouts place TransferBufferLength, TransferBuffer, TransferBufferMDL,
// UrbLink and hca at the same offsets. Reading those fields through any of the three members gives
// the same bytes.
struct _URB_BULK_OR_INTERRUPT_TRANSFER {
  _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG TransferFlags;
  ULONG TransferBufferLength;  // in: bytes to move; out: bytes moved
  PVOID TransferBuffer;
  PVOID TransferBufferMDL;
  PURB UrbLink;
  _URB_HCD_AREA hca;
};

// The fields after hca select the descriptor by DescriptorType and Index. LanguageId is for string
// descriptors (type 3).
struct _URB_CONTROL_DESCRIPTOR_REQUEST {
  _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG Reserved0;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  PVOID TransferBufferMDL;
  PURB UrbLink;
  _URB_HCD_AREA hca;
  USHORT Reserved1;
  UCHAR Index;
  UCHAR DescriptorType;
  USHORT LanguageId;
  USHORT Reserved2;
};

// Request, Value and Index carry the bRequest, wValue and wIndex of a vendor request's setup
// packet.
struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
  _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG TransferFlags;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  PVOID TransferBufferMDL;
  PURB UrbLink;
  _URB_HCD_AREA hca;
  UCHAR RequestTypeReservedBits;
  UCHAR Request;
  USHORT Value;
  USHORT Index;
  USHORT Reserved1;
};

// sizeof(URB) is the size of its largest member. That is enough for any fixed-size request, but
// not for a select-configuration URB whose interfaces or pipes outgrow the one of each built into
// the struct.
struct URB {
  union {
    _URB_HEADER UrbHeader;
    _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
    _URB_PIPE_REQUEST UrbPipeRequest;
    _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
    _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
    _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
  };
};

// The counts are totals over the whole request, and the struct already holds one interface with
// one pipe. One interface with two pipes therefore adds exactly one USBD_PIPE_INFORMATION, and two
// interfaces with three pipes add one interface and two pipes.
#define GET_SELECT_CONFIGURATION_REQUEST_SIZE(interfaces, pipes)                  \
  (sizeof(_URB_SELECT_CONFIGURATION) +                                            \
   ((interfaces) - 1) * sizeof(USBD_INTERFACE_INFORMATION) +                      \
   ((pipes) - 1) * sizeof(USBD_PIPE_INFORMATION))

// METHOD_NEITHER means the I/O manager neither copies nor maps any buffer, so the URB pointer
// reaches the bus driver as it was given.
#define FILE_DEVICE_USB FILE_DEVICE_UNKNOWN
#define IOCTL_INTERNAL_USB_SUBMIT_URB CTL_CODE(FILE_DEVICE_USB, 0, METHOD_NEITHER, FILE_ANY_ACCESS)

// length bytes are zeroed first, so status, flags, reserved fields and hca all start at 0. length
// must cover at least _URB_CONTROL_DESCRIPTOR_REQUEST, because fields up to LanguageId are written
// after the memset.
inline void UsbBuildGetDescriptorRequest(PURB urb, USHORT length, UCHAR descriptor_type,
                                         UCHAR index, USHORT language_id, PVOID buffer,
                                         PVOID mdl, ULONG buffer_length, PURB link) {
  std::memset(urb, 0, length);
  urb->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
  urb->UrbHeader.Length = length;
  urb->UrbControlDescriptorRequest.TransferBufferLength = buffer_length;
  urb->UrbControlDescriptorRequest.TransferBufferMDL = mdl;
  urb->UrbControlDescriptorRequest.TransferBuffer = buffer;
  urb->UrbControlDescriptorRequest.DescriptorType = descriptor_type;
  urb->UrbControlDescriptorRequest.Index = index;
  urb->UrbControlDescriptorRequest.LanguageId = language_id;
  urb->UrbControlDescriptorRequest.UrbLink = link;
}

// Only Function, Length and the descriptor are set. The interface records past the header are
// cleared by the memset, so they must be filled after this call. A null descriptor builds a
// deconfigure request.
inline void UsbBuildSelectConfigurationRequest(PURB urb, USHORT length,
                                               PUSB_CONFIGURATION_DESCRIPTOR descriptor) {
  std::memset(urb, 0, length);
  urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  urb->UrbHeader.Length = length;
  urb->UrbSelectConfiguration.ConfigurationDescriptor = descriptor;
}

// ---- USBD library ------------------------------------------------------------------------

void USBD_GetUSBDIVersion(PUSBD_VERSION_INFORMATION version);
// Walks the descriptors inside wTotalLength of `descriptor` from `start`; -1 matches anything.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR descriptor, PVOID start, LONG interface_number,
    LONG alternate_setting, LONG interface_class, LONG interface_subclass,
    LONG interface_protocol);
// Allocates (non-paged pool; the caller frees it with ExFreePool) a select-configuration URB
// for the listed interfaces, terminated by an entry with a null InterfaceDescriptor, and points
// each entry's Interface at its record inside the URB. Null when the pool is exhausted.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR descriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaces);

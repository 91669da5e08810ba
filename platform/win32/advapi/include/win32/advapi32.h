// The registry and security services of advapi32 that our install tools call, over the
// in-memory registry store of platform/win32/advapi (see its README for the store file).
#pragma once

#include "win32/kernel32.h"

// ---- Registry ----------------------------------------------------------------------------

using HKEY = struct HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;
using ACCESS_MASK = DWORD;

// Predefined keys are sign-extended 32-bit values, as on Windows.
#define WIN32_PREDEFINED_HKEY(v) \
  (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(v)))))
// Worked example: 0x80000002u becomes the negative LONG -2147483646, which is sign-extended, so on
// a 64-bit build HKEY_LOCAL_MACHINE is 0xFFFFFFFF80000002.
#define HKEY_CLASSES_ROOT WIN32_PREDEFINED_HKEY(0x80000000u)
#define HKEY_CURRENT_USER WIN32_PREDEFINED_HKEY(0x80000001u)
#define HKEY_LOCAL_MACHINE WIN32_PREDEFINED_HKEY(0x80000002u)
#define HKEY_USERS WIN32_PREDEFINED_HKEY(0x80000003u)

// Standard rights live in the upper word and combine with the key-specific rights in the low bits.
#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
#define WRITE_DAC 0x00040000u
#define WRITE_OWNER 0x00080000u
#define STANDARD_RIGHTS_READ READ_CONTROL
// Both READ and WRITE map to READ_CONTROL, as on Windows.
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#define STANDARD_RIGHTS_ALL 0x001F0000u
#define ACCESS_SYSTEM_SECURITY 0x01000000u
// registry.cpp asks for this on predefined roots to learn everything the root's access list
// grants.
#define MAXIMUM_ALLOWED 0x02000000u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
// These two bits choose a registry view; they are not rights.
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
// KEY_READ is READ_CONTROL with QUERY_VALUE, ENUMERATE_SUB_KEYS and NOTIFY: 0x20000 | 0x1 | 0x8 |
// 0x10. KEY_WRITE is READ_CONTROL with SET_VALUE and CREATE_SUB_KEY (0x20006). KEY_ALL_ACCESS is
// STANDARD_RIGHTS_REQUIRED with all six key bits (0x3F).
#define KEY_READ 0x00020019u
#define KEY_WRITE 0x00020006u
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0x000F003Fu

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
// Types 8 to 10 are not defined here.
#define REG_QWORD 11u

#ifndef ERROR_BAD_PATHNAME
// Each of these fallbacks is defined only when win32/kernel32.h has not already defined it.
#define ERROR_BAD_PATHNAME 161L
#endif
#ifndef ERROR_BADDB
#define ERROR_BADDB 1009L
#endif
#ifndef ERROR_REGISTRY_IO_FAILED
#define ERROR_REGISTRY_IO_FAILED 1016L
#endif
#ifndef ERROR_INVALID_ACL
#define ERROR_INVALID_ACL 1336L
#endif

// ulOptions is ignored. The new handle keeps the part of samDesired that the subkey's access list
// grants, and it is refused when that is not all of samDesired.
LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                             PHKEY phkResult);
// The index walks the key's children in their container order. The class comes back empty and the
// write time zero; lpcchName counts the terminating zero on entry but not on return.
LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                             LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                             FILETIME* lpftLastWriteTime);
// A null lpData with lpcbData reports only the value's size.
LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData);
// The value is written to the store file at once; when the save fails, the old value stays.
LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                              const BYTE* lpData, DWORD cbData);
// A root key, or a key that still has subkeys, is refused with ERROR_ACCESS_DENIED.
LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
// Predefined root handles close with success and no effect.
LSTATUS WINAPI RegCloseKey(HKEY hKey);

// ---- Security ----------------------------------------------------------------------------

using PSID = void*;
using SECURITY_INFORMATION = DWORD;

// The ACEs follow this 8-byte header back to back; AceCount says how many there are.
struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;   // bytes, header included
  WORD AceCount;
  WORD Sbz2;
};
using PACL = ACL*;

// AceSize covers the header, the mask and the whole SID, so the next ACE starts AceSize bytes
// further on.
struct ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
};

// Allowed and denied entries share this layout; the SID starts at SidStart.
struct ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  // Only the first four bytes of a variable-length SID that runs on past the end of the struct.
  DWORD SidStart;
};
using ACCESS_DENIED_ACE = ACCESS_ALLOWED_ACE;

#define ACL_REVISION 2
#define ACCESS_ALLOWED_ACE_TYPE 0x0
#define ACCESS_DENIED_ACE_TYPE 0x1

#define OBJECT_INHERIT_ACE 0x01u
#define CONTAINER_INHERIT_ACE 0x02u
#define NO_PROPAGATE_INHERIT_ACE 0x04u
#define INHERIT_ONLY_ACE 0x08u
// Marks an entry copied from a parent; SetNamedSecurityInfoA drops these and keeps only the key's
// own entries.
#define INHERITED_ACE 0x10u
#define NO_INHERITANCE 0x0u
#define SUB_CONTAINERS_ONLY_INHERIT CONTAINER_INHERIT_ACE

#define OWNER_SECURITY_INFORMATION 0x00000001u
#define GROUP_SECURITY_INFORMATION 0x00000002u
#define DACL_SECURITY_INFORMATION 0x00000004u
#define SACL_SECURITY_INFORMATION 0x00000008u
#define UNPROTECTED_DACL_SECURITY_INFORMATION 0x20000000u
// PROTECTED and UNPROTECTED set or clear the key's dacl_protected flag; without either, the flag
// is left as it was.
#define PROTECTED_DACL_SECURITY_INFORMATION 0x80000000u

enum SID_NAME_USE {
  // Numbering starts at 1; the remaining names count up from there.
  SidTypeUser = 1,
  SidTypeGroup,
  SidTypeDomain,
  SidTypeAlias,
  SidTypeWellKnownGroup,
  SidTypeDeletedAccount,
  SidTypeInvalid,
  SidTypeUnknown,
  SidTypeComputer,
  SidTypeLabel,
};
using PSID_NAME_USE = SID_NAME_USE*;

enum SE_OBJECT_TYPE {
  SE_UNKNOWN_OBJECT_TYPE = 0,
  SE_FILE_OBJECT,
  SE_SERVICE,
  SE_PRINTER,
  // The only object type SetNamedSecurityInfoA accepts.
  SE_REGISTRY_KEY,
  SE_LMSHARE,
  SE_KERNEL_OBJECT,
  SE_WINDOW_OBJECT,
};

enum ACCESS_MODE {
  NOT_USED_ACCESS = 0,
  GRANT_ACCESS,
  SET_ACCESS,
  DENY_ACCESS,
  REVOKE_ACCESS,
  SET_AUDIT_SUCCESS,
  SET_AUDIT_FAILURE,
};

enum MULTIPLE_TRUSTEE_OPERATION { NO_MULTIPLE_TRUSTEE, TRUSTEE_IS_IMPERSONATE };
enum TRUSTEE_FORM {
  TRUSTEE_IS_SID,
  TRUSTEE_IS_NAME,
  TRUSTEE_BAD_FORM,
  TRUSTEE_IS_OBJECTS_AND_SID,
  TRUSTEE_IS_OBJECTS_AND_NAME,
};
enum TRUSTEE_TYPE {
  TRUSTEE_IS_UNKNOWN,
  TRUSTEE_IS_USER,
  TRUSTEE_IS_GROUP,
  TRUSTEE_IS_DOMAIN,
  TRUSTEE_IS_ALIAS,
  TRUSTEE_IS_WELL_KNOWN_GROUP,
  TRUSTEE_IS_DELETED,
  TRUSTEE_IS_INVALID,
  TRUSTEE_IS_COMPUTER,
};

struct TRUSTEE_A {
  TRUSTEE_A* pMultipleTrustee;
  MULTIPLE_TRUSTEE_OPERATION MultipleTrusteeOperation;
  TRUSTEE_FORM TrusteeForm;
  TRUSTEE_TYPE TrusteeType;
  LPSTR ptstrName;  // a name, or a PSID when TrusteeForm is TRUSTEE_IS_SID
};

// One access request for a trustee, merged into an ACL by SetEntriesInAclA.
struct EXPLICIT_ACCESS_A {
  DWORD grfAccessPermissions;
  ACCESS_MODE grfAccessMode;
  DWORD grfInheritance;
  TRUSTEE_A Trustee;
};
using PEXPLICIT_ACCESS_A = EXPLICIT_ACCESS_A*;

// SIDs and ACLs returned by these functions are freed with LocalFree.
BOOL WINAPI ConvertStringSidToSidA(LPCSTR StringSid, PSID* Sid);
BOOL WINAPI LookupAccountSidA(LPCSTR lpSystemName, PSID Sid, LPSTR Name, LPDWORD cchName,
                              LPSTR ReferencedDomainName, LPDWORD cchReferencedDomainName,
                              PSID_NAME_USE peUse);
void WINAPI BuildExplicitAccessWithNameA(PEXPLICIT_ACCESS_A pExplicitAccess, LPSTR pTrusteeName,
                                         DWORD AccessPermissions, ACCESS_MODE AccessMode,
                                         DWORD Inheritance);
// Returns a Win32 error code rather than a BOOL.
DWORD WINAPI SetEntriesInAclA(ULONG cCountOfExplicitEntries,
                              PEXPLICIT_ACCESS_A pListOfExplicitEntries, PACL OldAcl,
                              PACL* NewAcl);
// Registry keys only: object names "MACHINE\...", "CURRENT_USER\...", "USERS\...".
DWORD WINAPI SetNamedSecurityInfoA(LPSTR pObjectName, SE_OBJECT_TYPE ObjectType,
                                   SECURITY_INFORMATION SecurityInfo, PSID psidOwner,
                                   PSID psidGroup, PACL pDacl, PACL pSacl);

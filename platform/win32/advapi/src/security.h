// SIDs, access control entries and the access check behind the registry store.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "win32/advapi32.h"

namespace win32::advapi {

using Sid = std::vector<BYTE>;  // the binary SID layout

struct Ace {
  BYTE type = ACCESS_ALLOWED_ACE_TYPE;  // allowed or denied
  BYTE flags = 0;                       // inheritance flags
  ACCESS_MASK mask = 0;
  Sid sid;
  bool operator==(const Ace&) const = default;
};

// "S-1-5-32-544" or an abbreviation ("BA", "SY", "WD", "BU", "AU").
bool ParseSid(std::string_view text, Sid* sid);
// The abbreviation where one exists when `abbreviate`, else the "S-1-..." form.
std::string FormatSid(const Sid& sid, bool abbreviate);
// Copies a binary SID from caller memory after checking its header.
bool ReadSid(const void* data, Sid* sid);

struct Account {
  const char* abbreviation;
  const char* sid;
  const char* domain;
  const char* name;
  SID_NAME_USE use;
};
const Account* FindAccount(const Sid& sid);
// "Name" or "DOMAIN\Name", any case.
const Account* FindAccountByName(std::string_view name);

// The groups the calling process runs with: an administrator's token.
const std::vector<Sid>& CallerSids();
bool CallerHas(const Sid& sid);

// Generic rights to key rights.
ACCESS_MASK MapKeyRights(ACCESS_MASK mask);

// Windows access check over `dacl` for the caller; the owner always has READ_CONTROL and
// WRITE_DAC. On success `granted` gets what the handle may do.
bool CheckAccess(const std::vector<Ace>& dacl, const Sid& owner, ACCESS_MASK desired,
                 ACCESS_MASK* granted);

// The text of a DACL: an optional "P" (protected) and "(type;flags;rights;;;sid)" entries.
std::string FormatDacl(bool is_protected, const std::vector<Ace>& aces);
bool ParseDacl(std::string_view text, bool* is_protected, std::vector<Ace>* aces, std::string* why);

// Binary ACL <-> entries. Decoding checks every size against AclSize.
bool DecodeAcl(const ACL* acl, std::vector<Ace>* aces);
std::vector<BYTE> EncodeAcl(const std::vector<Ace>& aces);

}  // namespace win32::advapi

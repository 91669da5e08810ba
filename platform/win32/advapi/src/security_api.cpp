// The SID, account and access-list functions. Results live in LocalAlloc memory.
#include <cstring>

#include "security.h"

using namespace win32::advapi;

namespace {

// Callers release the block with LocalFree. A failed allocation returns null and copies nothing.
void* CopyToLocal(const std::vector<BYTE>& bytes) {
  void* p = LocalAlloc(LMEM_FIXED, bytes.size());
  if (p) std::memcpy(p, bytes.data(), bytes.size());
  return p;
}

}  // namespace

BOOL WINAPI ConvertStringSidToSidA(LPCSTR StringSid, PSID* Sid) {
  if (StringSid == nullptr || Sid == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  win32::advapi::Sid sid;
  // Abbreviations such as "BA" are accepted as well as S-1-... text.
  if (!ParseSid(StringSid, &sid)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  *Sid = CopyToLocal(sid);
  // FALSE here means the LocalAlloc copy failed.
  return *Sid ? TRUE : FALSE;
}

BOOL WINAPI LookupAccountSidA(LPCSTR lpSystemName, PSID Sid, LPSTR Name, LPDWORD cchName,
                              LPSTR ReferencedDomainName, LPDWORD cchReferencedDomainName,
                              PSID_NAME_USE peUse) {
  win32::advapi::Sid sid;
  // The SID is copied out after a header check, before anything else is looked at.
  if (cchName == nullptr || cchReferencedDomainName == nullptr || !ReadSid(Sid, &sid)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only the local system answers.
  const Account* account = (lpSystemName && *lpSystemName) ? nullptr : FindAccount(sid);
  if (account == nullptr) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  DWORD name_len = static_cast<DWORD>(std::strlen(account->name));
  DWORD domain_len = static_cast<DWORD>(std::strlen(account->domain));
  // Each buffer needs room for the text plus its terminator. If either is short or null, both
  // counts are set to the size needed, so Users in BUILTIN asks for 6 and 8.
  if (Name == nullptr || *cchName <= name_len || ReferencedDomainName == nullptr ||
      *cchReferencedDomainName <= domain_len) {
    *cchName = name_len + 1;
    *cchReferencedDomainName = domain_len + 1;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // On success the counts drop to the lengths without the terminator, 5 and 7 for that account.
  std::memcpy(Name, account->name, name_len + 1);
  std::memcpy(ReferencedDomainName, account->domain, domain_len + 1);
  *cchName = name_len;
  *cchReferencedDomainName = domain_len;
  if (peUse) *peUse = account->use;
  return TRUE;
}

void WINAPI BuildExplicitAccessWithNameA(PEXPLICIT_ACCESS_A pExplicitAccess, LPSTR pTrusteeName,
                                         DWORD AccessPermissions, ACCESS_MODE AccessMode,
                                         DWORD Inheritance) {
  // Only the pointer to the trustee name is stored, so the string must outlive any use of the
  // structure.
  if (pExplicitAccess == nullptr) return;
  pExplicitAccess->grfAccessPermissions = AccessPermissions;
  pExplicitAccess->grfAccessMode = AccessMode;
  pExplicitAccess->grfInheritance = Inheritance;
  pExplicitAccess->Trustee = TRUSTEE_A{nullptr, NO_MULTIPLE_TRUSTEE, TRUSTEE_IS_NAME, TRUSTEE_IS_UNKNOWN,
                                       pTrusteeName};
}

DWORD WINAPI SetEntriesInAclA(ULONG cCountOfExplicitEntries, PEXPLICIT_ACCESS_A pListOfExplicitEntries,
                              PACL OldAcl, PACL* NewAcl) {
  // A zero count with a null list is allowed; it just re-encodes OldAcl in canonical order.
  if (NewAcl == nullptr || (cCountOfExplicitEntries && pListOfExplicitEntries == nullptr))
    return ERROR_INVALID_PARAMETER;
  *NewAcl = nullptr;
  std::vector<Ace> old;
  // Old entries are split into three lists so that new entries merge into the explicit ones while
  // inherited entries pass through untouched.
  if (OldAcl && !DecodeAcl(OldAcl, &old)) return ERROR_INVALID_ACL;
  std::vector<Ace> denies, allows, inherited;
  for (Ace& a : old)
    (a.flags & INHERITED_ACE ? inherited : a.type == ACCESS_DENIED_ACE_TYPE ? denies : allows).push_back(a);

  for (ULONG i = 0; i < cCountOfExplicitEntries; ++i) {
    const EXPLICIT_ACCESS_A& e = pListOfExplicitEntries[i];
    // NOT_USED entries are skipped. Any error return leaves *NewAcl null with nothing allocated.
    if (e.grfAccessMode == NOT_USED_ACCESS) continue;
    if (e.Trustee.pMultipleTrustee || e.Trustee.ptstrName == nullptr) return ERROR_INVALID_PARAMETER;
    win32::advapi::Sid sid;
    if (e.Trustee.TrusteeForm == TRUSTEE_IS_SID) {
      if (!ReadSid(e.Trustee.ptstrName, &sid)) return ERROR_INVALID_SID;
    } else if (e.Trustee.TrusteeForm == TRUSTEE_IS_NAME) {
      // Names resolve only through the account table, as Name or DOMAIN\Name.
      const Account* account = FindAccountByName(e.Trustee.ptstrName);
      if (account == nullptr) return ERROR_NONE_MAPPED;
      ParseSid(account->sid, &sid);
    } else {
      return ERROR_INVALID_PARAMETER;
    }
    auto drop = [&](std::vector<Ace>& list) {
      std::erase_if(list, [&](const Ace& a) { return a.sid == sid; });
    };
    // Only the four inheritance bits are kept from grfInheritance.
    BYTE flags = static_cast<BYTE>(e.grfInheritance &
                                   (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE | INHERIT_ONLY_ACE));
    Ace ace{ACCESS_ALLOWED_ACE_TYPE, flags, e.grfAccessPermissions, sid};
    switch (e.grfAccessMode) {
      // GRANT adds rights to every existing allow entry with the same SID and flags. For example,
      // an old (A;;KR;;;BU) plus a grant of KEY_WRITE to Users becomes one entry with KR|KW.
      case GRANT_ACCESS: {
        bool merged = false;
        for (Ace& a : allows)
          if (a.sid == sid && a.flags == flags) {
            a.mask |= ace.mask;
            merged = true;
          }
        if (!merged) allows.push_back(ace);
        break;
      }
      // SET replaces all explicit entries for the SID with one allow entry. DENY adds a deny
      // without removing allows, and REVOKE removes the explicit entries only.
      case SET_ACCESS:
        drop(allows);
        drop(denies);
        allows.push_back(ace);
        break;
      case DENY_ACCESS:
        ace.type = ACCESS_DENIED_ACE_TYPE;
        denies.push_back(ace);
        break;
      case REVOKE_ACCESS:
        drop(allows);
        drop(denies);
        break;
      default:
        return ERROR_INVALID_PARAMETER;
    }
  }
  // Canonical order: explicit denials, explicit grants, then what was inherited.
  std::vector<Ace> all = denies;
  all.insert(all.end(), allows.begin(), allows.end());
  all.insert(all.end(), inherited.begin(), inherited.end());
  std::vector<BYTE> bytes = EncodeAcl(all);
  // AclSize is a WORD, so a larger list cannot be encoded.
  if (bytes.size() > 0xFFFF) return ERROR_INVALID_PARAMETER;
  *NewAcl = static_cast<PACL>(CopyToLocal(bytes));
  return *NewAcl ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

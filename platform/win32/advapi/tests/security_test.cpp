// SIDs, accounts, access lists, and how an access list on a key decides what a caller may do.
#include "registry_fixture.h"

#include <cstring>
#include <vector>

#include "win32/testing.h"

namespace {

// Copies the binary SID: 8 bytes of revision, count and authority, then 4 bytes for each
// sub-authority, where p[1] is the count. The SID returned by the conversion is freed with
// LocalFree. A failed conversion gives an empty vector, so comparisons against it fail.
std::vector<BYTE> SidBytes(const char* text) {
  PSID sid = nullptr;
  EXPECT_TRUE(ConvertStringSidToSidA(text, &sid)) << text;
  if (!sid) return {};
  const BYTE* p = static_cast<const BYTE*>(sid);
  std::vector<BYTE> bytes(p, p + 8 + 4 * p[1]);
  LocalFree(sid);
  return bytes;
}

TEST(Sids, StringFormsConvert) {
  // Revision 1 and 2 sub-authorities come first, then authority 5 as six big-endian bytes. The
  // sub-authorities follow as little-endian: 32, and 544 = 0x220 as 0x20,0x02.
  EXPECT_EQ(SidBytes("S-1-5-32-544"),
            (std::vector<BYTE>{1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0}));
  // The two-letter alias "BA" gives the same bytes as the numeric form.
  EXPECT_EQ(SidBytes("BA"), SidBytes("S-1-5-32-544"));
  // With no sub-authorities only the 8-byte head remains.
  EXPECT_EQ(SidBytes("S-1-5"), (std::vector<BYTE>{1, 0, 0, 0, 0, 0, 0, 5}));
  // The bad cases are: a value past 32 bits (4294967296), a negative or empty sub-authority,
  // revision 2, and 16 sub-authorities where 15 is the limit.
  for (const char* bad : {"", "S-1", "S-2-5-32", "S-1-5-x", "S-1-5-4294967296", "S-1-5--1", "S-1-5-32-",
                          "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", "XY"}) {
    PSID sid = nullptr;
    // The error is cleared first, so the check sees only what this call set.
    SetLastError(0);
    EXPECT_FALSE(ConvertStringSidToSidA(bad, &sid)) << bad;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID)) << bad;
  }
}

TEST(Sids, LookupNamesTheLocalAdministratorsGroup) {
  // The count of live global blocks is compared at the end, so every SID allocated here must be
  // freed.
  unsigned blocks = win32::testing::LiveGlobalBlocks();
  PSID sid = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidA("S-1-5-32-544", &sid));
  char name[64], domain[64];
  DWORD name_size = 3, domain_size = 64;
  SID_NAME_USE use{};
  EXPECT_FALSE(LookupAccountSidA(nullptr, sid, name, &name_size, domain, &domain_size, &use));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // On a short buffer the sizes needed include the terminator: "Administrators" is 14 + 1 = 15 and
  // "BUILTIN" is 7 + 1 = 8.
  EXPECT_EQ(name_size, 15u);
  EXPECT_EQ(domain_size, 8u);
  name_size = domain_size = 64;
  ASSERT_TRUE(LookupAccountSidA(nullptr, sid, name, &name_size, domain, &domain_size, &use));
  EXPECT_STREQ(name, "Administrators");
  EXPECT_STREQ(domain, "BUILTIN");
  // On success the size excludes the terminator: 14.
  EXPECT_EQ(name_size, 14u);
  EXPECT_EQ(use, SidTypeAlias);
  // A named remote system maps nothing.
  EXPECT_FALSE(LookupAccountSidA("OTHERPC", sid, name, &name_size, domain, &domain_size, &use));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
  LocalFree(sid);
  ASSERT_TRUE(ConvertStringSidToSidA("S-1-5-21-7-7-7-500", &sid));
  name_size = domain_size = 64;
  // A domain SID (RID 500 here) is not one the lookup knows, so it gives ERROR_NONE_MAPPED.
  EXPECT_FALSE(LookupAccountSidA(nullptr, sid, name, &name_size, domain, &domain_size, &use));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
  EXPECT_EQ(LocalFree(sid), nullptr);
  EXPECT_EQ(win32::testing::LiveGlobalBlocks(), blocks);
}

// One access entry decoded from an ACL, with the SID kept as bytes, so whole lists compare with
// ==.
struct Entry {
  BYTE type, flags;
  DWORD mask;
  std::vector<BYTE> sid;
  bool operator==(const Entry&) const = default;
};

// Walks the entries after the ACL header. Each starts with a 4-byte header (type, flags, size),
// then a 4-byte mask, then the SID up to AceSize. memcpy reads from the byte pointer without
// relying on its alignment.
std::vector<Entry> Entries(const ACL* acl) {
  std::vector<Entry> out;
  const BYTE* p = reinterpret_cast<const BYTE*>(acl) + sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    ACE_HEADER h;
    std::memcpy(&h, p, sizeof h);
    DWORD mask;
    std::memcpy(&mask, p + 4, 4);
    out.push_back({h.AceType, h.AceFlags, mask, std::vector<BYTE>(p + 8, p + h.AceSize)});
    p += h.AceSize;
  }
  return out;
}

TEST(Acls, EntriesByNameAndMode) {
  unsigned blocks = win32::testing::LiveGlobalBlocks();
  char admins[] = "Administrators";
  EXPLICIT_ACCESS_A ea{};
  BuildExplicitAccessWithNameA(&ea, admins, GENERIC_ALL, GRANT_ACCESS, CONTAINER_INHERIT_ACE);
  EXPECT_EQ(ea.Trustee.TrusteeForm, TRUSTEE_IS_NAME);
  EXPECT_EQ(ea.Trustee.ptstrName, admins);
  PACL acl = nullptr;
  ASSERT_EQ(SetEntriesInAclA(1, &ea, nullptr, &acl), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(acl->AclRevision, ACL_REVISION);
  // 8 bytes of ACL header, plus 8 for the entry header and mask, plus the 16-byte SID of BA (two
  // sub-authorities).
  EXPECT_EQ(acl->AclSize, sizeof(ACL) + 8 + 16);
  // Type 0 is an allowed entry and type 1 a denied one.
  EXPECT_EQ(Entries(acl), (std::vector<Entry>{{0, CONTAINER_INHERIT_ACE, GENERIC_ALL, SidBytes("BA")}}));

  // Onto that list: deny Everyone, grant more to the same entry, then set and revoke.
  char everyone[] = "everyone";
  char users[] = "BUILTIN\\Users";
  EXPLICIT_ACCESS_A more[3]{};
  BuildExplicitAccessWithNameA(&more[0], users, KEY_READ, GRANT_ACCESS, NO_INHERITANCE);
  BuildExplicitAccessWithNameA(&more[1], everyone, DELETE, DENY_ACCESS, NO_INHERITANCE);
  BuildExplicitAccessWithNameA(&more[2], admins, KEY_READ, GRANT_ACCESS, CONTAINER_INHERIT_ACE);
  PACL next = nullptr;
  ASSERT_EQ(SetEntriesInAclA(3, more, acl, &next), static_cast<DWORD>(ERROR_SUCCESS));
  // The deny entry goes first. The new KEY_READ grant to BA has the same inheritance flag, so it
  // merges into the existing entry. The grant to BU is appended.
  EXPECT_EQ(Entries(next), (std::vector<Entry>{{1, 0, DELETE, SidBytes("WD")},
                                               {0, CONTAINER_INHERIT_ACE, GENERIC_ALL | KEY_READ, SidBytes("BA")},
                                               {0, 0, KEY_READ, SidBytes("BU")}}));
  EXPLICIT_ACCESS_A change[2]{};
  // SET_ACCESS replaces every entry of BA with a single KEY_WRITE grant with no inheritance.
  // REVOKE_ACCESS drops Everyone's deny. BU's entry now comes first and the new BA entry follows
  // it.
  BuildExplicitAccessWithNameA(&change[0], admins, KEY_WRITE, SET_ACCESS, NO_INHERITANCE);
  BuildExplicitAccessWithNameA(&change[1], everyone, 0, REVOKE_ACCESS, NO_INHERITANCE);
  PACL last = nullptr;
  ASSERT_EQ(SetEntriesInAclA(2, change, next, &last), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(Entries(last), (std::vector<Entry>{{0, 0, KEY_READ, SidBytes("BU")}, {0, 0, KEY_WRITE, SidBytes("BA")}}));

  char nobody[] = "Nobody";
  EXPLICIT_ACCESS_A unknown{};
  BuildExplicitAccessWithNameA(&unknown, nobody, GENERIC_ALL, GRANT_ACCESS, 0);
  PACL none = nullptr;
  // An unknown trustee name fails the whole call, and no list is returned.
  EXPECT_EQ(SetEntriesInAclA(1, &unknown, nullptr, &none), static_cast<DWORD>(ERROR_NONE_MAPPED));
  EXPECT_EQ(none, nullptr);
  // A list whose size does not hold its entries is refused.
  acl->AclSize = sizeof(ACL) + 8;
  // sizeof(ACL) + 8 is 16 bytes, but the one entry alone needs 24, so the list is rejected.
  EXPECT_EQ(SetEntriesInAclA(1, &ea, acl, &none), static_cast<DWORD>(ERROR_INVALID_ACL));
  for (PACL p : {acl, next, last}) LocalFree(p);
  EXPECT_EQ(win32::testing::LiveGlobalBlocks(), blocks);
}

// Enum is protected as Windows protects it: the Administrators may read, not write or delete,
// though as owners they may change the access list.
constexpr char kMachine[] =
    "Corvane Registry 1\n"
    "[HKEY_LOCAL_MACHINE\\System\\Enum]\n"
    "!dacl=P(A;CI;KA;;;SY)(A;CI;KR;;;BA)\n"
    "[HKEY_LOCAL_MACHINE\\System\\Enum\\USB\\Dev\\Inst\\Params]\n"
    "\"PortName\"=\"COM3\"\n"
    "[HKEY_LOCAL_MACHINE\\System\\Sealed]\n"
    "!owner=SY\n"
    "!dacl=P(A;CI;KA;;;SY)(A;CI;KR;;;BA)\n"
    "[HKEY_LOCAL_MACHINE\\System\\Mixed\\One\\Two]\n"
    "[HKEY_LOCAL_MACHINE\\System\\Mixed]\n"
    "!dacl=P(A;CINP;KA;;;BA)(A;CIIO;KR;;;BA)\n"
    "[HKEY_LOCAL_MACHINE\\System\\Mixed\\NoDelete]\n"
    "!dacl=(D;;SD;;;WD)\n";

using KeySecurity = RegistryFixture;

// Returns only the open's result and closes any handle it got, so no handle outlives the check.
LONG OpenFor(const char* path, REGSAM sam) {
  HKEY key = nullptr;
  LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, sam, &key);
  if (key) RegCloseKey(key);
  return r;
}

// A fresh list granting Administrators GENERIC_ALL, inherited by subkeys. The caller frees it with
// LocalFree.
PACL AdminsFullInherited() {
  char admins[] = "Administrators";
  EXPLICIT_ACCESS_A ea{};
  BuildExplicitAccessWithNameA(&ea, admins, GENERIC_ALL, GRANT_ACCESS, CONTAINER_INHERIT_ACE);
  PACL acl = nullptr;
  EXPECT_EQ(SetEntriesInAclA(1, &ea, nullptr, &acl), static_cast<DWORD>(ERROR_SUCCESS));
  return acl;
}

TEST_F(KeySecurity, ProtectedDeviceKeysOpenAfterTheirListIsChanged) {
  Load(kMachine);
  const char* inst = "System\\Enum\\USB\\Dev\\Inst";
  // Inst has no list of its own. Enum's protected list hands down KR to BA through CI, which
  // allows read but not full access.
  EXPECT_EQ(OpenFor(inst, KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(OpenFor(inst, KEY_ALL_ACCESS), ERROR_ACCESS_DENIED);
  // Deleting Params needs DELETE, which the inherited entries do not grant.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "System\\Enum\\USB\\Dev\\Inst\\Params"), ERROR_ACCESS_DENIED);

  PACL acl = AdminsFullInherited();
  // The lower-case "machine" prefix is accepted as HKEY_LOCAL_MACHINE.
  char object[] = "machine\\System\\Enum\\USB\\Dev";
  ASSERT_EQ(SetNamedSecurityInfoA(object, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  // Dev's new list is not protected, and its CI grant of GA now reaches Inst below it.
  EXPECT_EQ(OpenFor(inst, KEY_ALL_ACCESS), ERROR_SUCCESS);
  EXPECT_EQ(OpenFor("System\\Enum\\USB", KEY_ALL_ACCESS), ERROR_ACCESS_DENIED);  // above: unchanged
  // Dev gets a section of its own in the store file. GENERIC_ALL is written as GA, and there is no
  // P because the list is not protected.
  EXPECT_NE(FileText().find("[HKEY_LOCAL_MACHINE\\System\\Enum\\USB\\Dev]\n!dacl=(A;CI;GA;;;BA)\n"),
            std::string::npos);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "System\\Enum\\USB\\Dev\\Inst\\Params"), ERROR_SUCCESS);

  // Not the owner and no WRITE_DAC: the list stays.
  char sealed[] = "MACHINE\\System\\Sealed";
  EXPECT_EQ(SetNamedSecurityInfoA(sealed, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The failed change left Sealed's list as it was, so full access is still refused.
  EXPECT_EQ(OpenFor("System\\Sealed", KEY_ALL_ACCESS), ERROR_ACCESS_DENIED);
  LocalFree(acl);
}

TEST_F(KeySecurity, InheritanceFlagsAndDenials) {
  Load(kMachine);
  // NP: the child gets the entry, the grandchild does not. IO: not for the key itself.
  EXPECT_EQ(OpenFor("System\\Mixed", KEY_ALL_ACCESS), ERROR_SUCCESS);
  // Mixed itself gets KA from the CINP entry. The CIIO read entry does not apply to it.
  EXPECT_EQ(OpenFor("System\\Mixed", KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS), ERROR_SUCCESS);
  EXPECT_EQ(OpenFor("System\\Mixed\\One", KEY_ALL_ACCESS), ERROR_SUCCESS);
  // Two is a grandchild, so NP stops the KA entry there. Only the inherited KR entry reaches it.
  EXPECT_EQ(OpenFor("System\\Mixed\\One\\Two", KEY_ALL_ACCESS), ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenFor("System\\Mixed\\One\\Two", KEY_READ), ERROR_SUCCESS);
  // An explicit denial comes before the inherited grant.
  EXPECT_EQ(OpenFor("System\\Mixed\\NoDelete", KEY_ALL_ACCESS), ERROR_ACCESS_DENIED);
  HKEY key = nullptr;
  // MAXIMUM_ALLOWED opens with whatever remains after the denial, and setting a value is still
  // allowed.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\Mixed\\NoDelete", 0, MAXIMUM_ALLOWED, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_SUCCESS);
  RegCloseKey(key);
  // The explicit deny of SD (DELETE) to Everyone refuses the delete, whatever is inherited.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "System\\Mixed\\NoDelete"), ERROR_ACCESS_DENIED);
  // A request for ACCESS_SYSTEM_SECURITY fails the open.
  EXPECT_EQ(OpenFor("System", ACCESS_SYSTEM_SECURITY), ERROR_ACCESS_DENIED);
}

TEST_F(KeySecurity, SetNamedSecurityInfoRefusesWhatItCannotDo) {
  Load(kMachine);
  std::string before = FileText();
  PACL acl = AdminsFullInherited();
  const struct {
    const char* name;
    SE_OBJECT_TYPE type;
    SECURITY_INFORMATION info;
    PACL dacl;
    DWORD result;
  } cases[] = {
      {"MACHINE\\System\\Nope", SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, acl, ERROR_FILE_NOT_FOUND},
      {"FOO\\System", SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, acl, ERROR_INVALID_PARAMETER},
      {"MACHINE\\System", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, acl, ERROR_NOT_SUPPORTED},
      {"MACHINE\\System", SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION, acl, ERROR_NOT_SUPPORTED},
      {"MACHINE\\System", SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    std::string name = c.name;
    EXPECT_EQ(SetNamedSecurityInfoA(name.data(), c.type, c.info, nullptr, nullptr, c.dacl, nullptr), c.result)
        << c.name;
  }
  // None of the refused calls wrote to the store file.
  EXPECT_EQ(FileText(), before);
  // Protecting a key cuts it off from what its parent hands down.
  char mixed_one[] = "MACHINE\\System\\Mixed\\One";
  ASSERT_EQ(SetNamedSecurityInfoA(mixed_one, SE_REGISTRY_KEY,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  acl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_NE(FileText().find("[HKEY_LOCAL_MACHINE\\System\\Mixed\\One]\n!dacl=P(A;CI;GA;;;BA)\n"), std::string::npos);
  // One's list is protected and holds only the CI grant of GA to BA. Two inherits that full grant
  // instead of Mixed's read-only entry.
  EXPECT_EQ(OpenFor("System\\Mixed\\One\\Two", KEY_ALL_ACCESS), ERROR_SUCCESS);
  LocalFree(acl);
}

}  // namespace

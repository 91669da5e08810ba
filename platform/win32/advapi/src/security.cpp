// SIDs, access control entries, the account table and the access check.
#include "security.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "win32/nocase.h"

namespace win32::advapi {

namespace {

// Each row gives the abbreviation, the SID text, the domain, the account name and the SID type.
// ParseSid, FindAccount and FindAccountByName search the rows in this order.
constexpr Account kAccounts[] = {
    {"BA", "S-1-5-32-544", "BUILTIN", "Administrators", SidTypeAlias},
    {"BU", "S-1-5-32-545", "BUILTIN", "Users", SidTypeAlias},
    {"SY", "S-1-5-18", "NT AUTHORITY", "SYSTEM", SidTypeWellKnownGroup},
    {"WD", "S-1-1-0", "", "Everyone", SidTypeWellKnownGroup},
    {"AU", "S-1-5-11", "NT AUTHORITY", "Authenticated Users", SidTypeWellKnownGroup},
};

struct RightsCode {
  const char* code;
  ACCESS_MASK mask;
};
// The first code of a mask is the one written.
constexpr RightsCode kRights[] = {
    {"KA", KEY_ALL_ACCESS}, {"KR", KEY_READ},  {"KX", KEY_EXECUTE}, {"KW", KEY_WRITE},
    {"GA", GENERIC_ALL},    {"GR", GENERIC_READ}, {"GW", GENERIC_WRITE}, {"GX", GENERIC_EXECUTE},
    {"SD", DELETE},         {"RC", READ_CONTROL}, {"WD", WRITE_DAC}, {"WO", WRITE_OWNER},
};

struct FlagCode {
  const char* code;
  BYTE flag;
};
// FormatDacl writes the codes of set flags in this table's order, so
// CONTAINER_INHERIT_ACE|OBJECT_INHERIT_ACE comes out as OICI.
constexpr FlagCode kFlags[] = {
    {"OI", OBJECT_INHERIT_ACE}, {"CI", CONTAINER_INHERIT_ACE}, {"NP", NO_PROPAGATE_INHERIT_ACE},
    {"IO", INHERIT_ONLY_ACE},
};

// Parses decimal digits (or 0x hex) that fit in `limit`.
bool ParseNumber(std::string_view s, std::uint64_t limit, std::uint64_t* out) {
  int base = 10;
  // A 0x prefix switches to hex only when digits follow it. A bare "0x" stays decimal and then
  // fails on the 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // Twenty characters only bound the loop; the real range check is the per-digit test below.
  if (s.empty() || s.size() > 20) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) d = std::toupper(c) - 'A' + 10;
    else return false;
    // The test runs before multiplying so that v*base+d never exceeds limit. With limit
    // 0xFFFFFFFF, "4294967295" passes and "4294967296" fails at its last digit (429496729 >
    // (4294967295-6)/10).
    if (v > (limit - d) / base) return false;
    v = v * base + d;
  }
  *out = v;
  return true;
}

}  // namespace

bool ParseSid(std::string_view text, Sid* sid) {
  // Abbreviations are tried first, in any case, and resolve through the table's SID text, so "ba"
  // gives the same bytes as "S-1-5-32-544".
  for (const Account& a : kAccounts)
    if (EqualNoCase(text, a.abbreviation)) return ParseSid(a.sid, sid);
  // At least "S-1-x" is needed. The leading S may be either case, but the dash is literal.
  if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') return false;
  std::vector<std::string_view> parts;
  std::string_view rest = text.substr(2);
  // Splitting at every dash keeps empty pieces, so "S-1-5--1" yields an empty sub-authority that
  // ParseNumber rejects.
  for (;;) {
    size_t dash = rest.find('-');
    parts.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  // Revision, authority and up to 15 sub-authorities.
  if (parts.size() < 2 || parts.size() > 17 || parts[0] != "1") return false;
  std::uint64_t authority;
  // The identifier authority is a 48-bit value and may be written in decimal or with 0x.
  if (!ParseNumber(parts[1], 0xFFFFFFFFFFFFull, &authority)) return false;
  // The layout is a revision byte, a sub-authority count, six authority bytes, then four bytes per
  // sub-authority. S-1-5-32-544 gives 16 bytes, count 2 and authority bytes 00 00 00 00 00 05.
  Sid out(8 + 4 * (parts.size() - 2));
  out[0] = 1;
  out[1] = static_cast<BYTE>(parts.size() - 2);
  // The authority is stored most significant byte first.
  for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<BYTE>(authority >> (8 * (5 - i)));
  for (size_t i = 2; i < parts.size(); ++i) {
    std::uint64_t sub;
    // Sub-authorities are plain decimal.
    if (parts[i].find_first_not_of("0123456789") != std::string_view::npos) return false;
    if (!ParseNumber(parts[i], 0xFFFFFFFFu, &sub)) return false;
    DWORD v = static_cast<DWORD>(sub);
    // Sub-authorities are copied in host byte order, unlike the authority.
    std::memcpy(&out[8 + 4 * (i - 2)], &v, 4);
  }
  *sid = std::move(out);
  return true;
}

std::string FormatSid(const Sid& sid, bool abbreviate) {
  // With abbreviate, any SID found in the account table comes back as its two-letter code.
  if (abbreviate)
    if (const Account* a = FindAccount(sid)) return a->abbreviation;
  std::uint64_t authority = 0;
  // This rebuilds the 48-bit authority from the big-endian bytes that ParseSid writes.
  for (int i = 0; i < 6; ++i) authority = (authority << 8) | sid[2 + i];
  char buf[32];
  // Authorities of 2^32 and above print as 0x plus twelve hex digits; smaller ones print in
  // decimal, as in S-1-5.
  if (authority >= (1ull << 32))
    std::snprintf(buf, sizeof buf, "S-1-0x%012" PRIX64, authority);
  else
    std::snprintf(buf, sizeof buf, "S-1-%" PRIu64, authority);
  std::string s = buf;
  // sid[1] is the sub-authority count, so 8 + 4*count bytes are read in all.
  for (BYTE i = 0; i < sid[1]; ++i) {
    DWORD v;
    std::memcpy(&v, &sid[8 + 4 * i], 4);
    s += "-" + std::to_string(v);
  }
  return s;
}

bool ReadSid(const void* data, Sid* sid) {
  if (data == nullptr) return false;
  const BYTE* p = static_cast<const BYTE*>(data);
  // Only the header is checked: revision 1 and at most 15 sub-authorities. That count fixes the
  // copy length, 8 + 4*count bytes, which is at most 68.
  if (p[0] != 1 || p[1] > 15) return false;
  sid->assign(p, p + 8 + 4 * p[1]);
  return true;
}

const Account* FindAccount(const Sid& sid) {
  for (const Account& a : kAccounts) {
    // Each row's SID text is parsed again on every call and compared byte for byte.
    Sid s;
    if (ParseSid(a.sid, &s) && s == sid) return &a;
  }
  return nullptr;
}

const Account* FindAccountByName(std::string_view name) {
  for (const Account& a : kAccounts) {
    if (EqualNoCase(name, a.name)) return &a;
    size_t slash = name.find('\\');
    if (slash != std::string_view::npos && EqualNoCase(name.substr(0, slash), a.domain) &&
        EqualNoCase(name.substr(slash + 1), a.name))
      return &a;
  }
  return nullptr;
}

const std::vector<Sid>& CallerSids() {
  // The list is built once on first use and holds BA, BU, WD and AU but not SY, so entries naming
  // only SYSTEM never apply to the caller.
  static const std::vector<Sid> sids = [] {
    std::vector<Sid> v;
    for (const char* s : {"BA", "BU", "WD", "AU"}) {
      Sid sid;
      ParseSid(s, &sid);
      v.push_back(sid);
    }
    return v;
  }();
  return sids;
}

bool CallerHas(const Sid& sid) {
  for (const Sid& s : CallerSids())
    if (s == sid) return true;
  return false;
}

ACCESS_MASK MapKeyRights(ACCESS_MASK mask) {
  // Generic bits are removed and replaced by their key equivalents while other bits pass through,
  // so GENERIC_READ|DELETE becomes KEY_READ|DELETE.
  ACCESS_MASK out = mask & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (mask & GENERIC_READ) out |= KEY_READ;
  if (mask & GENERIC_WRITE) out |= KEY_WRITE;
  if (mask & GENERIC_EXECUTE) out |= KEY_EXECUTE;
  if (mask & GENERIC_ALL) out |= KEY_ALL_ACCESS;
  return out;
}

bool CheckAccess(const std::vector<Ace>& dacl, const Sid& owner, ACCESS_MASK desired,
                 ACCESS_MASK* granted) {
  // MAXIMUM_ALLOWED and the WOW64 view flags ask for no right on the key itself, so they are
  // removed before comparing with what the DACL grants.
  ACCESS_MASK want = MapKeyRights(desired) & ~(MAXIMUM_ALLOWED | KEY_WOW64_32KEY | KEY_WOW64_64KEY);
  // The system-security right needs a privilege the caller does not hold.
  if (want & ACCESS_SYSTEM_SECURITY) return false;
  // The owner's implicit rights are in place before any entry is read, so no deny entry can take
  // them away.
  ACCESS_MASK allowed = CallerHas(owner) ? (READ_CONTROL | WRITE_DAC) : 0;
  ACCESS_MASK denied = 0;
  for (const Ace& ace : dacl) {
    // Inherit-only entries affect only descendants, and entries for SIDs outside CallerSids are
    // ignored.
    if ((ace.flags & INHERIT_ONLY_ACE) || !CallerHas(ace.sid)) continue;
    ACCESS_MASK m = MapKeyRights(ace.mask);
    // For each bit the first entry that decides it wins. A deny covers only bits not yet allowed,
    // and an allow only bits not yet denied, so entry order matters. Generic rights in entries
    // count through MapKeyRights.
    if (ace.type == ACCESS_DENIED_ACE_TYPE)
      denied |= m & ~allowed;
    else
      allowed |= m & ~denied;
  }
  // Every wanted bit must be allowed. A bit that is denied, or named by no entry, fails the check
  // and leaves *granted untouched.
  if (want & ~allowed) return false;
  // With MAXIMUM_ALLOWED the handle gets everything allowed, possibly more than was asked, unless
  // that is nothing. Otherwise it gets exactly the requested rights.
  if (desired & MAXIMUM_ALLOWED) {
    if (allowed == 0) return false;
    *granted = allowed;
  } else {
    *granted = want;
  }
  return true;
}

std::string FormatDacl(bool is_protected, const std::vector<Ace>& aces) {
  std::string s = is_protected ? "P" : "";
  for (const Ace& ace : aces) {
    // Only deny entries are written D; any other type is written A.
    s += ace.type == ACCESS_DENIED_ACE_TYPE ? "(D;" : "(A;";
    // Flags outside the table, such as INHERITED_ACE, are not written.
    for (const FlagCode& f : kFlags)
      if (ace.flags & f.flag) s += f.code;
    s += ";";
    const char* code = nullptr;
    // Only an exact mask match gets a code. DELETE|READ_CONTROL has none, so it is written as
    // 0x30000, which ParseDacl reads back.
    for (const RightsCode& r : kRights)
      if (r.mask == ace.mask) {
        code = r.code;
        break;
      }
    if (code) {
      s += code;
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "0x%" PRIX32, ace.mask);
      s += buf;
    }
    // The fourth and fifth fields are always empty in this format.
    s += ";;;" + FormatSid(ace.sid, true) + ")";
  }
  return s;
}

// The outputs are reset first. On failure they keep whatever was parsed before the bad entry.
bool ParseDacl(std::string_view text, bool* is_protected, std::vector<Ace>* aces, std::string* why) {
  *is_protected = false;
  aces->clear();
  // The protected marker is an uppercase P with nothing before it.
  if (!text.empty() && text[0] == 'P') {
    *is_protected = true;
    text.remove_prefix(1);
  }
  while (!text.empty()) {
    // An entry runs to the first ')', so its body cannot contain one.
    size_t close = text.find(')');
    if (text[0] != '(' || close == std::string_view::npos) {
      *why = "an entry is not of the form (type;flags;rights;;;sid)";
      return false;
    }
    std::string_view body = text.substr(1, close - 1);
    text.remove_prefix(close + 1);
    std::vector<std::string_view> f;
    for (;;) {
      size_t semi = body.find(';');
      f.push_back(body.substr(0, semi));
      if (semi == std::string_view::npos) break;
      body.remove_prefix(semi + 1);
    }
    // Exactly six fields are required, with the fourth and fifth empty.
    if (f.size() != 6 || !f[3].empty() || !f[4].empty()) {
      *why = "an entry is not of the form (type;flags;rights;;;sid)";
      return false;
    }
    Ace ace;
    if (f[0] == "A") ace.type = ACCESS_ALLOWED_ACE_TYPE;
    else if (f[0] == "D") ace.type = ACCESS_DENIED_ACE_TYPE;
    else {
      *why = "entry type must be A or D";
      return false;
    }
    // Flags are read two characters at a time. A lone trailing character matches no code and
    // fails, and a repeated flag just sets the same bit again.
    for (std::string_view fl = f[1]; !fl.empty(); fl.remove_prefix(2)) {
      const FlagCode* hit = nullptr;
      for (const FlagCode& c : kFlags)
        if (fl.substr(0, 2) == c.code) hit = &c;
      if (!hit) {
        *why = "unknown entry flag (OI, CI, NP, IO)";
        return false;
      }
      ace.flags |= hit->flag;
    }
    std::uint64_t mask;
    // Rights are either one 0x number of up to 32 bits or a string of two-letter codes ORed
    // together; KRSD gives KEY_READ|DELETE.
    if (f[2].size() > 2 && f[2][0] == '0' && (f[2][1] == 'x' || f[2][1] == 'X')) {
      if (!ParseNumber(f[2], 0xFFFFFFFFu, &mask)) {
        *why = "bad rights number";
        return false;
      }
      ace.mask = static_cast<ACCESS_MASK>(mask);
    } else {
      if (f[2].empty() || f[2].size() % 2 != 0) {
        *why = "bad rights";
        return false;
      }
      for (std::string_view r = f[2]; !r.empty(); r.remove_prefix(2)) {
        const RightsCode* hit = nullptr;
        for (const RightsCode& c : kRights)
          if (r.substr(0, 2) == c.code) hit = &c;
        if (!hit) {
          *why = "unknown rights code";
          return false;
        }
        ace.mask |= hit->mask;
      }
    }
    // The SID field accepts a table abbreviation or S-1-... text.
    if (!ParseSid(f[5], &ace.sid)) {
      *why = "bad SID";
      return false;
    }
    aces->push_back(std::move(ace));
  }
  return true;
}

bool DecodeAcl(const ACL* acl, std::vector<Ace>* aces) {
  // Revisions 2 to 4 are accepted, and AclSize must at least cover the header.
  if (acl == nullptr || acl->AclRevision < 2 || acl->AclRevision > 4 || acl->AclSize < sizeof(ACL))
    return false;
  const BYTE* base = reinterpret_cast<const BYTE*>(acl);
  size_t pos = sizeof(ACL);
  aces->clear();
  for (WORD i = 0; i < acl->AceCount; ++i) {
    // Every read is bounded by AclSize, not by AceCount alone.
    if (pos + sizeof(ACE_HEADER) > acl->AclSize) return false;
    ACE_HEADER h;
    // The header is copied out because entries need not be aligned.
    std::memcpy(&h, base + pos, sizeof h);
    // Sixteen bytes is the least an entry can hold: the 4-byte header, the 4-byte mask and an
    // 8-byte SID with no sub-authorities.
    if (h.AceSize < 8 + 8 || pos + h.AceSize > acl->AclSize) return false;
    if (h.AceType != ACCESS_ALLOWED_ACE_TYPE && h.AceType != ACCESS_DENIED_ACE_TYPE) return false;
    const BYTE* sid = base + pos + 8;
    size_t sid_room = h.AceSize - 8;
    // The SID's own count must fit inside the entry. Bytes after the SID are skipped, because pos
    // advances by AceSize.
    if (sid[0] != 1 || sid[1] > 15 || 8u + 4u * sid[1] > sid_room) return false;
    Ace ace;
    ace.type = h.AceType;
    ace.flags = h.AceFlags;
    std::memcpy(&ace.mask, base + pos + 4, 4);
    ace.sid.assign(sid, sid + 8 + 4 * sid[1]);
    aces->push_back(std::move(ace));
    pos += h.AceSize;
  }
  return true;
}

std::vector<BYTE> EncodeAcl(const std::vector<Ace>& aces) {
  size_t size = sizeof(ACL);
  // Each entry is the 4-byte header, the 4-byte mask and the SID with no padding, so this size is
  // exact.
  for (const Ace& a : aces) size += 8 + a.sid.size();
  std::vector<BYTE> out(size);
  // AclSize and AceCount are WORDs, which is why SetEntriesInAclA rejects results over 0xFFFF
  // bytes.
  ACL header{ACL_REVISION, 0, static_cast<WORD>(size), static_cast<WORD>(aces.size()), 0};
  std::memcpy(out.data(), &header, sizeof header);
  size_t pos = sizeof(ACL);
  for (const Ace& a : aces) {
    ACE_HEADER h{a.type, a.flags, static_cast<WORD>(8 + a.sid.size())};
    std::memcpy(&out[pos], &h, sizeof h);
    std::memcpy(&out[pos + 4], &a.mask, 4);
    std::memcpy(&out[pos + 8], a.sid.data(), a.sid.size());
    pos += h.AceSize;
  }
  return out;
}

}  // namespace win32::advapi

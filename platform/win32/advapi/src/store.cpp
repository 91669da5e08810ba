// The registry store, its text form and its file.
#include "store.h"

#include "win32/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace win32::advapi {

namespace {

constexpr char kHeader[] = "Corvane Registry 1";

int Upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }

// Every root starts owned by the Administrators with this list.
constexpr char kRootDacl[] = "(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)";

// The root gets an explicit owner, and ParseDacl resets dacl_protected to false before reading the
// fixed list.
void SetDefaultSecurity(Key* root) {
  root->has_owner = true;
  ParseSid("BA", &root->owner);
  std::string why;
  ParseDacl(kRootDacl, &root->dacl_protected, &root->dacl, &why);
}

// has_owner is not compared. FormatKey uses this test to decide whether a root needs !owner and
// !dacl lines.
bool HasDefaultSecurity(const Key& root) {
  Key fresh;
  SetDefaultSecurity(&fresh);
  return root.owner == fresh.owner && root.dacl_protected == fresh.dacl_protected &&
         root.dacl == fresh.dacl;
}

// Bytes of 0x80 and above count as printable, so UTF-8 key names pass.
bool IsPrintable(char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; }

// ---- Writing ----

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    // Backslash and quote are escaped, and control or non-ASCII bytes become \xHH with lowercase
    // digits, so a tab becomes \x09. Unquote reverses each form.
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string HexBytes(const std::vector<BYTE>& data) {
  std::string out;
  // Four bytes fit the longest piece: a comma, two digits and the terminator.
  char buf[4];
  for (size_t i = 0; i < data.size(); ++i) {
    // Bytes are separated by commas with no spaces, as in 01,ff.
    std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", data[i]);
    out += buf;
  }
  return out;
}

std::string FormatValue(const Value& v) {
  // The default value, whose name is empty, is written @.
  std::string line = v.name.empty() ? "@=" : Quote(v.name) + "=";
  const auto& d = v.data;
  // REG_SZ uses the quoted form only with exactly one NUL, at the end. "a\0b\0" falls through to
  // hex(1):61,00,62,00, so the inner NUL survives.
  bool plain_string = v.type == REG_SZ && !d.empty() && d.back() == 0 &&
                      std::memchr(d.data(), 0, d.size() - 1) == nullptr;
  if (plain_string) {
    line += Quote(std::string_view(reinterpret_cast<const char*>(d.data()), d.size() - 1));
  } else if (v.type == REG_DWORD && d.size() == 4) {
    DWORD x;
    std::memcpy(&x, d.data(), 4);
    char buf[24];
    std::snprintf(buf, sizeof buf, "dword:%08" PRIx32, x);
    line += buf;
  } else if (v.type == REG_BINARY) {
    line += "hex:" + HexBytes(d);
  } else {
    // Any other type keeps its type number in hex, as in hex(7):.
    char buf[24];
    std::snprintf(buf, sizeof buf, "hex(%" PRIx32 "):", v.type);
    line += buf + HexBytes(d);
  }
  return line;
}

void FormatKey(const Key& key, const std::string& path, bool is_root, std::string* out) {
  // A root is written only when it has values or non-default security. When its security differs,
  // both the owner and DACL lines appear, because HasDefaultSecurity judges them together.
  bool emit;
  if (is_root)
    emit = !key.values.empty() || !HasDefaultSecurity(key);
  else
    emit = !key.values.empty() || key.has_owner || key.dacl_protected || !key.dacl.empty() ||
           key.children.empty();
  // Other keys are written when they carry values or security, or have no children, so an empty
  // leaf key still round-trips. Keys above children are recreated from the children's paths.
  if (emit) {
    *out += "[" + path + "]\n";
    if (is_root ? !HasDefaultSecurity(key) : key.has_owner)
      *out += "!owner=" + FormatSid(key.owner, true) + "\n";
    if (is_root ? !HasDefaultSecurity(key) : (key.dacl_protected || !key.dacl.empty()))
      *out += "!dacl=" + FormatDacl(key.dacl_protected, key.dacl) + "\n";
    for (const Value& v : key.values) *out += FormatValue(v) + "\n";
    *out += "\n";
  }
  // Children follow depth-first, in the children container's order, each with its full backslash
  // path.
  for (const auto& [name, child] : key.children) FormatKey(*child, path + "\\" + child->name, false, out);
}

// ---- Reading ----

// Reads a quoted string at the start of `s`; leaves `s` after the closing quote.
bool Unquote(std::string_view* s, std::string* out, std::string* why) {
  // On failure *s stays where it was; it moves past the closing quote only on success.
  if (s->empty() || s->front() != '"') {
    *why = "expected a quoted string";
    return false;
  }
  out->clear();
  size_t i = 1;
  for (; i < s->size(); ++i) {
    char c = (*s)[i];
    if (c == '"') {
      s->remove_prefix(i + 1);
      return true;
    }
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    // A backslash as the last character ends the loop and is reported as an unterminated string.
    if (++i >= s->size()) break;
    char e = (*s)[i];
    // \x needs two hex digits after it, and any other escape is an error.
    if (e == '\\' || e == '"') {
      out->push_back(e);
    } else if (e == 'x' && i + 2 < s->size() && std::isxdigit(static_cast<unsigned char>((*s)[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>((*s)[i + 2]))) {
      out->push_back(static_cast<char>(std::strtoul(std::string(s->substr(i + 1, 2)).c_str(), nullptr, 16)));
      i += 2;
    } else {
      *why = "unknown escape in a quoted string (\\\\, \\\" and \\xHH are known)";
      return false;
    }
  }
  *why = "unterminated quoted string";
  return false;
}

// Spaces around each byte are allowed, an empty string yields no bytes, and a trailing comma
// fails; " 01 , ff" gives 01 ff.
bool ParseHexBytes(std::string_view s, std::vector<BYTE>* out) {
  out->clear();
  while (!s.empty()) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    if (s.size() < 2 || !std::isxdigit(static_cast<unsigned char>(s[0])) ||
        !std::isxdigit(static_cast<unsigned char>(s[1])))
      return false;
    out->push_back(static_cast<BYTE>(std::strtoul(std::string(s.substr(0, 2)).c_str(), nullptr, 16)));
    s.remove_prefix(2);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    if (s.empty()) break;
    if (s.front() != ',') return false;
    s.remove_prefix(1);
    if (s.empty()) return false;
  }
  return true;
}

// With max_digits 8 the value cannot exceed 32 bits, so no overflow check is needed.
bool ParseHexNumber(std::string_view s, size_t max_digits, std::uint32_t* out) {
  if (s.empty() || s.size() > max_digits) return false;
  std::uint32_t v = 0;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    v = v * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : Upper(c) - 'A' + 10);
  }
  *out = v;
  return true;
}

bool ParseValueData(std::string_view s, Value* v, std::string* why) {
  // A quoted value becomes REG_SZ with one terminating NUL added, which is the form FormatValue
  // writes back as text.
  if (!s.empty() && s.front() == '"') {
    std::string text;
    if (!Unquote(&s, &text, why)) return false;
    if (!s.empty()) {
      *why = "text after the closing quote";
      return false;
    }
    v->type = REG_SZ;
    v->data.assign(text.begin(), text.end());
    v->data.push_back(0);
    return true;
  }
  if (s.substr(0, 6) == "dword:") {
    std::uint32_t x;
    if (!ParseHexNumber(s.substr(6), 8, &x)) {
      *why = "dword: takes 1 to 8 hex digits";
      return false;
    }
    // The number is stored in host byte order in four bytes; dword:1 gives 01 00 00 00 on a
    // little-endian host.
    v->type = REG_DWORD;
    v->data.resize(4);
    std::memcpy(v->data.data(), &x, 4);
    return true;
  }
  std::string_view bytes;
  if (s.substr(0, 4) == "hex:") {
    v->type = REG_BINARY;
    bytes = s.substr(4);
  } else if (s.substr(0, 4) == "hex(") {
    // The type runs up to the first "):", so hex(7):61,00 gives type 7 with bytes 61 00.
    size_t close = s.find("):");
    std::uint32_t type;
    if (close == std::string_view::npos || !ParseHexNumber(s.substr(4, close - 4), 8, &type)) {
      *why = "hex(type): takes the type in hex";
      return false;
    }
    v->type = type;
    bytes = s.substr(close + 2);
  } else {
    *why = "value data must be \"text\", dword:, hex: or hex(type):";
    return false;
  }
  if (!ParseHexBytes(bytes, &v->data)) {
    *why = "hex data must be two-digit hex bytes separated by commas";
    return false;
  }
  return true;
}

// A trailing \r is also dropped, so files with CRLF line ends read the same.
std::string Strip(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Names compare case-insensitively, and an empty name matches the default value.
Value* Key::FindValue(std::string_view value_name) {
  for (Value& v : values)
    if (EqualNoCase(v.name, value_name)) return &v;
  return nullptr;
}

std::vector<Ace> EffectiveDacl(const Key& key) {
  // The key's own entries come first, then what it inherits. A protected key or a root inherits
  // nothing.
  std::vector<Ace> aces = key.dacl;
  if (key.dacl_protected || key.parent == nullptr) return aces;
  // The parent's effective list is computed recursively, so entries travel down through every
  // unprotected level.
  for (Ace ace : EffectiveDacl(*key.parent)) {
    // Only container-inherit entries reach subkeys; object-inherit alone does not.
    if (!(ace.flags & CONTAINER_INHERIT_ACE)) continue;
    // No-propagate strips the inheritance flags, so the entry applies to this child but not to its
    // children. (A;CINP;KA;;;SY) on a root reaches a subkey and stops there.
    if (ace.flags & NO_PROPAGATE_INHERIT_ACE)
      ace.flags &= static_cast<BYTE>(~(CONTAINER_INHERIT_ACE | OBJECT_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE));
    // Inherit-only is cleared because the entry now applies to this key, and INHERITED_ACE marks
    // it as not set here.
    ace.flags = static_cast<BYTE>((ace.flags & ~INHERIT_ONLY_ACE) | INHERITED_ACE);
    aces.push_back(std::move(ace));
  }
  return aces;
}

Sid OwnerOf(const Key& key) {
  // The nearest key with an explicit owner wins. Roots made by SetDefaultSecurity have one, so the
  // Administrators fallback covers only keys with no owner anywhere above them.
  for (const Key* k = &key; k; k = k->parent)
    if (k->has_owner) return k->owner;
  Sid sid;
  ParseSid("BA", &sid);
  return sid;
}

Store::Store() {
  // Roots are kept in this order, which is also the order Format writes them.
  const std::pair<const char*, HKEY> names[] = {
      {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
      {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
      {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
      {"HKEY_USERS", HKEY_USERS},
  };
  for (const auto& [name, handle] : names) {
    auto key = std::make_shared<Key>();
    key->name = name;
    SetDefaultSecurity(key.get());
    roots_.push_back({name, handle, key});
  }
}

// Root names match case-insensitively.
std::shared_ptr<Key> Store::Root(std::string_view name) const {
  for (const RootEntry& r : roots_)
    if (EqualNoCase(name, r.name)) return r.key;
  return nullptr;
}

std::shared_ptr<Key> Store::Root(HKEY predefined) const {
  for (const RootEntry& r : roots_)
    if (r.handle == predefined) return r.key;
  return nullptr;
}

std::string Store::Format() const {
  std::string out = std::string(kHeader) + "\n\n";
  for (const RootEntry& r : roots_) FormatKey(*r.key, r.name, true, &out);
  return out;
}

bool Store::Parse(std::string_view text, Store* store, std::string* why) {
  // line_no counts physical lines, and every reason is prefixed "line N: ", a form that
  // CurrentStore relies on.
  size_t line_no = 0;
  auto fail = [&](const std::string& reason) {
    *why = "line " + std::to_string(line_no) + ": " + reason;
    return false;
  };
  // *store is filled in place, so after a failure it may be partly filled.
  Key* current = nullptr;
  bool seen_header = false;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string line = Strip(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++line_no;
    // Hex data may go on over lines that end with a backslash.
    while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos && !text.empty()) {
      size_t next = text.find('\n');
      line.pop_back();
      line += Strip(text.substr(0, next));
      text.remove_prefix(next == std::string_view::npos ? text.size() : next + 1);
      ++line_no;
    }
    // The header must be the very first line, with no blank or comment line before it.
    if (!seen_header) {
      if (line != kHeader) return fail(std::string("the first line must be \"") + kHeader + "\"");
      seen_header = true;
      continue;
    }
    // Blank lines and lines starting with ; are skipped.
    if (line.empty() || line[0] == ';') continue;

    if (line[0] == '[') {
      // At least one character must sit between the brackets, and the first path part names a
      // root.
      if (line.back() != ']' || line.size() < 3) return fail("a key line is [full key path]");
      std::string_view path(line);
      path = path.substr(1, path.size() - 2);
      size_t slash = path.find('\\');
      auto root = store->Root(path.substr(0, slash));
      if (!root) return fail("unknown root key \"" + std::string(path.substr(0, slash)) + "\"");
      Key* key = root.get();
      size_t depth = 0;
      if (slash != std::string_view::npos) {
        std::string_view rest = path.substr(slash + 1);
        for (;;) {
          size_t next = rest.find('\\');
          std::string_view name = rest.substr(0, next);
          if (name.empty()) return fail("empty key name");
          if (name.size() > kMaxKeyName) return fail("key name longer than 255 characters");
          for (char c : name)
            if (!IsPrintable(c)) return fail("control character in a key name");
          if (++depth > kMaxDepth) return fail("keys nested deeper than 512 levels");
          // Missing keys along the path are created, and a path seen again returns to the same
          // key, so sections for one key merge.
          auto it = key->children.find(name);
          if (it == key->children.end()) {
            auto child = std::make_shared<Key>();
            child->name = std::string(name);
            child->parent = key;
            it = key->children.emplace(child->name, child).first;
          }
          key = it->second.get();
          if (next == std::string_view::npos) break;
          rest.remove_prefix(next + 1);
        }
      }
      current = key;
      continue;
    }

    if (current == nullptr) return fail("a value or security line before the first [key] line");

    if (line.rfind("!owner=", 0) == 0) {
      Sid sid;
      // !owner replaces any earlier owner of the key.
      if (!ParseSid(std::string_view(line).substr(7), &sid)) return fail("bad owner SID");
      current->owner = sid;
      current->has_owner = true;
      continue;
    }
    // !dacl replaces the key's whole list, because ParseDacl clears it first.
    if (line.rfind("!dacl=", 0) == 0) {
      std::string reason;
      if (!ParseDacl(std::string_view(line).substr(6), &current->dacl_protected, &current->dacl, &reason))
        return fail("bad !dacl: " + reason);
      continue;
    }

    Value v;
    std::string_view rest(line);
    // @ names the default value. A quoted empty name is rejected, so the default has only one
    // spelling.
    if (rest[0] == '@') {
      rest.remove_prefix(1);
    } else {
      std::string reason;
      if (!Unquote(&rest, &v.name, &reason)) return fail(reason);
      if (v.name.empty()) return fail("the default value is written @");
      if (v.name.size() > kMaxValueName) return fail("value name too long");
    }
    if (rest.empty() || rest[0] != '=') return fail("expected = after the value name");
    rest.remove_prefix(1);
    std::string reason;
    if (!ParseValueData(rest, &v, &reason)) return fail(reason);
    // A value given twice keeps its first name and place and takes the later data.
    if (Value* old = current->FindValue(v.name)) {
      old->type = v.type;
      old->data = std::move(v.data);
    }
    else
      current->values.push_back(std::move(v));
  }
  if (!seen_header) {
    line_no = 1;
    return fail(std::string("the first line must be \"") + kHeader + "\"");
  }
  return true;
}

LONG FindKey(const std::shared_ptr<Key>& from, const char* subkey, std::shared_ptr<Key>* found) {
  // The search walks down from `from` one backslash-separated name at a time; a null or empty
  // subkey returns `from` itself.
  if (from->deleted) return ERROR_KEY_DELETED;
  std::shared_ptr<Key> key = from;
  std::string_view path = subkey ? subkey : "";
  if (!path.empty() && path.front() == '\\') return ERROR_BAD_PATHNAME;
  // One trailing backslash is tolerated, but a leading one, doubled ones or two at the end give
  // ERROR_BAD_PATHNAME. "A\B\\" trims to "A\B\" and fails after B.
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  while (!path.empty()) {
    size_t slash = path.find('\\');
    std::string_view name = path.substr(0, slash);
    if (name.empty()) return ERROR_BAD_PATHNAME;
    auto it = key->children.find(name);
    if (it == key->children.end()) return ERROR_FILE_NOT_FOUND;
    key = it->second;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
    if (path.empty()) return ERROR_BAD_PATHNAME;
  }
  *found = key;
  return ERROR_SUCCESS;
}

// There is one state for the process, created on first use.
RegistryState& State() {
  static RegistryState state;
  return state;
}

Store* CurrentStore(LONG* error) {
  RegistryState& s = State();
  // The store is loaded only once. loaded is set even when loading fails, so later calls keep
  // returning ERROR_BADDB without retrying.
  if (!s.loaded) {
    s.loaded = true;
    s.error.clear();
    s.store.reset();
    const char* env = std::getenv("CORVANE_REGISTRY");
    // Without the path variable the store lives in memory only, and SaveStore writes nothing.
    s.path = env ? env : "";
    auto store = std::make_unique<Store>();
    if (!s.path.empty()) {
      std::string text;
      bool read_ok = true;
      if (int err = win32::ReadWholeFile(s.path, &text)) {
        // A missing file is not an error: the store starts from the default roots, and SaveStore
        // later creates the file.
        if (err != ENOENT) {
          s.error = s.path + ": " + std::strerror(err);
          read_ok = false;
        }
      } else {
        std::string why;
        if (!Store::Parse(text, store.get(), &why)) {
          // The leading "line " is dropped so that the message reads path:N: reason.
          s.error = s.path + ":" + why.substr(5);  // "<path>:N: reason"
          read_ok = false;
        }
      }
      if (!read_ok) {
        std::fprintf(stderr, "registry store not loaded: %s\n", s.error.c_str());
        store.reset();
      }
    }
    s.store = std::move(store);
  }
  // *error is written only on failure.
  if (!s.store) {
    *error = ERROR_BADDB;
    return nullptr;
  }
  return s.store.get();
}

LONG SaveStore() {
  RegistryState& s = State();
  if (s.path.empty() || !s.store) return ERROR_SUCCESS;
  // Only its owner reads a new store (it holds security settings of the machine).
  win32::ReplaceOptions options;
  options.mode = 0600;
  // The whole store is formatted and handed to ReplaceFile, and any non-zero result becomes
  // ERROR_REGISTRY_IO_FAILED.
  return win32::ReplaceFile(s.path, s.store->Format(), options) == 0 ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

}  // namespace win32::advapi

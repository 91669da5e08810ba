// CString.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "afx/afx.h"
#include "ui/resource.h"

// A null argument compares as the empty string.
int CString::Compare(LPCSTR s) const { return std::strcmp(s_.c_str(), s ? s : ""); }

int CString::CompareNoCase(LPCSTR s) const { return lstrcmpiA(s_.c_str(), s ? s : ""); }

// A negative first counts as 0, so the whole rest of the string is taken.
CString CString::Mid(int first) const { return Mid(first, GetLength() - std::max(first, 0)); }

CString CString::Mid(int first, int count) const {
  // Both values are clamped and nothing throws: "hello".Mid(3, 10) gives "lo" and Mid(9, 1) gives
  // an empty string.
  first = std::clamp(first, 0, GetLength());
  count = std::clamp(count, 0, GetLength() - first);
  return CString(s_.substr(first, count));
}

CString CString::Left(int count) const { return Mid(0, count); }

CString CString::Right(int count) const {
  // A count past the length returns the whole string, and a negative count returns nothing.
  count = std::clamp(count, 0, GetLength());
  return CString(s_.substr(s_.size() - count));
}

int CString::Find(char ch, int start) const {
  // A start that is negative or at or past the end finds nothing.
  if (start < 0 || start >= GetLength()) return -1;
  size_t at = s_.find(ch, start);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(LPCSTR sub, int start) const {
  // Here start may equal the length, where only an empty substring can match.
  if (sub == nullptr || start < 0 || start > GetLength()) return -1;
  size_t at = s_.find(sub, start);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char ch) const {
  size_t at = s_.rfind(ch);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::FindOneOf(LPCSTR chars) const {
  if (chars == nullptr) return -1;
  size_t at = s_.find_first_of(chars);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Replace(LPCSTR old_text, LPCSTR new_text) {
  if (old_text == nullptr || *old_text == 0) return 0;
  std::string from = old_text, to = new_text ? new_text : "";
  int n = 0;
  // The search resumes after the inserted text, so that text is never matched again: "aa" with a
  // replaced by ab becomes "abab" and returns 2.
  for (size_t at = s_.find(from); at != std::string::npos; at = s_.find(from, at + to.size())) {
    s_.replace(at, from.size(), to);
    ++n;
  }
  return n;
}

int CString::Replace(char old_ch, char new_ch) {
  int n = 0;
  for (char& c : s_)
    if (c == old_ch) {
      c = new_ch;
      ++n;
    }
  return n;
}

int CString::Remove(char ch) {
  size_t before = s_.size();
  s_.erase(std::remove(s_.begin(), s_.end(), ch), s_.end());
  return static_cast<int>(before - s_.size());
}

int CString::Insert(int index, LPCSTR text) {
  // An out-of-range index is clamped to the nearer end, and the new length is returned.
  index = std::clamp(index, 0, GetLength());
  if (text) s_.insert(index, text);
  return GetLength();
}

int CString::Delete(int index, int count) {
  // A bad index or a count of 0 or less changes nothing; a count past the end erases to the end.
  if (index >= 0 && index < GetLength() && count > 0) s_.erase(index, count);
  return GetLength();
}

CString& CString::MakeUpper() {
  // The cast to unsigned char keeps bytes above 127 valid arguments for toupper.
  for (char& c : s_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return *this;
}

CString& CString::MakeLower() {
  for (char& c : s_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return *this;
}

CString& CString::TrimLeft() {
  size_t i = 0;
  while (i < s_.size() && std::isspace(static_cast<unsigned char>(s_[i]))) ++i;
  s_.erase(0, i);
  return *this;
}

CString& CString::TrimRight() {
  while (!s_.empty() && std::isspace(static_cast<unsigned char>(s_.back()))) s_.pop_back();
  return *this;
}

CString& CString::Trim() { return TrimRight().TrimLeft(); }

CString& CString::TrimLeft(char ch) {
  size_t i = 0;
  while (i < s_.size() && s_[i] == ch) ++i;
  s_.erase(0, i);
  return *this;
}

CString& CString::TrimRight(char ch) {
  while (!s_.empty() && s_.back() == ch) s_.pop_back();
  return *this;
}

void CString::Format(LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void CString::FormatV(LPCSTR format, va_list args) {
  if (format == nullptr) {
    s_.clear();
    return;
  }
  va_list copy;
  va_copy(copy, args);
  // The first pass measures on a copy, since args cannot be walked twice; a negative result means
  // a format error and leaves the string empty.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) {
    s_.clear();
    return;
  }
  // One extra byte holds the terminator: a 3-character result needs a buffer of 4.
  std::vector<char> buffer(static_cast<size_t>(n) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  s_.assign(buffer.data(), static_cast<size_t>(n));
}

BOOL CString::LoadString(UINT id) {
  const std::string* text = ui::res::FindString(id);
  if (text == nullptr) {
    s_.clear();
    return FALSE;
  }
  s_ = *text;
  return TRUE;
}

LPSTR CString::GetBuffer(int min_length) {
  // The buffer never cuts the current text: GetBuffer(2) on "hello" still gives 5 characters.
  int size = std::max(min_length, GetLength());
  // ReleaseBuffer treats this as the writable length, and -1 as the sign that no buffer is out.
  buffer_length_ = size;
  s_.resize(static_cast<size_t>(size) + 1);  // keeps room for the caller's terminator
  return s_.data();
}

LPSTR CString::GetBufferSetLength(int length) {
  // Resizing first fixes the length exactly, so "hello" with 2 gives a 2-character buffer.
  s_.resize(static_cast<size_t>(std::max(length, 0)));
  return GetBuffer(length);
}

void CString::ReleaseBuffer(int new_length) {
  // Without an outstanding GetBuffer, nothing changes.
  if (buffer_length_ < 0) return;
  size_t limit = static_cast<size_t>(buffer_length_);
  size_t length;
  // With -1 the length runs to the first zero byte, looking no further than the terminator slot.
  // An explicit length is capped at the buffer length, so 20 after GetBuffer(10) gives 10.
  if (new_length < 0)
    length = strnlen(s_.data(), limit + 1);
  else
    length = std::min(static_cast<size_t>(new_length), limit);
  s_.resize(std::min(length, limit));
  buffer_length_ = -1;
}

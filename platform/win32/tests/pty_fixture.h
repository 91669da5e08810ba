// A pseudo-terminal linked as a COM port in a private dosdevices folder.
#pragma once

#include <string>

class PtyPort {
 public:
  // Opens a pty pair and links its slave as COM<number>; sets CORVANE_DOSDEVICES.
  explicit PtyPort(unsigned number = 1);
  ~PtyPort();
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  int master() const { return master_; }
  const std::string& slave_path() const { return slave_; }
  const std::string& folder() const { return folder_; }
  // Bytes the program wrote, waiting up to `ms` for at least `n` of them.
  std::string ReadFromPort(size_t n, int ms = 2000);
  void WriteToPort(const std::string& bytes);

 private:
  int master_ = -1;
  std::string slave_;
  std::string folder_;
};

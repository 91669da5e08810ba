/*
 * Finds the port whose projector answers a power query, trying the stored port before COM1..COM9;
 * only a different answering port gets saved.
 */
#include "PortSearch.h"

#include "IniFile.h"

namespace {
constexpr DWORD kProbeTimeout = 2000;

bool Answers(CProjectorComm& comm, int port) {
  if (comm.Connect(port) < 0) {
    comm.Disconnect();  // a failed reader start leaves the port open
    return false;
  }
  int result = comm.SendCommand("PWR?", nullptr, nullptr, kProbeTimeout);
  comm.Disconnect();
  return result >= 0;
}
}  // namespace

void ProbeCommPort(CProjectorComm& comm, const char* iniPath) {
  int stored = CIniFile(iniPath).GetInt("Corvane", "CommPort");
  // An unset key reads as -1, so COM1 is tried first, and nothing is written when it answers.
  if (stored == -1) stored = 1;
  if (Answers(comm, stored)) return;
  for (int port = 1; port <= 9; ++port) {
    if (port == stored) continue;
    if (Answers(comm, port)) {
      CIniFile(iniPath).WriteInt("Corvane", "CommPort", port);
      return;
    }
  }
}

// drvindex as the installer starts it: one DiBuildDriverIndex32(1), exit code 0 whatever the
// setup library answers, UPDVDB32 bound by name when the program loads, and the driver index
// rebuilt by it.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
  int exit_code = -1;
  std::string output;
};

// Starts drvindex with extra environment entries and arguments; collects its exit code and output.
Outcome Start(const std::vector<std::string>& env_extra, const std::vector<std::string>& args = {}) {
  // The extra entries replace inherited ones of the same name.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& x : env_extra) replaced = replaced || x.compare(0, name.size(), name) == 0;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), env_extra.begin(), env_extra.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s = {DRVINDEX_PATH};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  pid_t pid;
  Outcome run;
  int rc = posix_spawn(&pid, DRVINDEX_PATH, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  EXPECT_EQ(rc, 0);
  char buf[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) run.output.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  if (rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The recording stand-in in place of the library, before it (sanitizer builds are told that
// their runtime is not the first library then).
std::vector<std::string> Recording(const std::string& log, const char* result) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {std::string("LD_PRELOAD=") + RECORDING_UPDVDB32, "CORVANE_UPDVDB32_LOG=" + log,
          std::string("CORVANE_UPDVDB32_RESULT=") + result,
          std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
}

TEST(Drvindex, CallsTheIndexRebuildOnceWithOneAndEndsWithZero) {
  char tmpl[] = "/tmp/corvane-drvindex-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string log = std::string(tmpl) + "/calls.log";
  const struct {
    const char* result;
    std::vector<std::string> args;
  } cases[] = {{"0", {}}, {"1", {}}, {"0xFFFFFFFF", {}}, {"0", {"/ignored", "arguments"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    std::filesystem::remove(log);
    Outcome run = Start(Recording(log, c.result), c.args);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(ReadAll(log), "DiBuildDriverIndex32(1)\n");
  }
  std::filesystem::remove_all(tmpl);
}

TEST(Drvindex, RebuildsTheDriverIndexOfTheInfFolder) {
  char tmpl[] = "/tmp/corvane-drvindex-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string windir = tmpl;
  // Without an inf folder the rebuild fails; the installer is still told 0.
  EXPECT_EQ(Start({"CORVANE_WINDIR=" + windir}).exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(windir + "/inf/drvidx.txt"));
  std::filesystem::create_directories(windir + "/inf");
  std::ofstream(windir + "/inf/TAVROVCM.inf") << "[Version]\nSignature=\"$Windows NT$\"\nClass=Ports\n"
                                                 "Provider=Tessaro\n[Manufacturer]\nTessaro=M\n"
                                                 "[M]\nProjector=I,USB\\VID_0F5E&PID_0514&MI_02\n";
  EXPECT_EQ(Start({"CORVANE_WINDIR=" + windir}).exit_code, 0);
  EXPECT_EQ(ReadAll(windir + "/inf/drvidx.txt"),
            "Corvane Driver Index 1\nTAVROVCM.inf\tPorts\tTessaro\tUSB\\VID_0F5E&PID_0514&MI_02\n");
  std::filesystem::remove_all(windir);
}

TEST(Drvindex, SetupLibraryIsBoundAtLoadTimeByName) {
  // The dynamic loader lists what the program needs without running it.
  Outcome run = Start({"LD_TRACE_LOADED_OBJECTS=1"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.output.find("UPDVDB32.so => "), std::string::npos) << run.output;
}

}  // namespace

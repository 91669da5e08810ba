// drvindex as the installer starts it: one DiBuildDriverIndex32(1), exit code 0 whatever the
// setup library answers, UPDVDB32 bound by name when the program loads.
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
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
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
    Outcome run = Start({"CORVANE_UPDVDB32_LOG=" + log, std::string("CORVANE_UPDVDB32_RESULT=") + c.result}, c.args);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(ReadAll(log), "DiBuildDriverIndex32(1)\n");
  }
  std::filesystem::remove_all(tmpl);
}

TEST(Drvindex, SetupLibraryIsBoundAtLoadTimeByName) {
  // The dynamic loader lists what the program needs without running it.
  Outcome run = Start({"LD_TRACE_LOADED_OBJECTS=1"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.output.find("UPDVDB32.so => "), std::string::npos) << run.output;
}

}  // namespace

// A registry store file of the test's own, in a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "win32/advapi32.h"
#include "win32/registry_testing.h"

class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-advapi-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/registry.reg";
    setenv("CORVANE_REGISTRY", path_.c_str(), 1);
    win32::testing::ReloadRegistry();
  }
  void TearDown() override {
    win32::testing::ReloadRegistry();
    unsetenv("CORVANE_REGISTRY");
    std::filesystem::remove_all(dir_);
  }

  // Writes the store file and makes the next registry call load it.
  void Load(const std::string& text) {
    std::ofstream(path_, std::ios::binary) << text;
    win32::testing::ReloadRegistry();
  }
  std::string FileText() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_;
  std::string path_;
};

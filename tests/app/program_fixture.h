// Test fixture for runs of the built program: a scratch folder with settings that already hold
// the accepted agreement (without usage consent) and a private runtime folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ipc/single_instance.h"
#include "tests/app/program_scratch.h"

class ProgramFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = sk::test::MakeProgramScratch("sk_e2e");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        if (!dir_.empty() && !std::getenv("SK_KEEP")) std::filesystem::remove_all(dir_);
    }

    static std::string ReadAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The lock file the program takes in its runtime folder, on the tests' display.
    std::string LockFile() const {
        const char* display = std::getenv("DISPLAY");
        return dir_ + "/run/" + platform::ipc::LockFileName(display != nullptr ? display : "");
    }

    // Runs the program headless in the scratch folder with the given arguments after "-h" (and
    // `environment`, "NAME=value ...", set for it); returns its exit status and keeps its
    // standard error in stderr_.
    int RunProgram(const std::vector<std::string>& args, const std::string& environment = {}) {
        std::string cmd = "cd '" + dir_ + "' && " + environment + " XDG_CONFIG_HOME='" + dir_ +
                          "/cfg' XDG_RUNTIME_DIR='" + dir_ + "/run' '" SK_PROGRAM "' -h";
        for (const auto& a : args) cmd += " '" + a + "'";
        cmd += " </dev/null 2>'" + dir_ + "/stderr.txt'";
        const int status = std::system(cmd.c_str());
        stderr_ = ReadAll(dir_ + "/stderr.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string dir_;
    std::string stderr_;
};

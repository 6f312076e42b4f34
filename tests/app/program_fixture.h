// Test fixture for runs of the built program: a scratch folder with settings that already hold
// the accepted agreement (without usage consent) and a private runtime folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/settings/generic_file.h"
#include "app/settings/parameter_schema.h"
#include "app/settings/presets.h"
#include "platform/text/utf.h"

class ProgramFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/sk_e2e_XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::filesystem::create_directories(dir_ + "/cfg");
        std::filesystem::create_directories(dir_ + "/run");
        chmod((dir_ + "/run").c_str(), 0700);
        SetApplicationDataFolder(platform::Utf8ToUtf16(dir_ + "/cfg"));
        CPreferences prefs;
        CSKApplicationMeta().RegisterPreferences(prefs);
        prefs.SetValue(ParamIdOf("prLa"), 1);
        prefs.SetValue(ParamIdOf("prDc"), 0);
        ASSERT_TRUE(CPreferencesFile().Save(prefs));
        SetApplicationDataFolder(u"");
    }
    void TearDown() override {
        if (!dir_.empty() && !std::getenv("SK_KEEP")) std::filesystem::remove_all(dir_);
    }

    static std::string ReadAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Runs the program headless in the scratch folder with the given arguments after "-h";
    // returns its exit status and keeps its standard error in stderr_.
    int RunProgram(const std::vector<std::string>& args) {
        std::string cmd = "cd '" + dir_ + "' && XDG_CONFIG_HOME='" + dir_ +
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

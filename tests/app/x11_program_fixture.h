// A test of the built program on the display: a scratch folder of its own (settings and
// photographs), skipped without a display or XTest; the program still running at the end is
// waited for a moment, and the folder is removed unless SK_KEEP is set.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

#include "tests/app/program_scratch.h"
#include "tests/app/x11_program_driver.h"

namespace sk::test {

class ProgramOnDisplayTest : public ::testing::Test {
  protected:
    explicit ProgramOnDisplayTest(std::string scratch) : scratch_(std::move(scratch)) {}

    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
        if (!x_.Usable()) GTEST_SKIP() << "the display has no XTest";
        dir_ = MakeProgramScratch(scratch_);
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        if (pid_ > 0) WaitForExit(pid_, std::chrono::milliseconds(1));
        if (!dir_.empty() && !std::getenv("SK_KEEP")) std::filesystem::remove_all(dir_);
    }

    static std::string ReadAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Polls `done` every 50 ms until it holds or the time is up; its last answer.
    template <class Condition>
    static bool WaitFor(Condition done, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }

    X11Driver x_;
    std::string dir_;
    pid_t pid_ = -1;  // the program with the filter window, while it runs

  private:
    std::string scratch_;
};

}  // namespace sk::test

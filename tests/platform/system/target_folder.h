#pragma once
// A fresh folder holding the file a write replaces ("Preferences.xml", holding "old"), removed
// after each test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

class TargetFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/sk_writes_XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        target_ = dir_ + "/Preferences.xml";
        std::ofstream(target_) << "old";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string dir_, target_;
};

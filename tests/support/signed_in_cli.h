// A test whose zelvowiki_cli has its own base folder and a remembered
// sign-in of the farm's bot account; skipped when the farm or the program is
// not there.
#pragma once

#include <QFileInfo>

#include <memory>

#include <gtest/gtest.h>

#include "cli_harness.h"

namespace zelvo::test {

class SignedInCli : public ::testing::Test {
protected:
    void SetUp() override {
        const FarmEnv& farm = FarmEnv::instance();
        if (!farm.ok()) GTEST_SKIP() << "local wiki farm unavailable: " << farm.error();
        if (!QFileInfo::exists(CliHarness::cli_path())) GTEST_SKIP() << "zelvowiki_cli not built";
        cli = std::make_unique<CliHarness>(farm);
        ASSERT_TRUE(cli->login(FarmRole::Bot));
    }
    std::unique_ptr<CliHarness> cli;
};

}  // namespace zelvo::test

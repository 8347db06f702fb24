// A test whose zelvowiki_cli has its own base folder and a remembered
// sign-in of the farm's bot account; skipped when the farm or the program is
// not there.
#pragma once

#include <QFileInfo>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"
#include "net/http_transport.h"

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

    // A GET of the farm's API (format version 2), as an anonymous reader.
    static CliJson api(std::vector<std::pair<std::string, std::string>> query) {
        const FarmEnv& farm = FarmEnv::instance();
        HttpTransport transport(farm.ca_bundle());
        HttpRequest req;
        req.url = farm.api_url("www");
        query.emplace_back("format", "json");
        query.emplace_back("formatversion", "2");
        req.query = std::move(query);
        const HttpResponse r = transport.perform(req);
        EXPECT_TRUE(r.ok) << r.error;
        return CliJson::parse(r.body, nullptr, false);
    }
};

}  // namespace zelvo::test

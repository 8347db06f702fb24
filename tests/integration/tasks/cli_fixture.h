// The workbook orders as a user or a scheduler runs them: zelvowiki_cli with
// a remembered sign-in of the farm's bot account, an imported project and
// "run", against the local wiki farm.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "signed_in_cli.h"
#include "text/qt_text.h"

namespace wbt {

using Json = nlohmann::ordered_json;
using zelvo::test::CliHarness;
using zelvo::test::CliResult;

using zelvo::to_qstring;
using zelvo::to_utf8;

class WorkbookCli : public zelvo::test::SignedInCli {
protected:
    void SetUp() override {
        SignedInCli::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        u = "Wbt" + to_utf8(cli->tag());
    }
    // A path in the scratch folder, as the record holds it.
    std::string path(const char* name) const { return to_utf8(cli->path(QString::fromUtf8(name))); }
    QString qpath(const char* name) const { return cli->path(QString::fromUtf8(name)); }
    // A folder in the scratch folder, made now.
    std::string folder(const char* name) const {
        QDir().mkpath(qpath(name));
        return path(name);
    }
    // The page's source, "" when it is missing.
    std::string page(const std::string& title) const {
        return to_utf8(cli->page_text(to_qstring(title)).value_or(QString()));
    }
    bool exists(const std::string& title) const {
        return cli->page_text(to_qstring(title)).has_value();
    }
    void seed(const std::map<std::string, std::string>& pages) const {
        std::string error;
        ASSERT_TRUE(zelvo::test::FarmEnv::instance().seed_pages(pages, &error)) << error;
    }
    // Imports the project and runs it; the import must succeed.
    CliResult run(const char* order, const Json& keys, const QString& once = QString()) {
        const QString id = cli->import_project(zelvo::test::cli_project(order, keys));
        EXPECT_FALSE(id.isEmpty());
        if (id.isEmpty()) return CliResult();
        return cli->run_project(id, once);
    }

    std::string u;  // prefix of every page of this test
};

}  // namespace wbt

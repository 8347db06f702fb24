#pragma once
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <optional>

#include <nlohmann/json.hpp>

#include "farm_env.h"

namespace zelvo::test {

struct CliResult {
    int code = -1;
    QString out;
    QString err;
};

// zelvowiki_cli against the local farm, with its own base folder.
class CliHarness {
public:
    explicit CliHarness(const FarmEnv& farm);
    static QString cli_path();
    const QString& base() const { return base_; }
    QString path(const QString& name) const;  // inside the scratch folder

    CliResult run(const QStringList& args, const QByteArray& input = QByteArray(), int timeout_ms = 600000) const;
    bool login(FarmRole role);
    // Imports a project (answering questions Yes) and gives its id.
    QString import_project(const nlohmann::ordered_json& record);
    // The page's wikitext, nullopt when it does not exist.
    std::optional<QString> page_text(const QString& title) const;
    // A tag that keeps page names of this test apart from other runs.
    const QString& tag() const { return tag_; }

    QProcessEnvironment env;

private:
    const FarmEnv& farm_;
    QTemporaryDir tmp_;
    QString base_;
    QString tag_;
};

// Writes a workbook through openpyxl: rows of cells (text) on the first sheet.
bool write_workbook(const QString& path, const std::vector<std::vector<QString>>& rows);

// Writes bytes to a file, making its folder.
void write_bytes(const QString& path, const QByteArray& bytes);

// A small valid PNG image; `seed` changes its pixel so images differ.
QByteArray tiny_png(int seed);

}  // namespace zelvo::test

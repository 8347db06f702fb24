#pragma once
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "text/result.h"

namespace zelvo {

// Where the batch page task saves the source of one page, and what the
// selection of pages reads from a list file.

struct SavePath {
    QString folder;     // the folder to create (under the chosen root)
    QString file_name;  // the file inside it
    QString path() const;
};

// The file for a page's source under `root`, named the way the text upload
// task reads it back: "Module:Foo/doc" -> "Foo_1_doc.lua", "Template:Box" ->
// "template_2_Box.wiki", "Data:Items.json" -> "Items.json"; with subdirs the
// "/" levels of the name become folders ("Module:A/B" -> "A/B.lua").
//
// Titles come from outside (list files, the wiki), so no piece may lead out
// of `root`: a folder or file piece that is empty or made only of dots and
// blanks ("", ".", "..", ". .") gets a "_" in front, and every piece is
// escaped with filename_fix, which takes care of separators and drive
// letters. The result always lies inside `root`.
SavePath page_save_path(const QString& root, const QString& title, bool subdirs);

// The mirror file of a page: folder + filename_fix(title) + ".txt".
QString mirror_path(const QString& folder, const QString& title);

// Text list file: one title per line, trimmed, blank lines dropped; UTF-8,
// or the system code page when the file is not UTF-8. A byte-order mark
// stays in front of the first title. Empty when missing or unreadable.
QStringList get_txt_page_list(const QString& path);

// The text of a workbook cell where one cell is one title or one page's
// text: its text form, a boolean as 1 or 0.
QString one_cell_text(const nlohmann::ordered_json& value);

// The first column of a workbook's first sheet, header-less, in sheet
// order (a title given twice is listed twice), each value by one_cell_text.
// A failure when it cannot be read; what the reader noted goes to `notes`.
Result<QStringList> get_workbook_page_list(const QString& path, QStringList* notes = nullptr);

// Lines of a title list as the batch task saves it: UTF-8 without a
// byte-order mark, CR LF between lines, none after the last. Empty string
// on success, else the error's text.
QString write_title_list(const QString& path, const QStringList& titles);

}  // namespace zelvo

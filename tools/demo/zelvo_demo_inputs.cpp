// zelvo_demo_inputs DEMO_DIR: the inputs of the demo projects that are not
// plain text files: workbooks written by the program's own writer, a few
// generated images, and one project record per demo project (projects/*.json,
// imported by tools/demo/setup.sh in file-name order).
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/console_log.h"
#include "sheets/excel_writer.h"

using namespace zelvo;
using Json = nlohmann::ordered_json;

namespace {

// Writes the inputs of a set of demo projects below one directory: workbooks, three PNG images and
// fourteen project records in JSON. The folders are made first, then the workbooks and images, and
// last the records that hold their paths. The writers of workbooks, images and records report
// success as a bool that main gathers, so one failure lets the others go on but makes the exit
// code 1. The order of the records matters, since some projects work on what an earlier one left
// behind.
bool workbook(const QString& path, const QString& sheet, const std::vector<std::string>& headers,
              const std::vector<std::vector<Json>>& rows) {
    // Both objects are keyed by the sheet's name: h holds the list of headers, c holds rows keyed
    // "0", "1" and so on, each mapping a header to its cell.
    Json h, c;
    h[sheet.toStdString()] = headers;
    // ordered_json keeps its members in a vector, so this reference stays valid only as long as no
    // further key is added to c.
    Json& body = c[sheet.toStdString()] = Json::object();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        Json row = Json::object();
        // Stops at the shorter of the two lists, so a short row simply lacks its last columns.
        // Cells are keyed by header text, so two columns with the same header would end up as one.
        for (std::size_t i = 0; i < headers.size() && i < rows[r].size(); ++i) row[headers[i]] = rows[r][i];
        body[std::to_string(r)] = row;
    }
    const SaveResult s = save_to_excel(h, c, path);
    if (!s.result) write_stdout_line(s.msg);
    return s.result;
}

// Appends one PNG chunk: length, type, data and checksum. The length counts the data alone, while
// the checksum covers type and data, so the empty IEND has length 0 but still a CRC over its four
// letters. type must point to at least four characters.
void chunk(std::string& out, const char* type, const std::string& data) {
    // PNG numbers are big-endian, so the highest byte goes first: 120 is written as 00 00 00 78.
    const auto be32 = [&](uLong v) {
        for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xff);
    };
    be32(static_cast<uLong>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    be32(crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
}

// A small RGB picture: a colour gradient with a band, different per seed.
bool png(const QString& path, int seed) {
    // Each row takes one filter byte and 120 * 3 colour bytes, 361 in all, so the 80 rows make
    // 28880 bytes. The header below is built from the same two values and has to agree with these
    // loops.
    const int w = 120, h = 80;
    std::string raw;
    for (int y = 0; y < h; ++y) {
        raw += '\0';  // filter: none
        for (int x = 0; x < w; ++x) {
            // Gives white diagonal stripes 8 pixels wide that repeat every 40. With seed 1 the top
            // row is white from x = 23, where 23 + 17 = 40, up to x = 30.
            const bool band = (x + y + seed * 17) % 40 < 8;
            // The mask keeps the low byte, so the gradient wraps round instead of stopping at 255:
            // x = 60 with seed 3 gives 120 + 210 = 330, stored as 74.
            raw += static_cast<char>(band ? 255 : (x * 2 + seed * 70) & 0xff);
            raw += static_cast<char>(band ? 255 : (y * 3 + seed * 40) & 0xff);
            raw += static_cast<char>(band ? 255 : (160 - x + seed * 90) & 0xff);
        }
    }
    // The worst-case size for this input. compress2 reads it as the room available and overwrites
    // it with the length actually used.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 9) != Z_OK)
        return false;
    // Cuts off the unused end of the buffer, which would otherwise go into the IDAT chunk as stray
    // zero bytes.
    packed.resize(size);
    std::string ihdr;
    for (int v : {w, h})
        for (int s = 24; s >= 0; s -= 8) ihdr += static_cast<char>((v >> s) & 0xff);
    // The explicit length is needed because the literal contains zero bytes and would otherwise
    // end after the second one. With the two 4-byte sizes it makes the 13 bytes that IHDR must
    // have.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
    std::string file("\x89PNG\r\n\x1a\n", 8);
    chunk(file, "IHDR", ihdr);
    chunk(file, "IDAT", packed);
    chunk(file, "IEND", std::string());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(file.data(), static_cast<qint64>(file.size())) == static_cast<qint64>(file.size());
}

// Holds the fields common to all records. Callers add their own with update, which overwrites a
// key of the same name. order is not unique: projects 11 and 12 share one.
Json project(const char* name, const char* desc, const char* order) {
    return Json{{"wikikey", "DEMO"}, {"name", name},      {"desc", desc},          {"order", order},
                {"thread_num", 4},   {"sleep_time", 1},   {"timeout", 30},         {"summary", "by Zelvo_Bot"},
                {"auto_clear_log", true}};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("用法：zelvo_demo_inputs 演示目录\n", stderr);
        return 2;
    }
    // Made absolute because the paths go into the records, which may be read from another working
    // directory.
    const QDir root(QDir(QString::fromLocal8Bit(argv[1])).absolutePath());
    const QString wb = root.filePath(QStringLiteral("workbooks"));
    const QString img = root.filePath(QStringLiteral("images"));
    const QString out = root.filePath(QStringLiteral("out"));
    const QString projects = root.filePath(QStringLiteral("projects"));
    // mkpath also creates missing parents and accepts a folder that already exists, so the program
    // can be run again on the same directory.
    for (const QString& d : {wb, img, out, projects}) QDir().mkpath(d);
    // Returns UTF-8, as the JSON strings need. The QString wrapper turns the concatenation into a
    // real string even where + yields a string-builder expression.
    const auto p = [](const QString& dir, const char* name) {
        return QString(dir + QLatin1Char('/') + QString::fromUtf8(name)).toStdString();
    };

    // Results are joined with &=, which always evaluates its right side; with && the first failure
    // would keep the later files from being written.
    bool ok = true;
    // A1 names the template; each row is one new page calling it.
    ok &= workbook(wb + QStringLiteral("/角色卡.xlsx"), QStringLiteral("演示角色卡"), {"演示角色卡", "名称", "职业", "等级"},
                   {{"演示角色卡/甲", "甲", "剑士", 12}, {"演示角色卡/乙", "乙", "弓手", 8}, {"演示角色卡/丙", "丙", "法师", 15}});
    // The layout of the analysis workbook: row per call, "__index__" the call on the page.
    ok &= workbook(wb + QStringLiteral("/角色合并.xlsx"), QStringLiteral("演示角色"), {"演示角色", "__index__", "名称", "职业", "等级"},
                   {{"演示角色/甲", 1, "甲", "剑士", 11}, {"演示角色/乙", 1, "乙", "牧师", 21}, {"演示角色/丙", 1, "丙", "盗贼", 31}});
    // The last two columns hold text, not nested values: a list in single quotes and a JSON object
    // spelt out as a string. The quantity is a real number.
    ok &= workbook(wb + QStringLiteral("/数据.xlsx"), QStringLiteral("演示数据"), {"标题", "名称", "数量", "标签", "属性"},
                   {{"演示数据/苹果", "苹果", 3, "['水果', '红色']", R"({"产地": "山东", "重量": 0.2})"},
                    {"演示数据/香蕉", "香蕉", 12, "['水果', '黄色']", R"({"产地": "海南", "重量": 0.15})"}});
    // Header-less sheets: a first cell beginning with "!" is left out, so the
    // first row can still say what the columns hold.
    ok &= workbook(wb + QStringLiteral("/简易页面.xlsx"), QStringLiteral("页面"), {"!标题", "页面内容"},
                   {{"演示简易/欢迎", "欢迎使用'''ZelvoWiki 数据更新器'''。\n\n这一页由“简易”表格的一行生成。"},
                    {"演示简易/说明", "A 列是页面标题，B 列是整页内容。"}});
    ok &= workbook(wb + QStringLiteral("/移动.xlsx"), QStringLiteral("移动"), {"!原标题", "新标题"},
                   {{"演示移动/旧名一", "演示移动/新名一"}, {"演示移动/旧名二", "演示移动/新名二"}});
    // The pairs of the table above, swapped, so that project 12 can undo project 11. A row added
    // to one table needs its counterpart in the other.
    ok &= workbook(wb + QStringLiteral("/移回.xlsx"), QStringLiteral("移动"), {"!原标题", "新标题"},
                   {{"演示移动/新名一", "演示移动/旧名一"}, {"演示移动/新名二", "演示移动/旧名二"}});
    int seed = 0;
    // The increment comes before the call, so the images get seeds 1 to 3 and differ in tint and
    // in the place of the stripes.
    for (const char* name : {"演示图片一.png", "演示图片二.png", "演示图片三.png"})
        ok &= png(QString::fromStdString(p(img, name)), ++seed);

    // These two folders are only named in the records; nothing below creates or fills them.
    const QString text = root.filePath(QStringLiteral("text"));
    const QString lists = root.filePath(QStringLiteral("lists"));
    std::vector<Json> all;
    // j is reused for every record. push_back stores a copy and the next assignment replaces the
    // whole object, so no setting carries over from one project to another.
    Json j = project("演示01 模板（整页）", "用表格的每一行生成一个调用模板的新页面，整页写入。", "上传Excel文件（模板）");
    j.update(Json{{"template_excel_path", p(wb, "角色卡.xlsx")}, {"template_upload_mode", 0}, {"template_name_mode", 0},
              {"template_name", ""}, {"template_nb", false}, {"template_tonly", false}, {"template_compare", true},
              {"template_wikitext_dir", p(wb, "wikitext")}});
    all.push_back(j);
    j = project("演示02 JSON数据页", "把表格的每一行写成一个 Data: 命名空间的 JSON 数据页。", "上传Excel文件（JSON）");
    j.update(Json{{"template_excel_path", p(wb, "数据.xlsx")}, {"template_upload_mode", 0}, {"template_compare", true},
              {"template_wikitext_dir", p(wb, "wikitext")}});
    all.push_back(j);
    j = project("演示03 简易页面", "用表格的 A 列作标题、B 列作整页内容，一行写一个页面。", "上传Excel文件（简易）");
    j.update(Json{{"excel_path", p(wb, "简易页面.xlsx")}, {"template_compare", true}, {"template_wikitext_dir", p(wb, "wikitext")}});
    all.push_back(j);
    j = project("演示04 文本文件夹", "把一个含子目录的 wikitext、Lua、JSON、JS 和 CSS 文件夹推送为页面，并刷新两个页面的缓存。", "以文本更新");
    j.update(Json{{"upload_dir", text.toStdString()}, {"text_subdir", true}, {"text_subpage", true}, {"text_convert_name", true},
              {"wikitext_compare", true}, {"wikitext_path", p(text, "wikitext")}, {"pagelist", "演示文本|演示文本/说明"}});
    all.push_back(j);
    j = project("演示05 上传图片", "上传文件夹中的 PNG 图片并加入分类，上传后本地文件被移走。", "上传图片");
    j.update(Json{{"upload_dir", img.toStdString()}, {"upload_keepfile", false}, {"upload_overwrite", false},
              {"upload_category", "演示图片"}});
    all.push_back(j);
    j = project("演示06 模板（合并到已有页面）", "只替换已有页面中的模板调用，页面的其余文字保持不变。", "上传Excel文件（模板）");
    // The same settings as project 01 except for the workbook and template_tonly, which is true
    // here because only the calls on existing pages are to be replaced.
    j.update(Json{{"template_excel_path", p(wb, "角色合并.xlsx")}, {"template_upload_mode", 0}, {"template_name_mode", 0},
              {"template_name", ""}, {"template_nb", false}, {"template_tonly", true}, {"template_compare", true},
              {"template_wikitext_dir", p(wb, "wikitext")}});
    all.push_back(j);
    j = project("演示07 分类与模板解析", "读取分类中的页面，保存标题列表，并把模板调用解析回“模板合并”所用的表格。", "批量操作页面");
    // load_template names the workbook that project 06 reads, and the description says the
    // analysis is written back there, so running this one first would change the input of 06.
    j.update(Json{{"load_mode", 1}, {"load_mode_text", "演示角色"}, {"load_save_title_list", true},
              {"load_save_title_list_path", p(out, "分类条目列表.txt")}, {"load_analysis", true},
              {"load_template_name", "演示角色"}, {"load_template", p(wb, "角色合并.xlsx")}, {"load_headers", true},
              {"load_recursive", false}, {"load_template_compare", false}, {"load_purge", false},
              {"load_purge_mode", 0}, {"load_purge_number", 100}, {"switch_4", false}});
    all.push_back(j);
    j = project("演示08 SMW查询与保存源代码", "用语义查询选出页面，刷新它们的缓存，并把源代码保存到本地文件夹。", "批量操作页面");
    // load_mode goes with the form of load_mode_text: 2 with a semantic query here, 1 with a
    // category name in project 07.
    j.update(Json{{"load_mode", 2}, {"load_mode_text", "[[分类:演示角色]]"}, {"load_save_title_list", false},
              {"load_analysis", false}, {"load_purge", true}, {"load_purge_mode", 0}, {"load_purge_number", 100},
              {"switch_4", true}, {"save_subdir", true}, {"switch_4_edit_1", p(out, "源代码")},
              {"switch_4_edit_2", p(out, "源代码/wikitext")}});
    all.push_back(j);
    j = project("演示09 批量删除", "删除列表文件中的页面（下一个项目会把它们恢复）。", "批量删除 / 恢复");
    j.update(Json{{"del_mode", 0}, {"del_path", p(lists, "删除列表.txt")}});
    all.push_back(j);
    j = project("演示10 批量恢复", "恢复上一个项目删除的页面及其全部历史版本。", "批量删除 / 恢复");
    // Reads the same list as project 09 with the other del_mode, so the pages restored are those
    // listed for deletion there.
    j.update(Json{{"del_mode", 1}, {"del_path", p(lists, "删除列表.txt")}});
    all.push_back(j);
    j = project("演示11 批量移动", "按表格把页面移动到新标题，不留重定向（下一个项目会移回）。", "批量移动");
    j.update(Json{{"move_talk", 0}, {"move_subpage", 0}, {"move_redirect", 0}, {"move_delete", 0},
              {"move_path", p(wb, "移动.xlsx")}});
    all.push_back(j);
    j = project("演示12 移回原处", "把上一个项目移动的页面移回原来的标题。", "批量移动");
    j.update(Json{{"move_talk", 0}, {"move_subpage", 0}, {"move_redirect", 0}, {"move_delete", 0},
              {"move_path", p(wb, "移回.xlsx")}});
    all.push_back(j);
    j = project("演示13 重定向报告", "列出 Wiki 上的全部重定向，找出多重重定向和重定向循环，写入表格。", "读取重定向");
    j.update(Json{{"redirect_path", p(out, "重定向报告.xlsx")}});
    all.push_back(j);
    j = project("演示14 批量替换", "把标题以“演示替换/”开头的页面中的“旧版本 x.y”改为“新版本 x.y”，并改名分类"
                "（注释和 nowiki 中的分类链接不动），带 {{nobots}} 的页面跳过。", "批量替换");
    // The rules are dumped to a string inside the record, so a reader has to parse twice, and the
    // backslash of \d is escaped once by each dump. The second rule turns 旧版本 1.2 into 新版本 1.2,
    // with $1 and $2 carrying the two numbers over.
    j.update(Json{{"replace_mode", 5}, {"replace_mode_text", "演示替换/"}, {"replace_subcats", false},
              {"replace_rules", Json::array({Json{{"kind", "skip_bots"}},
                                             Json{{"kind", "replace"}, {"find", "旧版本 (\\d+)\\.(\\d+)"},
                                                  {"replace", "新版本 $1.$2"}, {"regex", true}},
                                             Json{{"kind", "category_rename"}, {"find", "演示旧分类"},
                                                  {"replace", "演示新分类"}}}).dump()}});
    all.push_back(j);

    for (std::size_t i = 0; i < all.size(); ++i) {
        // Two digits with a leading zero make file-name order equal project order; without the
        // padding, 10.json would sort before 2.json.
        QFile f(projects + QStringLiteral("/%1.json").arg(i + 1, 2, 10, QLatin1Char('0')));
        const std::string s = all[i].dump(2, ' ', false);
        ok &= f.open(QIODevice::WriteOnly) && f.write(s.data(), static_cast<qint64>(s.size())) == static_cast<qint64>(s.size());
    }
    if (!ok) write_stdout_line(QStringLiteral("演示输入文件没有全部写成。"));
    return ok ? 0 : 1;
}

/*
 * Turns the code and text of an API error into the line a user reads. One function looks the code
 * up in a fixed table and falls back on the wiki's own text; the other builds on it and, for a
 * smaller set of codes, puts a Chinese sentence before the wiki's words. Both depend on their
 * arguments alone, and their tables are static constants built at the first call, so several
 * workers may call them at once.
 */
#include "wiki/api_error_text.h"

#include <map>

namespace zelvo {

// A code must match a table key exactly, and a listed code wins over `info`: with "readonly", say,
// the wiki's own text is not looked at.
QString api_error_text(const std::string& code, const std::string& info) {
    static const std::map<std::string, const char*> table = {
        {"unknownerror",
         "Unknown error: This usually means something crazy like a rare race condition occurred. "
         "If you get this "
         "error, retry your request until it succeeds or returns a more informative error message"},
        {"unknownerror-nocode", "Unknown error"},
        {"unsupportednamespace", "Pages in the Special namespace can't be edited"},
        {"protectednamespace-interface", "You're not allowed to edit interface messages"},
        {"protectednamespace", "You're not allowed to edit pages in the \"namespace\" namespace"},
        {"customcssjsprotected", "You're not allowed to edit custom CSS and JavaScript pages"},
        {"cascadeprotected",
         "The page you're trying to edit is protected because it's included in a cascade-protected "
         "page"},
        {"protectedpage", "The \"right\" right is required to edit this page"},
        {"permissiondenied", "权限不足"},
        {"confirmemail", "You must confirm your e-mail address before you can edit"},
        {"blocked", "You have been blocked from editing"},
        {"autoblocked",
         "Your IP address has been blocked automatically, because it was used by a blocked user"},
        {"ratelimited", "超过操作限制，请稍后再试。"},
        {"readonly", "The wiki is currently in read-only mode"},
        {"badtoken", "编辑令牌无效，登录状态可能已失效。"},
        {"notloggedin", "登录状态已失效，请重新登录。"},
        {"missingtitle", "请求的页面不存在"},
        {"mustbeposted", "Type of your HTTP request message must be POST"},
        {"hookaborted",
         "The modification you tried to make was aborted by an extension "
         "hook（Lua代码存在错误，请将代码放到编辑器中检查）"},
        {"nosuchpageid", "There is no page with ID id"},
        {"nosuchrevid", "There is no revision with ID id"},
        {"nosuchrcid", "There is no change with rcid \"id\""},
        {"nosuchuser", "The user you specified doesn't exist"},
        {"invalidtitle", "Bad title \"title\""},
        {"invaliduser", "Invalid username \"username\""},
        {"assertbotfailed", "登录状态已失效，或账号没有机器人权限。"},
        {"assertuserfailed", "登录状态已失效，请重新登录。"},
        {"readapidenied", "You need read permission to use this module"},
        {"noapiwrite",
         "Editing of this wiki through the API is disabled. Make sure the $wgEnableWriteAPI=true; "
         "statement is "
         "included in the wiki's LocalSettings.php file"},
        {"internal-error", "网络连接错误。"},
        {"cantundelete", "无法恢复删除（可能页面并未被删除）。"},
    };
    auto it = table.find(code);
    if (it != table.end()) return QString::fromUtf8(it->second);
    QString text = QString::fromStdString(info);
    // U+29FC and U+29FD are the curved brackets MediaWiki puts around the key of a message it has
    // no text for. The brackets go and the key stays, so ⧼some-key⧽ reads some-key.
    text.remove(QChar(0x29FC));
    text.remove(QChar(0x29FD));
    // The wiki's Lua check names the line at fault.
    if (code.rfind("scribunto-lua-error", 0) == 0)
        return QStringLiteral("模块的Lua代码有错误，页面未保存（%1）。请修正代码后重新推送。")
            .arg(text);
    return text;
}

QString explained_api_error_text(const std::string& code, const std::string& info) {
    // The codes a user meets most, said in Chinese first; the wiki's own
    // words follow, since they carry the details (the limit, the right).
    static const std::map<std::string, const char*> said = {
        {"contenttoobig", "页面内容超过了维基允许的最大长度。"},
        {"filetoobig", "文件超过了维基允许的最大大小。"},
        {"file-too-large", "文件超过了维基允许的最大大小。"},
        {"invalidtitle", "标题无效（含有不允许的字符，或格式不对）。"},
        {"protectedpage", "页面受保护，账号没有编辑它的权限。"},
        {"cascadeprotected", "页面受保护，账号没有编辑它的权限。"},
        {"protectedtitle", "该标题受保护，账号没有创建它的权限。"},
        {"protectednamespace", "该命名空间受保护，账号没有编辑其中页面的权限。"},
        {"protectednamespace-interface", "界面消息受保护，账号没有编辑它的权限。"},
        {"customcssjsprotected", "页面受保护，账号没有编辑它的权限。"},
        {"ratelimited", "超过操作限制，请稍后再试。"},
    };
    // Serves twice: as the whole answer for a code outside `said`, and as the text to quote when
    // `info` is blank.
    const QString text = api_error_text(code, info);
    auto it = said.find(code);
    if (it == said.end()) return text;
    QString original = QString::fromStdString(info);
    original.remove(QChar(0x29FC));
    original.remove(QChar(0x29FD));
    // "invalidtitle" with an empty `info` is quoted as Bad title "title", from the other table.
    // The trim serves this test alone; a text with words in it keeps its outer spaces.
    if (original.trimmed().isEmpty()) original = text;
    const QString chinese = QString::fromUtf8(it->second);
    // "ratelimited" has the same sentence in both tables, so with an empty `info` it would be
    // shown twice without this test.
    if (original == chinese) return chinese;
    // Both texts go into one arg() call, so a %1 within the wiki's words stays text and is not
    // taken for a placeholder.
    return QStringLiteral("%1原文：%2").arg(chinese, original);
}

}  // namespace zelvo

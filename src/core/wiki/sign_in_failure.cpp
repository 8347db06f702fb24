/*
 * Words a failed sign-in as one line in Chinese that mostly ends in advice on what to check. A
 * refusal by the wiki is chosen by its message code, and a request without an answer by its
 * NetFailure kind. For refusals the bot-password case comes first, then the table, then a general
 * line, so an unknown or empty code still gives a message.
 */
#include "wiki/sign_in_failure.h"

#include <map>

namespace zelvo {
namespace {

// Blank server text becomes 无 ("none"), so the brackets in the line are not left empty. Some table
// lines have no %1, and arg() on those would make Qt print a warning, hence the check.
QString with_server_text(const char* line, const QString& server_text) {
    QString text = server_text.trimmed();
    if (text.isEmpty()) text = QStringLiteral("无");
    QString out = QString::fromUtf8(line);
    return out.contains(QLatin1String("%1")) ? out.arg(text) : out;
}

}  // namespace

QString sign_in_refusal_line(const std::string& code, const QString& server_text,
                             bool bot_password) {
    // The wiki's message codes, as clientlogin and action=login give them.
    static const std::map<std::string, const char*> table = {
        {"wrongpassword", "登录失败，请检查用户名和密码！"},
        {"wrongpasswordempty", "登录失败，请检查用户名和密码！"},
        {"nosuchuser", "登录失败：账号不存在（%1）。请检查账号的拼写，注意大小写。"},
        {"nosuchusershort", "登录失败：账号不存在（%1）。请检查账号的拼写，注意大小写。"},
        {"noname", "登录失败：账号名无效（%1）。请检查账号的拼写。"},
        {"login-throttled",
         "登录失败：尝试登录的次数过多，服务器暂时不允许登录（%1）。请按提示等待后再试。"},
        {"login-userblocked",
         "登录失败：该账号已被封禁，不能登录（%1）。如有疑问请联系维基管理员。"},
        {"blocked-notice-logextract",
         "登录失败：该账号已被封禁，不能登录（%1）。如有疑问请联系维基管理员。"},
        {"botpasswords-restriction-failed",
         "登录失败：机器人密码的限制不允许从当前网络地址登录（%1）。请在维基的"
         "Special:BotPasswords页面检查该机器人密码允许的IP地址范围。"},
        {"botpasswords-needs-reset",
         "登录失败：该机器人密码需要重新设置（%1）。请在维基的Special:"
         "BotPasswords页面重新生成密码。"},
        {"botpasswords-locked",
         "登录失败：该账号已被锁定，机器人密码不能使用（%1）。请联系维基管理员。"},
        {"botpasswords-disabled",
         "登录失败：该维基未开放机器人密码（%1）。请改用账号的主密码登录。"},
        {"oathauth-login-failed",
         "登录失败：两步验证的验证码不正确或已过期（%"
         "1）。请重新登录并输入验证器中当前的六位验证码。"},
        {"authpage-cannot-login-continue", "登录失败：登录过程已过期（%1）。请重新登录。"},
        {"sessionlost", "登录失败：登录过程已过期（%1）。请重新登录。"},
        {"authmanager-authn-not-in-progress", "登录失败：登录过程已过期（%1）。请重新登录。"},
        {"resetpass-temp-emailed",
         "登录失败：该账号使用的是临时密码（%1）。请先在网页上登录并设置新密码。"},
        // What the wiki answers for an empty name or password.
        {"authmanager-authn-no-primary", "登录失败，请检查用户名和密码！"},
    };
    // Must come before the lookup, because the table holds these four codes too. With a bot
    // password, nosuchuser then explains the account@bot form instead of asking to check the
    // spelling.
    if (bot_password && (code == "wrongpassword" || code == "wrongpasswordempty" ||
                         code == "nosuchuser" || code == "nosuchusershort"))
        return QStringLiteral(
            "登录失败，请检查用户名和密码！使用机器人密码时，账号应写成“账号@机器人名”，"
            "密码为Special:BotPasswords页面生成的那串密码。");
    auto it = table.find(code);
    if (it != table.end()) return with_server_text(it->second, server_text);
    // Falls back from the server's text to the bare code: an unlisted code "abc" with blank text
    // gives "登录失败：abc。" and the advice. With both empty a fixed line is used, which has no gap to
    // fill.
    QString text = server_text.trimmed();
    if (text.isEmpty()) text = QString::fromStdString(code);
    if (text.isEmpty()) return QStringLiteral("登录失败，请检查用户名和密码！");
    return QStringLiteral("登录失败：%1。请检查用户名和密码后重试。").arg(text);
}

QString sign_in_network_line(NetFailure failure, const QString& why) {
    switch (failure) {
        case NetFailure::Certificate:
            return QStringLiteral(
                       "登录失败：%1。请检查电脑的日期和时间；若维基使用自备的证书，请在zelvowiki."
                       "ini的[farm]中用ca_bundle指定该证书文件。")
                .arg(why);
        // The request core's proxy text already names the setting to check, so no advice is added.
        case NetFailure::Proxy:
            return QStringLiteral("登录失败：%1").arg(why);
        case NetFailure::Resolve:
            return QStringLiteral(
                       "登录失败：%1。请检查网络连接，以及zelvowiki.ini中的维基地址（farm_domain、"
                       "url_pattern）。")
                .arg(why);
        case NetFailure::Connect:
            return QStringLiteral("登录失败：%1。请检查网络连接和维基地址，或稍后再试。").arg(why);
        case NetFailure::Timeout:
            return QStringLiteral("登录失败：%1。服务器长时间没有回应，请检查网络后再试。")
                .arg(why);
        // Also takes Stopped and TooLarge, which have no case of their own.
        default:
            return QStringLiteral("登录失败：%1。请检查网络后再试。").arg(why);
    }
}

// Asks for another code only, whereas the table's line for oathauth-login-failed asks for a new
// sign-in.
QString two_step_code_refused_line() {
    return QStringLiteral("验证码不正确或已过期，请输入验证器中当前显示的六位验证码。");
}

}  // namespace zelvo

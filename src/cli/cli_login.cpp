// zelvowiki_cli login: the sign-in of the login dialog, without a window.
#include <QTextCodec>

#include <cstdio>
#include <iostream>
#include <string>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

#include "app/stored_keys.h"
#include "cli_common.h"
#include "wiki/account_sign_in.h"

namespace zelvo::cli {

namespace {

// Reads one line; the password never comes from the command line, so it is
// not left in the shell's history or the process list.
std::optional<std::string> read_password() {
    // Returns nullopt only when the input ends or fails before a line is read; an empty line comes
    // back as an empty password.
    std::string line;
    // Piped input gets no prompt and no echo change. A carriage return left by a Windows line end
    // is dropped, as it would otherwise count as part of the password.
    if (!stdin_is_terminal()) {
        if (!std::getline(std::cin, line)) return std::nullopt;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    err_raw(QStringLiteral("密码："));
#ifdef Q_OS_WIN
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    GetConsoleMode(in, &mode);
    // Clears the echo bit alone and keeps the other mode bits. The saved mode is put back straight
    // after the read, before any return.
    SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    const bool ok = static_cast<bool>(std::getline(std::cin, line));
    SetConsoleMode(in, mode);
#else
    termios old_state{};
    // If the terminal state cannot be read, echo is left as it is and nothing is restored later,
    // since old_state would hold no real settings.
    const bool have_state = tcgetattr(STDIN_FILENO, &old_state) == 0;
    if (have_state) {
        termios quiet = old_state;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        // TCSAFLUSH also discards input typed before echo went off, so what is read was typed
        // after the prompt.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool ok = static_cast<bool>(std::getline(std::cin, line));
    if (have_state) tcsetattr(STDIN_FILENO, TCSAFLUSH, &old_state);
#endif
    // The Enter key was not echoed, so the line is ended by hand.
    err_raw(QStringLiteral("\n"));
    if (!ok) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The two-step code: one more line after the password, shown as typed.
std::optional<std::string> read_code(const QString& note) {
    // With piped input neither the note nor the prompt is printed; the code is simply the next
    // line of the same input.
    if (stdin_is_terminal()) {
        if (!note.isEmpty()) err_line(note);
        err_raw(QStringLiteral("两步验证码："));
    }
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Typed bytes are in the locale's encoding on Windows and are taken as UTF-8 elsewhere. Both the
// password and the code pass through here.
QString input_text(const std::string& bytes) {
#ifdef Q_OS_WIN
    return QTextCodec::codecForLocale()->toUnicode(QByteArray::fromStdString(bytes));
#else
    return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
#endif
}

}  // namespace

// Reads the password, signs in, then stores the account and cookies in the settings. The settings
// are not touched until the sign-in has succeeded, so a failed login leaves the stored one as it
// was.
int cmd_login(AppSettings& settings, const QStringList& args) {
    const auto opts = parse_options(args, {QStringLiteral("--remember")}, false);
    if (!opts) return kExitUsage;
    if (opts->positional.size() != 1) {
        err_line(QStringLiteral(
            "用法：zelvowiki_cli login 用户名 [--remember]（密码从终端或标准输入读取）"));
        return kExitUsage;
    }
    const QString user = opts->positional.first();
    std::optional<std::string> password_bytes = read_password();
    if (!password_bytes) {
        err_line(QStringLiteral("错误：没有读到密码。"));
        return 1;
    }
    QString password = input_text(*password_bytes);
    // Overwrites the bytes once they have been converted; doing it earlier would lose the
    // password. The length stays the same, so the string keeps its buffer.
    password_bytes->assign(password_bytes->size(), '\0');

    // The callback reads the code while the sign-in is under way, so piped input must hold the
    // password on line one and the code on line two. End of input gives nullopt.
    const AccountSignIn signed_in =
        AccountSignIn::run(user, password, [](const QString& note) -> std::optional<QString> {
            const std::optional<std::string> code = read_code(note);
            if (!code) return std::nullopt;
            return input_text(*code);
        });
    password.fill(QLatin1Char(' '));
    // Tested before ok, so a missing code gets its own hint instead of the general failure text.
    if (signed_in.no_code) {
        err_line(QStringLiteral("错误：该账号开启了两步验证，请在密码之后输入一行六位验证码。"));
        return 1;
    }
    if (!signed_in.ok) {
        err_line(QStringLiteral("错误：%1").arg(signed_in.failure));
        return 1;
    }
    const Json& userinfo = signed_in.userinfo;
    // at() and get() throw when the id is missing or of the wrong type, and this happens before
    // any setting is changed.
    const qint64 id = userinfo.at("id").get<qint64>();

    const bool remember = opts->has("--remember");
    Json& params = settings.params();
    // Written for false as well, so a login without --remember replaces an earlier true.
    params[settings_key::kAutologin] = remember;
    params[settings_key::kNeedLogin] = false;
    params[settings_key::kUserinfo] = userinfo;
    settings.set_cookie_jar(signed_in.cookies);
    QString why;
    // The cookies and account data are set before this call, so one write covers them all. A
    // failure returns 1 even though the wiki accepted the sign-in.
    if (!settings.write(&why)) {
        err_line(
            QStringLiteral("错误：配置文件无法写入：%1（%2）").arg(settings.config_path(), why));
        return 1;
    }
    out_line(QStringLiteral("登录成功：%1（用户编号 %2）")
                 .arg(QString::fromStdString(userinfo.at("name").get<std::string>()))
                 .arg(id));
    // Goes to standard error while the success line went to standard output; the exit code stays
    // 0.
    if (!remember)
        err_line(
            QStringLiteral("提示：未指定 --remember，登录状态不会保存到配置文件，之后的 run "
                           "命令将无法使用本次登录。"));
    return 0;
}

}  // namespace zelvo::cli

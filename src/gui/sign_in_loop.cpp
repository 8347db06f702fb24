/*
 * Alternates between the login dialog and the main window until one of them ends the program. The
 * need-login flag in the settings' parameters steers it: a successful login clears it, and the
 * loop goes round again if it is set once the main window has closed. The result is 1 when the
 * damaged-settings question stops the start, and 0 otherwise.
 */
#include "sign_in_loop.h"

#include <QEventLoop>

#include "app/app_settings.h"
#include "app/stored_keys.h"
#include "login_dialog.h"
#include "main_dialog.h"
#include "settings_prompt.h"

namespace zelvo {

namespace {
// A missing or non-boolean flag counts as true, so doubtful parameters lead to the login dialog.
bool need_login(const nlohmann::ordered_json& params) {
    auto it = params.find(settings_key::kNeedLogin);
    return it == params.end() || !it->is_boolean() || it->get<bool>();
}
}  // namespace

int run_sign_in_loop(AppSettings& settings) {
    // A damaged settings file is the user's to decide on before anything
    // could write it.
    if (!confirm_damaged_settings_at_start(nullptr, settings)) return 1;
    auto& params = settings.params();
    for (;;) {
        if (need_login(params)) {
            LoginDialog dialog;
            QEventLoop loop;
            QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
            dialog.show();
            loop.exec();
            const auto& result = dialog.result();
            if (!result.value("status", false)) return 0;
            params[settings_key::kAutologin] = result.value(settings_key::kAutologin, false);
            params[settings_key::kUserinfo] = result.contains(settings_key::kUserinfo)
                                                  ? result[settings_key::kUserinfo]
                                                  : nlohmann::ordered_json::object();
            settings.set_cookie_jar(dialog.result_cookies());
            params[settings_key::kNeedLogin] = false;
            // Without autologin this step leaves the new sign-in in memory.
            if (settings.autologin()) write_settings(nullptr, settings);
        }
        {
            // The inner block destroys the window before the flag is read and before another login
            // dialog opens.
            MainDialog window(settings);
            QEventLoop loop;
            QObject::connect(&window, &MainDialog::closed, &loop, &QEventLoop::quit);
            window.show();
            loop.exec();
        }
        if (!need_login(params)) return 0;
    }
}

}  // namespace zelvo

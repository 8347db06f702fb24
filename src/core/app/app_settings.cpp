#include "app/app_settings.h"

#include <QDir>

#include "app/console_log.h"
#include "app/tovak.h"

namespace zelvo {

using json = nlohmann::ordered_json;

AppSettings AppSettings::load(const QString& base_folder) {
    AppSettings s;
    const QString config = QDir(base_folder).filePath(QStringLiteral("config.dat"));
    if (auto doc = Tovak::load_obj(config)) s.params_ = std::move(*doc);
    json& p = s.params_;
    p["base_path"] = QDir::fromNativeSeparators(base_folder).toStdString();
    p["config_path"] = QDir::fromNativeSeparators(config).toStdString();
    if (p.contains("autologin")) {
        const bool autologin = p["autologin"].is_boolean() && p["autologin"].get<bool>();
        p["autologin"] = autologin;
        p["need_login"] = !autologin;
    } else {
        p["autologin"] = false;
        p["need_login"] = true;
        p["userinfo"] = json::object();
    }
    if (!p.contains("userinfo") || !p["userinfo"].is_object()) p["userinfo"] = json::object();
    // The jar lives beside the mapping; the file's copy only seeds it.
    json& user = p["userinfo"];
    if (user.contains("cookie")) {
        s.jar_->from_json(user["cookie"]);
        user.erase("cookie");
    }
    return s;
}

QString AppSettings::config_path() const {
    auto it = params_.find("config_path");
    return it != params_.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

bool AppSettings::autologin() const {
    auto it = params_.find("autologin");
    return it != params_.end() && it->is_boolean() && it->get<bool>();
}

json AppSettings::document() const {
    json doc = params_;
    if (doc.contains("userinfo") && doc["userinfo"].is_object()) {
        json& user = doc["userinfo"];
        user.erase("cookie");
        if (autologin() && !user.empty()) user["cookie"] = jar_->to_json();
    }
    return doc;
}

bool AppSettings::write(QString* error) const {
    QString why;
    const QString path = config_path();
    if (path.isEmpty() || !Tovak::save_obj(document(), path, &why)) {
        write_stdout_line(QStringLiteral("配置文件保存失败：") + path + QStringLiteral("（") + why +
                          QStringLiteral("）。设置仍保留在内存中，下次保存时将重试。"));
        if (error) *error = why;
        return false;
    }
    return true;
}

QString project_id_key(double id) {
    return QString::fromStdString(json(id).dump());
}

std::optional<double> project_id_from_key(const QString& key) {
    const json v = json::parse(key.toStdString(), nullptr, false);
    if (v.is_discarded() || !v.is_number()) return std::nullopt;
    return v.get<double>();
}

}  // namespace zelvo

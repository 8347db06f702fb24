#pragma once
#include <QString>

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "net/cookie_jar.h"

namespace zelvo {

// The settings of the process ("params") and the file config.dat that keeps
// them. The signed-in user's cookie jar is held beside the mapping as a live
// object (shared with every wiki facade of a run); it is written into
// userinfo -> cookie only while autologin is true, whoever writes the file.
// Used from the interface thread only; the jar has its own lock.
class AppSettings {
public:
    // Loads config.dat from base_folder (a missing, unreadable or foreign
    // file gives an empty mapping, silently) and sets base_path, config_path,
    // and autologin / need_login / userinfo by the start-up rules.
    static AppSettings load(const QString& base_folder);

    nlohmann::ordered_json& params() { return params_; }
    const nlohmann::ordered_json& params() const { return params_; }
    const CookieJarPtr& cookie_jar() const { return jar_; }
    void set_cookie_jar(CookieJarPtr jar) { jar_ = jar ? std::move(jar) : std::make_shared<CookieJar>(); }

    QString config_path() const;
    bool autologin() const;

    // Writes the whole mapping to config_path. On failure the settings stay
    // in memory, one Chinese line goes to standard output, and false comes
    // back; the next write tries again.
    bool write(QString* error = nullptr) const;

    // The document that write() puts on disk (the cookie rule applied).
    nlohmann::ordered_json document() const;

private:
    nlohmann::ordered_json params_ = nlohmann::ordered_json::object();
    CookieJarPtr jar_ = std::make_shared<CookieJar>();
};

// Project ids are reals in [0, 1); as keys of alldata they are written in the
// shortest form that reads back to the same double.
QString project_id_key(double id);
// The id a key stands for; nullopt for a key that is not a number.
std::optional<double> project_id_from_key(const QString& key);

}  // namespace zelvo

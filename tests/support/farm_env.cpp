/*
 * Loads the settings of a local wiki farm and turns them into addresses, accounts and calls of its
 * shell script. load() parses and checks the settings, instance() keeps one result for the
 * process, and the accessors look values up in that map. A failed load is kept as error text
 * rather than thrown, so callers check ok() first. Seeding writes an XML dump into the farm's
 * folder and hands its path to the script; sign-in codes are shared out between processes through
 * a locked record file.
 */
#include "farm_env.h"

#include "linux_peer.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QThread>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace zelvo::test {
namespace {

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again: "a" to "aa" turns "aba" into "aabaa". The searched text must not
    // be empty, or the loop would never end.
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// farm.env is written by farm.sh as KEY='value' lines (values never hold a quote).
std::map<std::string, std::string> parse_env(std::istream& in) {
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Only the first equals sign splits the line, so KEY='a=b' gives the value a=b. A key that
        // comes twice keeps its last value.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        // The length test keeps a single lone quote from counting as both the opening and the
        // closing one.
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
            value = value.substr(1, value.size() - 2);
        }
        values[line.substr(0, eq)] = value;
    }
    return values;
}

// Works in one pass over the input, so the ampersands it writes itself are not escaped again.
// Bytes of UTF-8 characters beyond ASCII match no case and pass through unchanged.
std::string xml_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The middle part of the account keys: BotOnly leads account() to FARM_BOTONLY_USER and
// FARM_BOTONLY_PASS.
const char* role_key(FarmRole role) {
    switch (role) {
        case FarmRole::Bot:
            return "BOT";
        case FarmRole::Priv:
            return "PRIV";
        case FarmRole::Staff:
            return "STAFF";
        case FarmRole::BotOnly:
            return "BOTONLY";
        case FarmRole::Sysop:
            return "SYSOP";
        case FarmRole::Demo:
            return "DEMO";
        case FarmRole::TwoStep:
            return "TWOSTEP";
        case FarmRole::BotPassword:
            return "BOTPW";
    }
    return "BOT";
}

}  // namespace

const FarmEnv& FarmEnv::instance() {
    static const FarmEnv env = [] {
        const char* dir = std::getenv("ZELVO_FARM_DIR");
        // A folder named by the variable is final: if its farm fails to load, the default folder
        // is not tried.
        if (dir != nullptr && *dir != '\0') return load(dir);
        // ctest's fixture starts the farm here by default; gtest_discover_tests of
        // CMake 3.25 passes only the first ENVIRONMENT entry on to discovered tests.
        FarmEnv env = load(std::string(ZELVO_BINARY_DIR) + "/wikifarm-ctest");
        if (!env.ok()) {
            env.error_ +=
                " (ZELVO_FARM_DIR is not set: run the tests through ctest, or start a farm "
                "with tests/wikifarm/farm.sh start DIR and set ZELVO_FARM_DIR=DIR)";
        }
        return env;
    }();
    return env;
}

FarmEnv FarmEnv::load(const std::string& dir) {
    FarmEnv env;
    env.dir_ = dir;
    const std::string path = dir + "/farm.env";
    std::ifstream in(path);
    if (!in) {
        env.error_ =
            "no " + path + " (start the farm: bash tests/wikifarm/farm.sh start " + dir + ")";
        return env;
    }
    env.values_ = parse_env(in);
    // An empty value counts as missing here. Other keys are not checked, so their accessors may
    // still return empty text or 0 on a farm that is ok().
    for (const char* key : {"ZELVOWIKI_URL_PATTERN", "ZELVOWIKI_CA_BUNDLE", "FARM_HTTPS_PORT"}) {
        if (env.value(key).empty()) {
            env.error_ = path + " lacks " + key;
            return env;
        }
    }
    return env;
}

std::string FarmEnv::value(const std::string& key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
}

std::vector<std::string> FarmEnv::privileged_accounts() const {
    std::vector<std::string> names;
    std::stringstream list(value("ZELVOWIKI_PRIVILEGED"));
    std::string name;
    // Empty items are dropped, so "A,,B" gives A and B; spaces around a name are kept.
    while (std::getline(list, name, ',')) {
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

// A missing or non-numeric port comes out as 0.
int FarmEnv::https_port() const { return std::atoi(value("FARM_HTTPS_PORT").c_str()); }
int FarmEnv::php_port() const { return std::atoi(value("FARM_PHP_PORT").c_str()); }

// The pattern has to end with a slash, since api_url() and index_url() append their file name
// directly.
std::string FarmEnv::base_url(const std::string& key) const {
    return replace_all(url_pattern(), "{key}", key);
}

std::string FarmEnv::api_url(const std::string& key) const { return base_url(key) + "api.php"; }
std::string FarmEnv::index_url(const std::string& key) const { return base_url(key) + "index.php"; }

std::string FarmEnv::avatar_url(long long id) const {
    return replace_all(avatar_url_pattern(), "{id}", std::to_string(id));
}

// A window is the Unix time divided by 30. The chosen one is recorded before its code is made, so
// a failure afterwards wastes a window but never hands the same one out twice. May block for a
// while when windows run out.
std::string FarmEnv::two_step_code() const {
    const std::string secret = value("FARM_TWOSTEP_SECRET");
    if (secret.empty()) return std::string();
        // The wiki accepts codes of four windows of 30 s either side of now, each
        // only once and only after the last it took: every test process takes
        // the next window after the one recorded here.
#ifdef Q_OS_WIN
    // wine's locks do not reach Linux's flock: the Windows tests, which run
    // after the Linux ones, share the record through a lock file instead.
    const QString record = QString::fromStdString(dir_ + "/run/twostep.window");
    // Held until the function returns, so on this branch other processes also wait while oathtool
    // runs.
    QLockFile lock(record + QStringLiteral(".lock"));
    if (!lock.lock()) return std::string();
    QFile file(record);
    if (!file.open(QIODevice::ReadWrite)) return std::string();
    // An empty, newly created record reads as 0, which lets the current time decide the window.
    const long long last = file.readAll().trimmed().toLongLong();
    long long now = static_cast<long long>(std::time(nullptr)) / 30;
    long long window = std::max(last + 1, now - 3);
    while (window > now + 3) {  // all used up: wait for time to catch up
        QThread::sleep(5);
        now = static_cast<long long>(std::time(nullptr)) / 30;
    }
    // Emptied and rewound first, because the read left the position at the end of the old number.
    file.resize(0);
    file.seek(0);
    if (file.write(QByteArray::number(window)) < 0) return std::string();
    file.close();
#else
    const std::string record = dir_ + "/run/twostep.window";
    // Created on first use. The lock belongs to this descriptor, so closing it on either path
    // below lets the next process in.
    const int fd = ::open(record.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) return std::string();
    ::flock(fd, LOCK_EX);
    char buf[32] = {0};
    // One byte less than the zeroed buffer is read, so the text stays terminated for atoll.
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    const long long last = n > 0 ? std::atoll(buf) : 0;
    long long now = static_cast<long long>(std::time(nullptr)) / 30;
    // With now at 1000 and last at 998 this picks 999. With last at 1003 it picks 1004, beyond the
    // limit of 1003, and the loop waits until now reaches 1001.
    long long window = std::max(last + 1, now - 3);
    while (window > now + 3) {  // all used up: wait for time to catch up
        ::sleep(5);
        now = static_cast<long long>(std::time(nullptr)) / 30;
    }
    const std::string text = std::to_string(window);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) < 0) {
        ::close(fd);
        return std::string();
    }
    ::close(fd);
#endif
    // The time passed is the middle of the window: window 999 covers seconds 29970 to 29999 and
    // gives 29985. The key goes through standard input, which keeps it out of the process's
    // argument list.
    const PeerRun oathtool =
        run_linux_program(QStringLiteral("oathtool"),
                          {QStringLiteral("--totp"), QStringLiteral("-b"), QStringLiteral("-N"),
                           QStringLiteral("@%1").arg(window * 30 + 15), QStringLiteral("-")},
                          QByteArray::fromStdString(secret + "\n"), 5000);
    if (!oathtool.ok()) return std::string();
    const std::string out = oathtool.out.trimmed().toStdString();
    // Output of any other length than a six-digit code is treated as a failure.
    return out.size() == 6 ? out : std::string();
}

FarmAccount FarmEnv::account(FarmRole role) const {
    const std::string key = role_key(role);
    return {value("FARM_" + key + "_USER"), value("FARM_" + key + "_PASS")};
}

std::string FarmEnv::farm_script() {
    const char* source = std::getenv("ZELVO_SOURCE_DIR");
    // The environment variable overrides the path compiled in under the same name, for a source
    // tree that sits elsewhere at run time.
    const std::string root = (source != nullptr && *source != '\0') ? source : ZELVO_SOURCE_DIR;
    return root + "/tests/wikifarm/farm.sh";
}

FarmCommandResult FarmEnv::run_farm_script(const std::string& command, const std::string& dir,
                                           const std::vector<std::string>& args) {
    QStringList arguments{QString::fromStdString(farm_script()), QString::fromStdString(command),
                          QString::fromStdString(dir)};
    for (const auto& arg : args) arguments << QString::fromStdString(arg);
    const PeerRun process = run_linux_program(QStringLiteral("bash"), arguments, QByteArray(),
                                              3600 * 1000, /*merge_channels=*/true);
    FarmCommandResult result;
    // The exit code keeps its initial -1 here, so ok() is false and the output carries the reason.
    if (!process.started) {
        result.output = "cannot run bash " + farm_script() + ": " + process.err.toStdString();
        return result;
    }
    result.output = process.out.toStdString();
    // A script still running after the hour has no exit code of its own, so it is reported as -1.
    result.exit_code = process.finished ? process.exit_code : -1;
    return result;
}

FarmCommandResult FarmEnv::run_farm(const std::string& command,
                                    const std::vector<std::string>& args) const {
    return run_farm_script(command, dir_, args);
}

std::string FarmEnv::import_dump(const std::map<std::string, std::string>& pages) {
    std::string xml =
        "<mediawiki xmlns=\"http://www.mediawiki.org/xml/export-0.11/\" version=\"0.11\" "
        "xml:lang=\"zh-cn\">\n";
    // The map gives each title once and in sorted order, and the timestamp is fixed, so equal
    // pages give an identical dump.
    for (const auto& [title, text] : pages) {
        xml += "<page><title>" + xml_escape(title) +
               "</title><revision><timestamp>2024-01-01T00:00:00Z</timestamp>"
               "<contributor><username>FarmSeed</username></contributor>"
               "<text xml:space=\"preserve\">" +
               xml_escape(text) + "</text></revision></page>\n";
    }
    xml += "</mediawiki>\n";
    return xml;
}

bool FarmEnv::import_xml(const std::string& path, std::string* error) const {
    const FarmCommandResult result = run_farm("import-xml", {path});
    // The error text is touched only on failure; after success it holds whatever the caller had in
    // it.
    if (!result.ok() && error != nullptr) *error = result.output;
    return result.ok();
}

bool FarmEnv::seed_pages(const std::map<std::string, std::string>& pages,
                         std::string* error) const {
    if (!ok()) {
        if (error != nullptr) *error = error_;
        return false;
    }
    static std::atomic<int> counter{0};
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(dir_) / "tmp";
    // A failure is not checked here, since the file then cannot be opened and the stream test
    // below reports it.
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The process id separates test processes and the counter separates calls within one, so
    // parallel seeding does not overwrite a dump in use.
    const fs::path file = folder / ("seed-" + std::to_string(QCoreApplication::applicationPid()) +
                                    "-" + std::to_string(counter++) + ".xml");
    {
        // The inner block closes the stream, which flushes the dump to disk before the script
        // reads it.
        std::ofstream out(file, std::ios::binary);
        out << import_dump(pages);
        if (!out) {
            if (error != nullptr) *error = "cannot write " + file.string();
            return false;
        }
    }
    const bool done = import_xml(file.string(), error);
    // Removed whether or not the import worked; passing ec keeps a failed removal from throwing or
    // changing the result.
    fs::remove(file, ec);
    return done;
}

bool FarmEnv::run_jobs(std::string* error) const {
    const FarmCommandResult result = run_farm("run-jobs");
    if (!result.ok() && error != nullptr) *error = result.output;
    return result.ok();
}

}  // namespace zelvo::test

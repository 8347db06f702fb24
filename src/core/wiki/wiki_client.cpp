/*
 * Signs in to one wiki, tracks whether that sign-in still holds, and feeds queued work to a pool
 * of workers. Sign-in, rights and token requests go through one_shot(), which runs one item on a
 * worker outside the pool and waits for it. sign_in() judges a bot password's answer itself and
 * hands other answers to client_login_step(), which takes the new cookies or keeps them for
 * continue_sign_in(). When the session is lost during a run, wait_threads() asks for new cookies,
 * fetches a token and restarts workers for the waiting items, or sets expired_ and empties the
 * queue.
 */
#include "wiki/wiki_client.h"
#include "text/qt_text.h"

#include <algorithm>

#include "app/program_settings.h"
#include "wiki/csrf_token.h"
#include "wiki/sign_in_failure.h"

namespace zelvo {
namespace {

using Kind = WorkItem::RequestKind;

}  // namespace

WikiClient::WikiClient(const QString& key, const QString& name, CookieJarPtr cookies,
                       RunnerLink* project)
    : key_(key), cookies_(std::move(cookies)), runner_link_(project) {
    // The values are copied here, so a later change of the program settings does not reach a
    // facade that already exists.
    const ProgramSettings& settings = ProgramSettings::current();
    pool_.name(name, QStringLiteral("WIKI"));
    url_ = settings.wiki_base_url(key);
    // The base address has to end with a slash, since api.php is appended as it stands.
    api_url_ = url_ + QStringLiteral("api.php");
    user_agent_ = {{"user-agent", "Kestrin-Tool/0.1"}};
    high_rights_groups_ = settings.privileged_accounts;
    ca_bundle_ = to_utf8(settings.ca_bundle);
    proxy_ = settings.proxy_setting();
    maxlag_ = settings.maxlag;
    max_body_bytes_ = settings.max_answer_bytes;
    allow_insecure_http_ = settings.allow_insecure_http;
    QString central = settings.wiki_base_url(QStringLiteral("www"));
    while (central.endsWith(QLatin1Char('/'))) central.chop(1);
    // This is the address for the key "www" without its trailing slashes, whichever wiki the
    // facade serves; login() sends it as loginreturnurl.
    login_return_url_ = to_utf8(central);
}

WikiClient::~WikiClient() {
    // Stopping first drops the queued items, so the wait covers only what is under way. The pool's
    // own wait is used because the facade's could ask for a new sign-in during destruction.
    stop();
    pool_.wait_threads();
}

bool WikiClient::set_summary(const QString& summary) {
    summary_ = summary;
    return true;
}

// A negative pause becomes 0, whereas set_timeout() ignores such a value and keeps the old limit.
void WikiClient::set_sleep_time(int seconds) { sleep_time_ = std::max(0, seconds); }
void WikiClient::set_timeout(int seconds) {
    if (seconds > 0) timeout_ = seconds;
}

// Lowers only the flag: expired_ stays as it is, and items dropped by stop() do not come back.
void WikiClient::reset() { state_stop_ = false; }

void WikiClient::wait_threads() {
    bool told = false;
    for (;;) {
        pool_.wait_threads();
        if (!session_->lost()) return;
        // One line for each loss: told is cleared after a renewal, so a second loss in the same
        // wait is reported again. A facade already expired stays quiet.
        if (!told && !expired_) write_log_line(session_expired_line());
        told = true;
        CookieJarPtr jar;
        // Without a runner link there is nobody to ask, so the jar stays null and the waiting
        // items are dropped below.
        if (!expired_ && !state_stop_ && runner_link_) jar = runner_link_->renew_sign_in();
        // The stop flag is read again because stop() may have come while renew_sign_in() ran.
        if (!jar || state_stop_ || !renew(jar)) {
            // This is also reached when a stop prevented the renewal, so after a lost session
            // expired_ does not by itself mean that the renewal was refused.
            expired_ = true;
            std::lock_guard<std::mutex> lock(pool_.work_queue().mutex());
            pool_.work_queue().clear_locked();
            return;
        }
        told = false;
        // The items not yet done wait in the queue, the interrupted ones first.
        const size_t waiting = pool_.work_queue().size();
        // The waiting items are not queued anew, so workers have to be asked for here. With 3
        // items and 8 threads this asks 3 times, with 20 items 8 times. The count is taken
        // beforehand because the first workers already shorten the queue.
        for (size_t i = 0; i < waiting && static_cast<int>(i) < pool_.thread_number(); ++i)
            pool_.ensure_worker();
    }
}

// The jar must not be null when the facade already holds one, as its cookies are read. A facade
// without a jar takes the given one itself and then shares it with the caller.
void WikiClient::adopt_cookies(const CookieJarPtr& jar) {
    // The shared jar keeps its identity: the settings and every holder see the new sign-in.
    if (cookies_) {
        if (jar != cookies_) cookies_->set_cookies(jar->cookies());
    } else {
        cookies_ = jar;
    }
    expired_ = false;
}

bool WikiClient::renew(const CookieJarPtr& jar) {
    // The cookies come first because one_shot() builds its worker from cookies_, so the token is
    // asked for under the new sign-in. This also clears expired_; after a failure below,
    // wait_threads() sets it again.
    adopt_cookies(jar);
    std::optional<Json> answer = one_shot(
        WorkItem::request("get_edit_token", Kind::Form,
                          {{"action", "query"}, {"meta", "tokens"}, {"type", "csrf|rollback"}}));
    const CsrfToken token = csrf_token_of(answer);
    // An empty token counts as a failure, and session_ is told of the renewal only once a usable
    // one is there.
    if (token.state != CsrfToken::State::Given || token.value.empty()) return false;
    session_->renewed(token.value);
    return true;
}

void WikiClient::stop() {
    // The flag goes up before the lock is taken, so wait_threads() can see it even while another
    // thread holds the queue.
    state_stop_ = true;
    std::lock_guard<std::mutex> lock(pool_.work_queue().mutex());
    pool_.work_queue().clear_locked();
    // The cast holds because the pool gets its workers from make_worker(), which builds nothing
    // but ApiWorker.
    for (auto& t : pool_.workers()) std::static_pointer_cast<ApiWorker>(t)->stop();
    if (one_shot_worker_) one_shot_worker_->stop();
}

void WikiClient::write_log_line(const QString& line) {
    if (runner_link_) {
        runner_link_->log(line);
    } else {
        // The console path replaces a line that GBK cannot hold by a fixed notice; a runner link
        // gets the line as it is.
        write_console_line(line);
    }
}

// Numbers and texts are copied, so a worker keeps the values of the moment it was made. session_,
// limits_ and outage_ are shared pointers, so pooled workers see later changes such as a renewed
// token. read_parallel follows the thread number within 1 to 4: 8 threads give 4, 0 gives 1.
ApiWorker::Options WikiClient::worker_options() const {
    ApiWorker::Options o;
    o.api_url = to_utf8(api_url_);
    o.cookies = cookies_;
    o.agent = user_agent_;
    o.project = runner_link_;
    o.permission_level = permission_level_;
    o.sleep_time = sleep_time_;
    o.timeout = timeout_;
    o.clock = clock_;
    o.ca_bundle = ca_bundle_;
    o.proxy = proxy_;
    o.maxlag = maxlag_;
    o.max_body_bytes = max_body_bytes_;
    o.between_read_and_write = between_read_and_write_;
    o.session = session_;
    o.journal = journal_;
    o.dry_run = dry_run_;
    o.write_gate = write_gate_;
    o.limits = limits_;
    // Each batch's answer may hold up to the wiki's result limit (8 MB by
    // default): a few at once keep the server busy and the memory bounded.
    o.read_parallel = std::clamp(pool_.thread_number(), 1, 4);
    o.outage = outage_;
    return o;
}

std::shared_ptr<PoolWorker> WikiClient::make_worker() {
    return std::make_shared<ApiWorker>(pool_.work_queue_ptr(), pool_.result_queue_ptr(),
                                       worker_options());
}

std::optional<Json> WikiClient::one_shot(WorkItem item, CookieJarPtr* jar_used) {
    item.data["nosleep"] = true;
    item.data["update_progress"] = false;
    // A queue of its own: the pool's queue may hold items waiting for a
    // renewed sign-in, which this worker must not take.
    auto queue = std::make_shared<WorkQueue>();
    queue->put(std::move(item));
    ApiWorker::Options o = worker_options();
    o.project = nullptr;
    // Level, pause and timeout are fixed for these requests, whatever set_sleep_time(),
    // set_timeout() or the last rights check left in the facade.
    o.permission_level = kLevelBot;
    o.sleep_time = 2;
    o.timeout = 30;
    // Sign-in, rights and token requests are how a lost sign-in is renewed.
    o.session = nullptr;
    o.outage = nullptr;
    // Outside the pool list, but the facade's stop reaches it through
    // one_shot_worker_ (a closing window must not wait out a request).
    auto worker = std::make_shared<ApiWorker>(queue, std::make_shared<ResultQueue>(), o);
    {
        // stop() reads this pointer from another thread under the same lock.
        std::lock_guard<std::mutex> lock(pool_.work_queue().mutex());
        one_shot_worker_ = worker;
    }
    worker->start();
    // The private queue holds a single item, so the worker ends after it and the caller is blocked
    // until then.
    worker->join();
    {
        std::lock_guard<std::mutex> lock(pool_.work_queue().mutex());
        one_shot_worker_.reset();
    }
    // Each one-shot request overwrites the failure text and kind, so they have to be read before
    // the next one. The local pointer keeps the worker alive for these reads after the member was
    // reset.
    last_failure_ = worker->last_failure();
    last_failure_kind_ = worker->last_failure_kind();
    if (jar_used) *jar_used = worker->cookie_jar();
    return worker->get_result();
}

std::optional<Json> WikiClient::login(const QString& user_name, const QString& password) {
    if (api_url_.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) {
        if (!allow_insecure_http_) {
            last_failure_ =
                QStringLiteral(
                    "维基地址%1使用未加密的http://，为保护密码已拒绝登录。"
                    "如确需如此，请在zelvowiki.ini的[farm]中设置allow_insecure_http=true。")
                    .arg(url_);
            // A failure text together with the kind None is how sign_in() recognises a login
            // refused before anything was sent.
            last_failure_kind_ = NetFailure::None;
            log_message(last_failure_);
            return std::nullopt;
        }
        // The flag is shared by the facades of the process, and exchange() lets just one caller
        // through, so the warning appears once per run of the program.
        static std::atomic_bool warned{false};
        if (!warned.exchange(true))
            log_message(
                QStringLiteral(
                    "警告：密码将通过未加密的http://发送到%1（已设置allow_insecure_http=true）。")
                    .arg(url_));
    }
    WorkItem item = WorkItem::request("login", Kind::Form, Json::object());
    item.data["lgname"] = to_utf8(user_name);
    item.data["lgpassword"] = to_utf8(password);
    item.data["loginreturnurl"] = login_return_url_;
    CookieJarPtr jar;
    std::optional<Json> answer = one_shot(std::move(item), &jar);
    last_jar_ = jar;
    // at() throws when a key is absent, for instance when the answer holds only an error. That and
    // a missing answer end in the same log line, and the answer is still returned for the caller
    // to judge.
    try {
        if (!answer) throw std::runtime_error("没有收到服务器的响应");
        const Json& client = answer->at("clientlogin");
        const std::string status = field_text(client.at("status"));
        if (status == "PASS") {
            // The pointer itself is replaced here, unlike in adopt_cookies(): holders of the
            // previous jar do not see this sign-in.
            cookies_ = jar;
        } else {
            write_log_line(QString::fromStdString(field_text(client.at("message"))));
        }
    } catch (const std::exception& e) {
        write_log_line(QStringLiteral("登录结果未找到：%1").arg(QString::fromUtf8(e.what())));
    }
    return answer;
}

namespace {
// Gives an empty text instead of throwing when the object, the key or a plain value is missing. A
// reason that is itself an object also reads as empty, so callers look into it separately.
std::string text_at(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) return std::string();
    const Json& v = object.at(key);
    return v.is_string() || v.is_number() ? field_text(v) : std::string();
}

// A clientlogin UI step that asks for a two-step code.
bool asks_for_code(const Json& client) {
    if (!client.contains("requests") || !client.at("requests").is_array()) return false;
    for (const Json& r : client.at("requests")) {
        if (!r.is_object()) continue;
        // Either sign is enough: a field named OATHToken, or TOTP anywhere in the request's id,
        // with case respected.
        if (r.contains("fields") && r.at("fields").is_object() &&
            r.at("fields").contains("OATHToken"))
            return true;
        if (text_at(r, "id").find("TOTP") != std::string::npos) return true;
    }
    return false;
}
}  // namespace

// The state stays Failed, its default. The text comes from the latest one_shot(), so no other
// request may run between that one and this call.
WikiClient::SignIn WikiClient::no_answer_step() const {
    SignIn out;
    out.message = last_failure_.isEmpty()
                      ? QStringLiteral("登录失败：没有收到服务器的回应，请检查网络后再试。")
                      : sign_in_network_line(last_failure_kind_, last_failure_);
    return out;
}

WikiClient::SignIn WikiClient::client_login_step(const std::optional<Json>& answer,
                                                 const CookieJarPtr& jar) {
    SignIn out;
    // Dropped before the answer is looked at, so only another request for a code keeps the sign-in
    // alive. If a code's request gets no answer, the user has to start over.
    pending_jar_.reset();
    if (!answer) return no_answer_step();
    if (!answer->is_object() || !answer->contains("clientlogin") ||
        !answer->at("clientlogin").is_object()) {
        // An answer without a clientlogin object is read as an API error; if it has no error
        // either, code and text are both empty.
        const Json error =
            answer->is_object() && answer->contains("error") ? answer->at("error") : Json::object();
        out.message = sign_in_refusal_line(text_at(error, "code"),
                                           QString::fromStdString(text_at(error, "info")), false);
        return out;
    }
    const Json& client = answer->at("clientlogin");
    const std::string status = text_at(client, "status");
    const std::string code = text_at(client, "messagecode");
    const QString message = QString::fromStdString(text_at(client, "message"));
    if (status == "PASS") {
        cookies_ = jar;
        out.state = SignIn::State::Passed;
        return out;
    }
    // This has to come before the general UI case, which treats the step as one the program cannot
    // do.
    if (status == "UI" && asks_for_code(client)) {
        // The session of the half-done sign-in carries the next step.
        pending_jar_ = jar;
        out.state = SignIn::State::NeedsCode;
        // The message stays empty at the first request for a code, which lets the prompt tell it
        // from a refused one.
        if (code == "oathauth-login-failed") out.message = two_step_code_refused_line();
        return out;
    }
    if (status == "UI") {
        out.message = QStringLiteral(
                          "登录失败：服务器要求先完成网页上的其他步骤（%1）。请在浏览器中登录该维基"
                          "处理后再试，或改用机器人密码（账号@机器人名）。")
                          .arg(message.isEmpty() ? QString::fromStdString(code) : message);
    } else if (status == "RESTART") {
        out.message = QStringLiteral(
                          "登录失败：服务器要求重新开始登录（%1）。请重新登录；若账号"
                          "尚未在该维基使用过，请先在浏览器中登录一次。")
                          .arg(message);
    } else if (status == "REDIRECT") {
        out.message =
            QStringLiteral(
                "登录失败：服务器要求转到其他网页完成登录（%1），本程序无法"
                "完成。请改用机器人密码（账号@机器人名）登录。")
                .arg(message.isEmpty() ? QString::fromStdString(text_at(client, "redirecttarget"))
                                       : message);
    } else {
        // FAIL ends here, and so does a status not named above or an empty one.
        out.message = sign_in_refusal_line(code, message, false);
    }
    return out;
}

WikiClient::SignIn WikiClient::sign_in(const QString& user_name, const QString& password) {
    pending_jar_.reset();
    // The "@" decides the route: a name such as 甲@乙 goes on to the bot-password request below,
    // while 甲 goes through login().
    if (!is_bot_password_name(user_name)) {
        const std::optional<Json> answer = login(user_name, password);
        if (!answer && !last_failure_.isEmpty() && last_failure_kind_ == NetFailure::None) {
            SignIn refused;  // refused before sending (http:// without allow_insecure_http)
            refused.message = last_failure_;
            return refused;
        }
        // login() made the jar the facade's only on PASS; a UI step needs it too.
        return client_login_step(answer, last_jar_);
    }
    SignIn out;
    // This route does not pass through login(), so the address is checked here before the password
    // goes into an item.
    if (api_url_.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
        !allow_insecure_http_) {
        out.message = QStringLiteral(
                          "维基地址%1使用未加密的http://，为保护密码已拒绝登录。"
                          "如确需如此，请在zelvowiki.ini的[farm]中设置allow_insecure_http=true。")
                          .arg(url_);
        return out;
    }
    WorkItem item = WorkItem::request("login", Kind::Form, Json::object());
    // The mode sets this item apart from the one login() queues under the same name, which carries
    // none.
    item.data["mode"] = "bot";
    item.data["lgname"] = to_utf8(user_name);
    item.data["lgpassword"] = to_utf8(password);
    CookieJarPtr jar;
    const std::optional<Json> answer = one_shot(std::move(item), &jar);
    if (!answer) return no_answer_step();
    // A missing login object becomes an empty one, so result is empty and the errors list is
    // consulted below.
    const Json login =
        answer->is_object() && answer->contains("login") ? answer->at("login") : Json::object();
    const std::string result = text_at(login, "result");
    if (result == "Success") {
        cookies_ = jar;
        out.state = SignIn::State::Passed;
        return out;
    }
    // With errorformat=plaintext the reason is {code, text}; older wikis give a text.
    std::string code;
    QString text;
    if (login.contains("reason") && login.at("reason").is_object()) {
        const Json& reason = login.at("reason");
        code = text_at(reason, "code");
        text = QString::fromStdString(text_at(reason, reason.contains("text") ? "text" : "*"));
    } else {
        text = QString::fromStdString(text_at(login, "reason"));
    }
    // The errors list counts only without a result; otherwise the reason read above stands. Its
    // first entry alone is used.
    if (result.empty() && answer->is_object() && answer->contains("errors") &&
        answer->at("errors").is_array() && !answer->at("errors").empty()) {
        code = text_at(answer->at("errors").at(0), "code");
        text = QString::fromStdString(text_at(answer->at("errors").at(0), "text"));
    }
    // A token problem is no fault of the name or password, so it gets its own line, for example
    // with (WrongToken), and the reason is not shown.
    if (result == "WrongToken" || result == "NeedToken") {
        out.message = QStringLiteral("登录失败：登录令牌无效（%1），请重新登录。")
                          .arg(QString::fromStdString(result));
        return out;
    }
    out.message = sign_in_refusal_line(code, text, true);
    return out;
}

WikiClient::SignIn WikiClient::continue_sign_in(const QString& code) {
    if (!pending_jar_) {
        SignIn out;
        out.message = QStringLiteral("登录失败：登录过程已过期，请重新登录。");
        return out;
    }
    // The half-done sign-in's session goes with the code.
    CookieJarPtr saved = cookies_;
    // one_shot() takes its cookies from cookies_, so the pending jar stands in there for the
    // length of one request.
    cookies_ = pending_jar_;
    WorkItem item = WorkItem::request("login", Kind::Form, Json::object());
    item.data["mode"] = "continue";
    // Spaces around a pasted code are cut: " 123456 " is sent as 123456.
    item.data["oathtoken"] = to_utf8(code.trimmed());
    CookieJarPtr jar;
    const std::optional<Json> answer = one_shot(std::move(item), &jar);
    // The old jar goes back before the answer is judged. Doing it afterwards would undo the new
    // jar that client_login_step() sets when the sign-in passes.
    cookies_ = saved;
    return client_login_step(answer, jar);
}

std::optional<Json> WikiClient::get_zelvouserinfo() {
    return one_shot(WorkItem::request(
        "zelvouserinfo", Kind::Multipart,
        {{"action", multipart_value("zelvo")}, {"module", multipart_value("userprofile")}}));
}

AccountLevel WikiClient::check_usergroups() {
    std::optional<Json> answer = one_shot(WorkItem::request(
        "check_usergroups", Kind::Form,
        {{"action", "query"}, {"meta", "userinfo"}, {"uiprop", "groups|rights"}}));
    // Cleared before the answer is examined, so a failed check leaves no rights from an earlier
    // one. permission_level_ is not cleared and keeps its last value.
    rights_.clear();
    rights_known_ = false;
    std::vector<std::string> groups;
    std::string name;
    try {
        if (!answer) return kLevelNoAnswer;
        const Json& info = answer->at("query").at("userinfo");
        // Anonymous although the facade holds a sign-in: the wiki dropped it.
        if (info.contains("anon") && cookies_ && !cookies_->empty()) {
            // Only a facade holding cookies gets here; without them an anonymous answer is judged
            // by its groups like any other.
            expired_ = true;
            return kSignInExpired;
        }
        for (const Json& g : info.at("groups")) groups.push_back(field_text(g));
        // An answer without a rights list is still usable: the level comes from the groups, and
        // rights_known_ stays false.
        if (info.contains("rights") && info.at("rights").is_array()) {
            rights_known_ = true;
            for (const Json& r : info.at("rights"))
                rights_ << QString::fromStdString(field_text(r));
            // The batch size of the run's reads, known now: not asked again.
            const bool high = rights_.contains(QStringLiteral("apihighlimits"));
            limits_->batch_size([high] { return high; });
        }
        if (info.contains("name")) name = field_text(info.at("name"));
    } catch (const std::exception&) {
        return kLevelNoAnswer;
    }
    auto has = [&groups](const char* g) {
        return std::find(groups.begin(), groups.end(), g) != groups.end();
    };
    AccountLevel level;
    // The order matters, as the first match wins. Groups bot and sysop give kLevelPrivilegedBot if
    // the account is listed and kLevelBot if not; bot alone gives kLevelBotWithoutAdmin, and sysop
    // alone kLevelNotBot.
    if (has("staff") || has("bot-global")) {
        level = kLevelStaff;
    } else if (has("bot") && (has("sysop") || has("bureaucrat") || has("sysop-global"))) {
        // The list is searched for the account's name, not for one of its groups.
        level = high_rights_groups_.contains(QString::fromStdString(name)) ? kLevelPrivilegedBot
                                                                           : kLevelBot;
    } else if (has("bot")) {
        // This return and the next skip the assignment at the end, so the facade keeps the level
        // it had.
        return kLevelBotWithoutAdmin;
    } else {
        return kLevelNotBot;
    }
    permission_level_ = level;
    return level;
}

bool WikiClient::get_edit_token() {
    std::optional<Json> answer = one_shot(
        WorkItem::request("get_edit_token", Kind::Form,
                          {{"action", "query"}, {"meta", "tokens"}, {"type", "csrf|rollback"}}));
    const CsrfToken token = csrf_token_of(answer);
    switch (token.state) {
        case CsrfToken::State::Given:
            session_->set_token(token.value);
            return true;
        case CsrfToken::State::Anonymous:
            // The token of an anonymous visitor: a sign-in held is gone.
            if (cookies_ && !cookies_->empty()) expired_ = true;
            return false;
        // Only this case logs a line, with the fault found in the answer; the anonymous case
        // returns false silently and leaves the report to the caller.
        case CsrfToken::State::Missing:
            break;
    }
    log_message(
        QStringLiteral("获得编辑令牌时发生错误：%1").arg(QString::fromUtf8(token.fault.c_str())));
    return false;
}

}  // namespace zelvo

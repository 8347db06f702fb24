// A signed-in zelvowiki_cli whose runs keep journals, with what a test of
// dry runs looks at: the wiki's newest recent change and log event (which a
// run that sends nothing leaves as they were) and the journals of the base
// folder.
#pragma once

#include <QDir>
#include <QStringList>

#include "journal/run_journal.h"
#include "net/http_transport.h"
#include "signed_in_cli.h"

namespace zelvo::test {

class JournalCli : public SignedInCli {
protected:
    // The newest entry of the wiki's recent changes (0 when none or unread).
    long long latest_change() const {
        const auto list = newest("recentchanges", "rc", "ids");
        return list.is_array() && !list.empty() ? list[0].value("rcid", 0LL) : 0;
    }
    // The newest entry of the wiki's logs (0 when none or unread).
    long long latest_log() const {
        const auto list = newest("logevents", "le", "ids");
        return list.is_array() && !list.empty() ? list[0].value("logid", 0LL) : 0;
    }

    // The journals in the base folder, oldest first (names begin with the time).
    QStringList journals() const {
        QDir dir(RunJournal::folder(cli->base()));
        QStringList out;
        for (const QString& name :
             dir.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name))
            out << dir.filePath(name);
        return out;
    }
    static JournalReading read(const QString& path) {
        auto r = read_journal_file(path);
        EXPECT_TRUE(r) << r.error().toStdString();
        if (!r) return JournalReading();
        EXPECT_TRUE(r->bad.empty()) << r->bad.front().why.toStdString();
        return *r;
    }

private:
    // The first item of list=`list` (prefix `prefix`), newest first.
    RunJournal::Json newest(const char* list, const std::string& prefix, const char* prop) const {
        const FarmEnv& farm = FarmEnv::instance();
        HttpTransport transport(farm.ca_bundle());
        HttpRequest req;
        req.url = farm.api_url("www");
        req.query = {{"action", "query"},
                     {"list", list},
                     {prefix + "prop", prop},
                     {prefix + "limit", "1"},
                     {"format", "json"}};
        const HttpResponse r = transport.perform(req);
        EXPECT_TRUE(r.ok) << r.error;
        const auto answer = RunJournal::Json::parse(r.body, nullptr, false);
        const auto& found = answer["query"][list];
        EXPECT_TRUE(found.is_array()) << r.body;
        return found;
    }
};

}  // namespace zelvo::test

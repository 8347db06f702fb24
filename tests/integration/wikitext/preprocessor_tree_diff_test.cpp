// Differential test against the wiki itself: the farm's MediaWiki reads a
// generated corpus with its own preprocessor (the tree that
// action=parse&prop=parsetree shows), and every template call it finds, with
// its name, parameters and nesting, must be what our parser finds. The tree
// shows a tag that holds wikitext (<gallery>, <ref>, ...) as an "ext" node
// with its raw "inner" text; the tag's handler parses that text again in the
// page's frame, so the wiki is asked for its reading of the inner text too,
// and its calls stand where the tag stands.
#include <gtest/gtest.h>

#include <QProcess>
#include <QXmlStreamReader>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "wikitext/document.h"
#include "wikitext_gen.h"

namespace zelvo::wikitext {
namespace {

using nlohmann::json;

struct WikiAnswer {
    ParseOptions options;
    std::vector<std::string> trees;
};

bool ask_wiki(const std::vector<std::string>& texts, WikiAnswer& answer, std::string& error) {
    const QByteArray farm = qgetenv("ZELVO_FARM_DIR");
    const QByteArray source = qgetenv("ZELVO_SOURCE_DIR");
    if (farm.isEmpty() || source.isEmpty()) {
        error = "ZELVO_FARM_DIR / ZELVO_SOURCE_DIR not set";
        return false;
    }
    const QString src = QString::fromLocal8Bit(source);
    QProcess php;
    php.start(QStringLiteral("bash"),
              {src + QStringLiteral("/tests/wikifarm/farm.sh"), QStringLiteral("php"),
               QString::fromLocal8Bit(farm),
               src + QStringLiteral("/tests/integration/wikitext/preprocess_tree.php")});
    if (!php.waitForStarted(30000)) {
        error = "cannot start bash";
        return false;
    }
    const std::string input = json(texts).dump(-1, ' ', false, json::error_handler_t::replace);
    php.write(input.data(), static_cast<qint64>(input.size()));
    php.closeWriteChannel();
    if (!php.waitForFinished(600000) || php.exitCode() != 0) {
        error = "preprocess_tree.php failed: " + php.readAllStandardError().toStdString();
        return false;
    }
    const json out = json::parse(php.readAllStandardOutput().toStdString(), nullptr, false);
    if (!out.is_object() || !out["trees"].is_array()) {
        error = "unreadable answer";
        return false;
    }
    answer.options.extension_tags = out["tags"].get<std::vector<std::string>>();
    answer.options.language_conversion = out["conversion"].get<bool>();
    answer.trees = out["trees"].get<std::vector<std::string>>();
    return true;
}

// One call of the wiki's tree ("name", depth, "p=v;..."), or a wikitext
// tag whose inner text stands at that depth.
struct TreeItem {
    std::string name;
    std::uint32_t depth = 0;
    std::string params;
    bool tag = false;
    std::string inner;
};

// The wiki's tree as items in document order, the text of each node rebuilt
// from the tree (the tree is lossless).
class TreeReader {
public:
    explicit TreeReader(const std::string& xml) : xml_(QByteArray::fromStdString(xml)) {}

    std::vector<TreeItem> items() {
        calls_.clear();
        QXmlStreamReader r(xml_);
        while (!r.atEnd() && !(r.isStartElement() && r.name() == QLatin1String("root")))
            r.readNext();
        text_ = inner(r, 0);
        return calls_;
    }
    const std::string& text() const { return text_; }

private:
    // Reads the children of the current element up to its end; returns their text.
    std::string inner(QXmlStreamReader& r, int depth) {
        std::string s;
        while (!r.atEnd()) {
            r.readNext();
            if (r.isEndElement()) return s;
            if (r.isCharacters()) s += r.text().toString().toStdString();
            if (r.isStartElement()) s += element(r, depth);
        }
        return s;
    }

    std::string element(QXmlStreamReader& r, int depth) {
        const QString tag = r.name().toString();
        if (tag == QLatin1String("template") || tag == QLatin1String("tplarg")) {
            const bool tpl = tag == QLatin1String("template");
            const std::size_t slot = calls_.size();
            if (tpl) calls_.emplace_back();
            std::string title, desc, s = tpl ? "{{" : "{{{";
            std::vector<std::string> parts;
            while (!r.atEnd()) {
                r.readNext();
                if (r.isEndElement()) break;
                if (!r.isStartElement()) continue;
                if (r.name() == QLatin1String("title")) {
                    title = inner(r, depth + 1);
                    s += title;
                } else if (r.name() == QLatin1String("part")) {
                    std::string name, value, eq;
                    bool indexed = false;
                    while (!r.atEnd()) {
                        r.readNext();
                        if (r.isEndElement()) break;
                        if (!r.isStartElement()) continue;
                        if (r.name() == QLatin1String("name")) {
                            const QString index =
                                r.attributes().value(QLatin1String("index")).toString();
                            name = inner(r, depth + 1);
                            if (!index.isEmpty()) {
                                indexed = true;
                                name = index.toStdString();
                            }
                        } else if (r.name() == QLatin1String("equals")) {
                            eq = inner(r, depth + 1);
                        } else {
                            value = inner(r, depth + 1);
                        }
                    }
                    s += "|" + (indexed ? std::string() : name + eq) + value;
                    parts.push_back(name + "=" + value);
                }
            }
            s += tpl ? "}}" : "}}}";
            if (tpl) {
                std::string joined;
                for (const auto& p : parts) joined += (joined.empty() ? "" : ";") + p;
                calls_[slot].name = title;
                calls_[slot].depth = static_cast<std::uint32_t>(depth);
                calls_[slot].params = joined;
            }
            return s;
        }
        if (tag == QLatin1String("ext")) {
            std::string name, attr, in, close;
            bool has_inner = false;
            while (!r.atEnd()) {
                r.readNext();
                if (r.isEndElement()) break;
                if (!r.isStartElement()) continue;
                const QString part = r.name().toString();
                const std::string t = inner(r, depth);
                if (part == QLatin1String("name"))
                    name = t;
                else if (part == QLatin1String("attr"))
                    attr = t;
                else if (part == QLatin1String("inner")) {
                    in = t;
                    has_inner = true;
                } else if (part == QLatin1String("close"))
                    close = t;
            }
            if (has_inner &&
                tag_content_is_wikitext(QString::fromStdString(name).toLower().toStdString())) {
                TreeItem item;
                item.tag = true;
                item.depth = static_cast<std::uint32_t>(depth);
                item.inner = in;
                calls_.push_back(std::move(item));
            }
            return "<" + name + attr + (has_inner ? ">" + in + close : "/>");
        }
        // comment, ignore, h and the rest: their text as it stands
        return inner(r, depth);
    }

    QByteArray xml_;
    std::vector<TreeItem> calls_;
    std::string text_;
};

// The wiki's reading of every text and of every wikitext tag's inner text
// met in them, asked for in rounds (a tag inside a tag takes one more).
class WikiReadings {
public:
    bool read(const std::vector<std::string>& texts, WikiAnswer& first, std::string& error) {
        if (!ask_wiki(texts, first, error)) return false;
        if (first.trees.size() != texts.size()) {
            error = "answer of the wrong size";
            return false;
        }
        std::set<std::string> pending;
        for (std::size_t k = 0; k < texts.size(); ++k) {
            TreeReader reader(first.trees[k]);
            pages_.push_back(reader.items());
            if (reader.text() != texts[k]) {
                error = "the wiki's tree does not rebuild text " + std::to_string(k);
                return false;
            }
            note_tags(pages_.back(), pending);
        }
        while (!pending.empty()) {
            const std::vector<std::string> batch(pending.begin(), pending.end());
            pending.clear();
            WikiAnswer answer;
            if (!ask_wiki(batch, answer, error)) return false;
            for (std::size_t k = 0; k < batch.size() && k < answer.trees.size(); ++k) {
                TreeReader reader(answer.trees[k]);
                inner_[batch[k]] = reader.items();
                note_tags(inner_[batch[k]], pending);
            }
        }
        return true;
    }

    // Distinct inner texts of wikitext tags the wiki was asked about.
    std::size_t tag_texts() const { return inner_.size(); }

    std::string describe(std::size_t page) const {
        std::string out;
        describe(pages_[page], 0, out);
        return out;
    }

private:
    void note_tags(const std::vector<TreeItem>& items, std::set<std::string>& pending) const {
        for (const TreeItem& i : items)
            if (i.tag && !inner_.count(i.inner)) pending.insert(i.inner);
    }

    void describe(const std::vector<TreeItem>& items, std::uint32_t base, std::string& out) const {
        for (const TreeItem& i : items) {
            if (i.tag) {
                describe(inner_.at(i.inner), base + i.depth, out);
                continue;
            }
            out += (out.empty() ? "" : " ") + i.name + "@" + std::to_string(base + i.depth) + "[" +
                   i.params + "]";
        }
    }

    std::vector<std::vector<TreeItem>> pages_;
    std::map<std::string, std::vector<TreeItem>> inner_;
};

std::string describe_ours(const std::string& text, const ParseOptions& options) {
    const Document doc(text, options);
    std::string out;
    for (std::size_t i : doc.templates(true)) {
        std::string params;
        for (const ParamView& p : doc.params(i))
            params +=
                (params.empty() ? "" : ";") + std::string(p.name) + "=" + std::string(p.value);
        out += (out.empty() ? "" : " ") + std::string(doc.name(i)) + "@" +
               std::to_string(doc.call(i).depth) + "[" + params + "]";
    }
    return out;
}

TEST(PreprocessorTreeDiff, GeneratedCorpusReadsAsTheWikiReadsIt) {
    gen::Rng rng(1789);
    std::vector<std::string> texts;
    for (int k = 0; k < 4000; ++k) {
        std::string t = gen::adversarial(rng, 1 + gen::pick(rng, 30));
        // XML reading turns CR LF into LF; keep the texts comparable
        for (char& c : t)
            if (c == '\r') c = ' ';
        texts.push_back(std::move(t));
    }
    gen::PageGen pages(rng, {});
    for (int k = 0; k < 150; ++k) texts.push_back(pages.page());
    for (const char* s :
         {"{{a|b=[[x|y]]|{{c|d}}|e{|f|g|}}}", "{{#if:x|y}}", "{{{{x}}}}", "{{{{{x}}}}}",
          "{{a|-{x|y}-}}", "{{a|\n==b}}", "{{a|b=\n=c=}}", "<!-- x -->\n== h ==\n{{a|b}}",
          "\n  <!-- a --> <!-- b -->  \n=={{a}}==\n",
          "<gallery>\nF.png|{{Cap|x={{y}}}}\n</gallery>", "{{a|<gallery>{{b|c}}</gallery>}}",
          "{{a|<gallery>}}</gallery>}}", "<gallery>{{a|</gallery>}}",
          "<indicator name=x>{{a}}</indicator><nowiki>{{b}}</nowiki>",
          "<gallery>\n==h|{{a}}==</gallery>", "<ref>{{cite|a}}</ref>",
          "<gallery><ref>{{a}}</ref></gallery>"})
        texts.emplace_back(s);

    WikiAnswer wiki;
    WikiReadings readings;
    std::string error;
    ASSERT_TRUE(readings.read(texts, wiki, error)) << error;
    // The wiki's core parser knows <gallery>: the corpus really has tag contents.
    EXPECT_GT(readings.tag_texts(), 20u);
    int differing = 0;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        const std::string theirs = readings.describe(k);
        const std::string mine = describe_ours(texts[k], wiki.options);
        EXPECT_EQ(mine, theirs) << "text " << k << ": " << json(texts[k]).dump();
        if (mine != theirs && ++differing > 5) FAIL() << "more differences left out";
    }
}

}  // namespace
}  // namespace zelvo::wikitext

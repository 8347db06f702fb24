// Differential test against the wiki itself: the farm's MediaWiki reads a
// generated corpus with its own preprocessor (the tree that
// action=parse&prop=parsetree shows), and every template call it finds, with
// its name, parameters and nesting, must be what our parser finds.
#include <gtest/gtest.h>

#include <QProcess>
#include <QXmlStreamReader>
#include <nlohmann/json.hpp>

#include "../../unit/wikitext/wikitext_gen.h"
#include "wikitext/document.h"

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

// The wiki's tree as "name@depth[p=v;...]" per call, the text of each node
// rebuilt from the tree (the tree is lossless).
class TreeReader {
 public:
  explicit TreeReader(const std::string& xml) : xml_(QByteArray::fromStdString(xml)) {}

  std::string describe() {
    calls_.clear();
    QXmlStreamReader r(xml_);
    while (!r.atEnd() && !(r.isStartElement() && r.name() == QLatin1String("root"))) r.readNext();
    text_ = inner(r, 0);
    std::string out;
    for (const auto& c : calls_) out += (out.empty() ? "" : " ") + c;
    return out;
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
              const QString index = r.attributes().value(QLatin1String("index")).toString();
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
        calls_[slot] = title + "@" + std::to_string(depth) + "[" + joined + "]";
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
        if (part == QLatin1String("name")) name = t;
        else if (part == QLatin1String("attr")) attr = t;
        else if (part == QLatin1String("inner")) { in = t; has_inner = true; }
        else if (part == QLatin1String("close")) close = t;
      }
      return "<" + name + attr + (has_inner ? ">" + in + close : "/>");
    }
    // comment, ignore, h and the rest: their text as it stands
    return inner(r, depth);
  }

  QByteArray xml_;
  std::vector<std::string> calls_;
  std::string text_;
};

std::string describe_ours(const std::string& text, const ParseOptions& options) {
  const Document doc(text, options);
  std::string out;
  for (std::size_t i : doc.templates(true)) {
    std::string params;
    for (const ParamView& p : doc.params(i))
      params += (params.empty() ? "" : ";") + std::string(p.name) + "=" + std::string(p.value);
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
  for (const char* s : {"{{a|b=[[x|y]]|{{c|d}}|e{|f|g|}}}", "{{#if:x|y}}", "{{{{x}}}}",
                        "{{{{{x}}}}}", "{{a|-{x|y}-}}", "{{a|\n==b}}", "{{a|b=\n=c=}}",
                        "<!-- x -->\n== h ==\n{{a|b}}", "\n  <!-- a --> <!-- b -->  \n=={{a}}==\n"})
    texts.emplace_back(s);

  WikiAnswer wiki;
  std::string error;
  ASSERT_TRUE(ask_wiki(texts, wiki, error)) << error;
  ASSERT_EQ(wiki.trees.size(), texts.size());
  int differing = 0;
  for (std::size_t k = 0; k < texts.size(); ++k) {
    TreeReader reader(wiki.trees[k]);
    const std::string theirs = reader.describe();
    ASSERT_EQ(reader.text(), texts[k]) << "the wiki's tree does not rebuild text " << k;
    const std::string mine = describe_ours(texts[k], wiki.options);
    EXPECT_EQ(mine, theirs) << "text " << k << ": " << json(texts[k]).dump();
    if (mine != theirs && ++differing > 5) FAIL() << "more differences left out";
  }
}

}  // namespace
}  // namespace zelvo::wikitext

#pragma once
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvo {

// The project collection inside the settings mapping: alldata (project id key
// -> record) and alldata_order (the ids, as reals, in display order). Every
// rule of the project list that is not widget work lives here, so that the
// main window only translates. Works on the mapping it is given; nothing here
// writes the settings file (the caller does, after each change).
// Interface thread only.
class ProjectList {
public:
    using Json = nlohmann::ordered_json;
    using IdSource = std::function<double()>;  // uniform in [0, 1)

    // The filter text that shows every project.
    static QString all_filter();

    // Creates alldata / alldata_order where absent (or of the wrong kind).
    explicit ProjectList(Json& params, IdSource draw = IdSource());

    // The consistency sweep: drops every id whose record is missing or carries
    // another id, and every entry of the order that is not a number. Returns
    // the number of ids removed.
    int sweep();

    // Wiki keys of all projects in display order, each once.
    QStringList wiki_keys() const;
    // The filter that applies: `wanted` when it is "全部" or one of the keys,
    // else "全部".
    QString effective_filter(const QString& wanted) const;
    // Ids shown under `filter`, in display order.
    std::vector<double> shown_ids(const QString& filter) const;
    // The keys for the selector: "全部" first, then the keys in ascending
    // character-code order.
    QStringList filter_choices() const;

    std::vector<double> order() const;
    bool contains(double id) const;
    // The stored record of id; nullptr when there is none.
    const Json* record(double id) const;

    // A fresh id in [0, 1) equal to no id of the order.
    double draw_id() const;

    // Stores `record` (update_data): draws an id into it when it has none,
    // replaces an existing record in place or appends a new one. Returns the id.
    double store(Json& record);
    // Copies the record of id under a fresh id, appended last. nullopt when
    // id has no record.
    std::optional<double> copy(double id);
    // Removes id from the collection; false when it was not there.
    bool remove(double id);

    // Texts of one list row: wikikey, name, order, desc.
    static QStringList row_texts(const Json& record);

private:
    Json& alldata();
    const Json& alldata() const;
    Json& order_json();
    const Json& order_json() const;
    static std::optional<double> id_of(const Json& v);

    Json& params_;
    IdSource draw_;
};

}  // namespace zelvo

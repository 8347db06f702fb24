// The binding table of the project form against the core's key table and
// the form itself: every key of every order has exactly one row, every row
// names a key the core knows and controls of the right kind on that order's
// pages, every input control of those pages is bound, and a record of every
// order comes back from the form as the core rebuilds it, with an order
// change showing the core's reset values.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/app_settings.h"
#include "orders/order_registry.h"
#include "project/project_list.h"
#include "project/project_record.h"
#include "project_dialog.h"
#include "project_form_bindings.h"

using namespace zelvo;
using Json = nlohmann::ordered_json;

namespace {

QString latin(const char* s) { return QString::fromLatin1(s); }

// Leaves out entries without an action name, which have no rows to look up. The pointers lead into
// the list from order_list() and are good as long as that list is.
std::vector<const OrderEntry*> orders_with_pages() {
    std::vector<const OrderEntry*> out;
    for (const OrderEntry& e : order_list())
        if (!e.action.isEmpty()) out.push_back(&e);
    return out;
}

// Starts at 1 because tab 0 is the basic page that stays for each order. The result goes stale
// when the order changes, so callers ask again after choose_order().
std::vector<QWidget*> shown_pages(const ProjectDialog& d) {
    auto* tabs = d.findChild<QTabWidget*>(QStringLiteral("tab_set"));
    std::vector<QWidget*> pages;
    for (int i = 1; i < tabs->count(); ++i) pages.push_back(tabs->widget(i));
    return pages;
}

void choose_order(ProjectDialog& d, const QString& name) {
    d.findChild<QComboBox*>(QStringLiteral("combo_order"))->setCurrentText(name);
}

// Tells whether a control's class suits the binding kind. Both text kinds need a line edit. A null
// control gives false, since qobject_cast passes null through.
bool has_kind(const QWidget* w, BindingKind kind) {
    switch (kind) {
        case BindingKind::Text:
        case BindingKind::ModeText:
            return qobject_cast<const QLineEdit*>(w) != nullptr;
        case BindingKind::Flag:
            return qobject_cast<const QCheckBox*>(w) != nullptr;
        case BindingKind::ModeRadios:
            return qobject_cast<const QRadioButton*>(w) != nullptr;
        case BindingKind::Integer:
            return qobject_cast<const QSpinBox*>(w) != nullptr;
    }
    return false;
}

// A value other than the reset that the key can hold.
Json other_value(const KeyRule& rule) {
    // A flag is turned round, so reset 0 gives true and reset 1 gives false. A text carries its
    // own key, so two text fields that were swapped would show up as a difference.
    switch (rule.kind) {
        case KeyKind::Text:
            return std::string("值·") + rule.key;
        case KeyKind::Flag:
            return rule.int_reset == 0;
        case KeyKind::Integer:
            break;
    }
    // Equal limits mean that the key has no range, so the reset is shifted: 100 becomes 107. With
    // a range the far end is taken: for 0 to 3, reset 0 gives 3 and reset 3 gives 0.
    if (rule.min == rule.max) return rule.int_reset + 7;
    return rule.int_reset == rule.max ? rule.min : rule.max;
}

}  // namespace

// Checks the binding table from three sides: against the core's key rules, against the controls on
// the pages, and by sending records through a real dialog. The first three tests only compare
// names, kinds and counts; the last one depends on them, because it reads values back through the
// same table. Each test gets a new folder and new settings from init(), so stored records do not
// carry over.
class ProjectFormBindingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp_;
    std::unique_ptr<AppSettings> settings_;

    // The callback accepts a record without storing it, as these tests put their records into the
    // settings themselves. Without an id the dialog opens as a new project.
    std::unique_ptr<ProjectDialog> open(std::optional<double> id = std::nullopt) {
        return std::make_unique<ProjectDialog>(*settings_, id, [](ProjectRecord&) { return true; });
    }

private slots:
    void init() {
        tmp_ = std::make_unique<QTemporaryDir>();
        settings_ = std::make_unique<AppSettings>(AppSettings::load(tmp_->path()));
    }

    void every_order_key_has_one_binding_and_no_other() {
        for (const OrderEntry* e : orders_with_pages()) {
            for (const KeyRule& rule : order_keys(e->name)) {
                // Counts instead of stopping at the first match, so that a key bound twice fails
                // just as a missing one does.
                int rows = 0;
                for (const FormBinding* b : order_bindings(e->name))
                    if (qstrcmp(b->key, rule.key) == 0) ++rows;
                QVERIFY2(rows == 1, qPrintable(e->action + QLatin1Char(' ') + latin(rule.key)));
            }
        }
        // The other direction: starting from the rows, each must lead back to an order and to a
        // key of that order, which catches rows left behind when a key goes.
        for (const FormBinding& b : form_bindings()) {
            const QString where = latin(b.action) + QLatin1Char(' ') + latin(b.key);
            const QString order = order_name_for_action(latin(b.action));
            QVERIFY2(!order.isEmpty(), qPrintable(where));
            bool known = false;
            for (const KeyRule& rule : order_keys(order))
                known = known || qstrcmp(rule.key, b.key) == 0;
            QVERIFY2(known, qPrintable(where));
            // A row may depend on a switch. That switch has to be a flag of the same order, not
            // merely a known key.
            if (b.shown_only_with) {
                bool switch_known = false;
                for (const KeyRule& rule : order_keys(order))
                    switch_known = switch_known || (qstrcmp(rule.key, b.shown_only_with) == 0 &&
                                                    rule.kind == KeyKind::Flag);
                QVERIFY2(switch_known, qPrintable(where));
            }
        }
    }

    void bound_controls_sit_on_their_orders_pages() {
        // One dialog serves all orders in turn, so the loop also passes through the page changes a
        // user causes by switching orders.
        auto d = open();
        for (const OrderEntry* e : orders_with_pages()) {
            choose_order(*d, e->name);
            const std::vector<QWidget*> pages = shown_pages(*d);
            // Collected afresh for each order: two rows of one order may not share a control,
            // while different orders may.
            std::set<std::string> names;
            for (const FormBinding* b : order_bindings(e->name)) {
                const QString where = e->action + QLatin1Char(' ') + latin(b->key);
                QVERIFY2(!b->widgets.empty(), qPrintable(where));
                for (const char* name : b->widgets) {
                    const QString at = where + QLatin1Char(' ') + latin(name);
                    const QWidget* w = d->findChild<QWidget*>(latin(name));
                    QVERIFY2(w, qPrintable(at));
                    QVERIFY2(has_kind(w, b->kind), qPrintable(at));
                    // Finding the control in the dialog is not enough, since it could sit on a
                    // page that belongs to another order. It must lie below one of the pages now
                    // in the tab widget.
                    QVERIFY2(std::any_of(pages.begin(), pages.end(),
                                         [&](const QWidget* p) { return p->isAncestorOf(w); }),
                             qPrintable(at));
                    QVERIFY2(names.insert(name).second,
                             qPrintable(at + QStringLiteral(" bound twice")));
                }
                // Flags are left out here because one flag may be mirrored in several boxes.
                if (b->kind == BindingKind::Text || b->kind == BindingKind::Integer)
                    QVERIFY2(b->widgets.size() == 1, qPrintable(where));
                // One radio button per value of the key's range, from 0.
                if (b->kind == BindingKind::ModeRadios) {
                    for (const KeyRule& rule : order_keys(e->name)) {
                        if (qstrcmp(rule.key, b->key) != 0) continue;
                        // A range of 0 to 3, for example, needs four buttons, as 3 + 1 = 4.
                        QVERIFY2(rule.kind == KeyKind::Integer && rule.min == 0 &&
                                     rule.max + 1 == static_cast<long long>(b->widgets.size()),
                                 qPrintable(where));
                    }
                }
                // One field per choice of its mode.
                if (b->kind == BindingKind::ModeText) {
                    // Stays null when the row has no mode_key or names a key without a row, and
                    // the check below then fails.
                    const FormBinding* mode = nullptr;
                    for (const FormBinding* m : order_bindings(e->name))
                        if (b->mode_key && qstrcmp(m->key, b->mode_key) == 0) mode = m;
                    QVERIFY2(mode && mode->kind == BindingKind::ModeRadios &&
                                 mode->widgets.size() == b->widgets.size(),
                             qPrintable(where));
                }
            }
        }
    }

    // Catches a control that was added to a page but not to the table, whose input would otherwise
    // be lost without notice.
    void every_input_control_of_an_orders_pages_is_bound() {
        auto d = open();
        for (const OrderEntry* e : orders_with_pages()) {
            choose_order(*d, e->name);
            std::set<QString> bound;
            for (const FormBinding* b : order_bindings(e->name))
                for (const char* name : b->widgets) bound.insert(latin(name));
            for (QWidget* page : shown_pages(*d)) {
                QList<QWidget*> inputs;
                // A spin box holds a line edit of its own. That inner one is passed over, and the
                // spin box itself is counted further down.
                for (QLineEdit* w : page->findChildren<QLineEdit*>())
                    if (!qobject_cast<QAbstractSpinBox*>(w->parentWidget())) inputs << w;
                for (QCheckBox* w : page->findChildren<QCheckBox*>()) inputs << w;
                for (QRadioButton* w : page->findChildren<QRadioButton*>()) inputs << w;
                for (QSpinBox* w : page->findChildren<QSpinBox*>()) inputs << w;
                for (QWidget* w : inputs)
                    QVERIFY2(bound.count(w->objectName()),
                             qPrintable(e->action + QLatin1Char(' ') + w->objectName()));
            }
        }
    }

    // Each case goes through the same steps: build a record far from the resets, store it, open
    // it, read it back from the controls, then switch the order away and back and compare with the
    // reset values.
    void a_record_comes_back_as_rebuilt_and_an_order_change_resets_it() {
        struct Case {
            const OrderEntry* order;
            Json overrides;
        };
        // One plain case per order, with overrides added where one record cannot hold all keys at
        // once because some choices exclude others.
        std::vector<Case> cases;
        for (const OrderEntry* e : orders_with_pages()) cases.push_back({e, Json::object()});
        // The batch order's other choices: the counted refresh (whose number
        // the blank-edit refresh drops) and every field of the selection.
        const OrderEntry* batch = find_order(order_name_for_action(QStringLiteral("wiki_read")));
        QVERIFY(batch);
        cases.push_back({batch, Json{{"load_mode", 0}, {"load_purge_mode", 0}}});
        cases.push_back({batch, Json{{"load_mode", 1}}});
        cases.push_back({batch, Json{{"load_mode", 2}}});

        std::map<QString, std::set<std::string>> keys_seen;
        // The ids start at 0.125 and grow by 0.0625. Both are exact in binary, so an id survives
        // storing and lookup without rounding.
        double id = 0.125;
        for (const Case& c : cases) {
            const QString name = c.order->name;
            const QString where =
                name + QLatin1Char(' ') + QString::fromStdString(c.overrides.dump());
            Json written = {
                {"id", id}, {"wikikey", "ABC"}, {"name", "n"}, {"order", name.toStdString()}};
            id += 0.0625;
            for (const KeyRule& rule : order_keys(name)) written[rule.key] = other_value(rule);
            for (auto it = c.overrides.begin(); it != c.overrides.end(); ++it)
                written[it.key()] = it.value();
            // The rebuilt record is the yardstick, not the written one, because rebuilding may
            // drop keys that do not go with the chosen modes.
            const ProjectRecord canonical = rebuild_record(ProjectRecord(written));
            for (const KeyRule& rule : order_keys(name)) {
                if (!canonical.has(rule.key)) continue;
                keys_seen[name].insert(rule.key);
                // Guards the test itself: a value equal to the reset would let a form pass that
                // never loaded it. Overridden keys are exempt, since their value is picked for its
                // mode.
                if (!c.overrides.contains(rule.key))
                    QVERIFY2(canonical.json()[rule.key] != reset_value(rule), rule.key);
            }
            ProjectRecord stored = canonical;
            ProjectList(settings_->params()).store(stored.json());

            auto d = open(canonical.id());
            ProjectRecord back;
            // read_order_keys() yields just the order's own keys, so the id and the common keys
            // are filled in first; otherwise the comparison of whole records could not match.
            back.set_id(*canonical.id());
            for (const KeyRule& rule : common_keys())
                back.json()[rule.key] = d->project().json()[rule.key];
            read_order_keys(*d, name, back);
            // Comparing the dumps of an ordered JSON object checks the sequence of the keys as
            // well as their values.
            QVERIFY2(rebuild_record(back).json().dump() == canonical.json().dump(),
                     qPrintable(where + QStringLiteral("\n") +
                                QString::fromStdString(rebuild_record(back).json().dump())));
            // Mirrored boxes show the same value.
            for (const FormBinding* b : order_bindings(name))
                if (b->kind == BindingKind::Flag)
                    for (const char* box : b->widgets)
                        QVERIFY2(d->findChild<QCheckBox*>(latin(box))->isChecked() ==
                                     canonical.flag(b->key),
                                 box);

            // Away and back: the page shows what the core's reset gives.
            choose_order(*d, placeholder_order_name());
            choose_order(*d, name);
            ProjectRecord expected = canonical;
            // The core resets a copy of the same record, so the expected values come from its
            // rules and not from a second list kept here.
            reset_order_keys(expected);
            ProjectRecord shown;
            read_order_keys(*d, name, shown);
            // Reading an absent key through operator[] gives null, so a key missing on both sides
            // counts as equal, while one missing on a single side fails unless the other value is
            // null.
            for (const KeyRule& rule : order_keys(name))
                QVERIFY2(shown.json()[rule.key] == expected.json()[rule.key],
                         qPrintable(where + QLatin1Char(' ') + latin(rule.key)));
        }
        // Closes the gap left by the skipped keys: each key must have survived rebuilding in at
        // least one case. A new key that appears only under a certain mode needs a case of its own
        // above.
        for (const OrderEntry* e : orders_with_pages())
            for (const KeyRule& rule : order_keys(e->name))
                QVERIFY2(keys_seen[e->name].count(rule.key),
                         qPrintable(e->action + QLatin1Char(' ') + latin(rule.key)));
    }
};

QTEST_MAIN(ProjectFormBindingsTest)
#include "project_form_bindings_test.moc"

// The review window of a dry run's plan on the offscreen platform: the rows
// of the plan, the side-by-side diff of an edit with its marked characters,
// the descriptions of other writes, the filter, the ticks and what
// reviewed_plan() keeps, and the buttons.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>

#include "journal/run_plan.h"
#include "review_dialog.h"
#include "review_diff_model.h"

using namespace zelvo;
using Json = nlohmann::ordered_json;

namespace {
QString q(const char* s) { return QString::fromUtf8(s); }

template <typename T>
T* c(const QWidget& d, const char* name) {
    // A wrong name or a wrong type ends the program with the control's name, so the tests can use
    // the result without a null check.
    T* w = d.findChild<T*>(QString::fromLatin1(name));
    if (!w) qFatal("no control %s", name);
    return w;
}

// A dry run's journal as the run writes it, read back into a plan.
RunPlan make_plan() {
    // One entry for each kind of write the window tells apart. Entry numbers start at 1 and table
    // rows at 0, so entry 4, the upload, is row 3. Entry 1 has a current revision and text, while
    // entry 2 has a null revision, which makes it a new page.
    std::vector<Json> lines = {
        {{"kind", "run"},
         {"format", 1},
         {"run_id", "r1"},
         {"mode", "dry"},
         {"wikikey", "ABC"},
         {"project", {{"id", 0.5}, {"name", "审阅项目"}}}},
        {{"kind", "planned"},
         {"entry", 1},
         {"status", "dry"},
         {"action", "edit"},
         {"title", "物品:铁剑"},
         {"text", "标题\n甲乙丙丁\n结尾\n新行\n"},
         {"text_sha1", "b"},
         {"current_revid", 5},
         {"current_sha1", "a"},
         {"current_text", "标题\n甲乙丙丁乙\n结尾\n"},
         {"summary", "更新数据"}},
        {{"kind", "planned"},
         {"entry", 2},
         {"status", "dry"},
         {"action", "edit"},
         {"title", "物品:钢剑"},
         {"text", "新页面"},
         {"text_sha1", "c"},
         {"current_revid", nullptr}},
        {{"kind", "planned"},
         {"entry", 3},
         {"status", "dry"},
         {"action", "move"},
         {"title", "旧名"},
         {"target", "新名"}},
        {{"kind", "planned"},
         {"entry", 4},
         {"status", "dry"},
         {"action", "upload"},
         {"title", "文件:图.png"},
         {"file_path", "/data/图.png"},
         {"file_sha1", "0123456789abcdef0123456789abcdef01234567"},
         {"file_length", 12}},
        {{"kind", "planned"},
         {"entry", 5},
         {"status", "dry"},
         {"action", "delete"},
         {"title", "废页"}},
    };
    // A journal holds one JSON object per line. Going through the real reader means the tests see
    // plans as the window gets them, and a plan that cannot be read ends the program, as nothing
    // could be tested without it.
    QByteArray bytes;
    for (const Json& l : lines) bytes += QByteArray::fromStdString(l.dump()) + '\n';
    Result<RunPlan> plan = plan_from_reading(read_journal(bytes));
    if (!plan) qFatal("plan: %s", qPrintable(plan.error()));
    return *plan;
}

// Column 1 holds the kind of write and column 2 the title. With shown_only set, rows hidden by the
// filter are left out, which is how the filter tests see its effect.
QStringList column(const QTableWidget& t, int col, bool shown_only = false) {
    QStringList out;
    for (int r = 0; r < t.rowCount(); ++r)
        if (!shown_only || !t.isRowHidden(r)) out << t.item(r, col)->text();
    return out;
}

// The diff view's rows as "kind|left no|left text|right no|right text".
QStringList diff_rows(const QTableView& view) {
    // The kind belongs to the whole row and is read from its first column. A side without a line
    // gives empty cells, so an added fourth line reads as the kind followed by "|||4|新行".
    const QAbstractItemModel* m = view.model();
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r) {
        QStringList cells{QString::number(m->index(r, 0).data(ReviewDiffModel::KindRole).toInt())};
        for (int col = 0; col < ReviewDiffModel::ColumnCount; ++col)
            cells << m->index(r, col).data().toString();
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// Each mark is a point whose x is the first marked character and whose y is the number of
// characters, so (4, 1) marks only the fifth one.
QList<QPoint> marks(const QTableView& view, int row, int col) {
    QList<QPoint> out;
    for (const QVariant& v :
         view.model()->index(row, col).data(ReviewDiffModel::MarksRole).toList())
        out << v.toPoint();
    return out;
}

// The row is the one in the table, counted from 0 with hidden rows included, not the entry number
// of the journal.
void select(ReviewDialog& d, int row) { c<QTableWidget>(d, "table_entries")->selectRow(row); }

// Entry numbers stay with their entries when others are left out, so they show which ones a
// reviewed plan kept.
std::vector<long long> entry_ids(const RunPlan& plan) {
    std::vector<long long> out;
    for (const PlanEntry& e : plan.entries) out.push_back(e.entry);
    return out;
}
}  // namespace

// Each test builds its own dialog from a fresh plan, so ticks, filters and selections never carry
// over from one test to the next.
class ReviewDialogTest : public QObject {
    Q_OBJECT

private slots:
    void lists_one_row_per_entry() {
        ReviewDialog d(make_plan());
        const auto& table = *c<QTableWidget>(d, "table_entries");
        // Entries 1 and 2 are both edits in the journal. The window lists the second as 新建 because
        // its page does not exist yet.
        QCOMPARE(column(table, 1),
                 (QStringList{q("修改"), q("新建"), q("移动"), q("上传"), q("删除")}));
        QCOMPARE(column(table, 2), (QStringList{q("物品:铁剑"), q("物品:钢剑"), q("旧名 → 新名"),
                                                q("文件:图.png"), q("废页")}));
        // Everything starts ticked, so a plan applied without any change by the user is the whole
        // plan.
        for (int r = 0; r < table.rowCount(); ++r)
            QCOMPARE(table.item(r, 0)->checkState(), Qt::Checked);
        QStringList kinds;
        const auto* combo = c<QComboBox>(d, "combo_kind");
        for (int i = 0; i < combo->count(); ++i) kinds << combo->itemText(i);
        // The list of kinds has its own order, starting with the choice that shows all, and does
        // not follow the rows of the plan.
        QCOMPARE(kinds,
                 (QStringList{q("全部"), q("新建"), q("修改"), q("删除"), q("移动"), q("上传")}));
        QCOMPARE(c<QLabel>(d, "label_count")->text(), q("共 5 项，已勾选 5 项"));
    }

    void an_edit_shows_its_diff_with_marked_characters() {
        ReviewDialog d(make_plan());
        d.show();
        select(d, 0);
        // The diff is not ready when the selection returns, so the check keeps the event loop
        // running until it arrives.
        QTRY_VERIFY(d.shown_diff() != nullptr);
        QCOMPARE(d.shown_entry(), 0);
        auto& view = *c<QTableView>(d, "table_diff");
        QCOMPARE(c<QStackedWidget>(d, "stack_detail")->currentWidget(),
                 static_cast<QWidget*>(&view));
        const QString same = QString::number(int(DiffRow::Kind::Same));
        const QString changed = QString::number(int(DiffRow::Kind::Changed));
        const QString added = QString::number(int(DiffRow::Kind::Added));
        // The second line lost its last character and counts as changed, not as one removed and
        // one added. The fourth line exists only in the new text, so its left side is empty.
        QCOMPARE(diff_rows(view),
                 (QStringList{same + q("|1|标题|1|标题"), changed + q("|2|甲乙丙丁乙|2|甲乙丙丁"),
                              same + q("|3|结尾|3|结尾"), added + q("|||4|新行")}));
        // In 甲乙丙丁乙 the last character, at index 4, is missing from the new line. Nothing was put
        // in its place, so the right side has no mark, and an equal row has none either.
        QCOMPARE(marks(view, 1, ReviewDiffModel::LeftText), (QList<QPoint>{QPoint(4, 1)}));
        QCOMPARE(marks(view, 1, ReviewDiffModel::RightText), QList<QPoint>());
        QCOMPARE(marks(view, 0, ReviewDiffModel::LeftText), QList<QPoint>());
        QCOMPARE(c<QLabel>(d, "label_detail")->text(),
                 q("修改 [[物品:铁剑]]：改动 1 行，删除 0 行，新增 1 行"));
        // Removed and added sides are coloured; a side without a line is grey.
        const QAbstractItemModel* m = view.model();
        QVERIFY(!m->index(0, ReviewDiffModel::LeftText).data(Qt::BackgroundRole).isValid());
        QVERIFY(m->index(3, ReviewDiffModel::RightText).data(Qt::BackgroundRole).isValid());
        QVERIFY(m->index(3, ReviewDiffModel::LeftText).data(Qt::BackgroundRole) !=
                m->index(3, ReviewDiffModel::RightText).data(Qt::BackgroundRole));
        // The window has to be exposed before it is drawn. The picture itself is not compared; the
        // call makes the painting code run over marked cells.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        d.grab();  // paints the marked cells

        // A new page is all added; going back shows the kept diff at once.
        select(d, 1);
        QTRY_VERIFY(d.shown_diff() != nullptr);
        // Without a current text there is nothing on the left, so the only line of the new page
        // appears as added.
        QCOMPARE(diff_rows(view), QStringList{added + q("|||1|新页面")});
        QCOMPARE(c<QLabel>(d, "label_detail")->text(),
                 q("新建 [[物品:钢剑]]：页面尚不存在，将新建"));
        select(d, 0);
        // This check does not wait, unlike the ones above, so it passes only if the first diff was
        // kept and not made again in the background.
        QVERIFY(d.shown_diff() != nullptr);
        QCOMPARE(diff_rows(view).size(), 4);
    }

    void other_writes_show_a_description() {
        ReviewDialog d(make_plan());
        auto* text = c<QPlainTextEdit>(d, "text_description");
        auto* stack = c<QStackedWidget>(d, "stack_detail");
        // A move has no texts to compare, so the description takes the place of the diff table and
        // no diff is held. It is there as soon as the row is selected, without waiting.
        select(d, 2);
        QCOMPARE(stack->currentWidget(), static_cast<QWidget*>(text));
        QVERIFY(d.shown_diff() == nullptr);
        QCOMPARE(text->toPlainText(), q("[[旧名]] 移动到[[新名]]"));
        select(d, 3);
        // The hash and the size are the ones recorded in the plan, and the expected text repeats
        // them unchanged.
        QCOMPARE(text->toPlainText(), q("上传文件 /data/图.png\n"
                                        "SHA-1：0123456789abcdef0123456789abcdef01234567\n"
                                        "大小：12 字节\n文件页：[[文件:图.png]]"));
        select(d, 4);
        QCOMPARE(text->toPlainText(), q("删除页面[[废页]]"));
    }

    void filter_hides_rows() {
        ReviewDialog d(make_plan());
        const auto& table = *c<QTableWidget>(d, "table_entries");
        auto* filter = c<QLineEdit>(d, "edit_filter");
        auto* combo = c<QComboBox>(d, "combo_kind");
        struct Step {
            const char* words;
            const char* kind;
            QStringList shown;
        };
        // Words and kind must both match: 剑 with 删除 shows nothing, although two titles contain the
        // word and one entry is a deletion. The last step's list is read here, before any filter
        // is set, so it is the full one.
        const QList<Step> steps = {
            {"剑", "全部", {q("物品:铁剑"), q("物品:钢剑")}},
            {"新名", "全部", {q("旧名 → 新名")}},  // the target of a move counts
            {"", "移动", {q("旧名 → 新名")}},
            {"剑", "修改", {q("物品:铁剑")}},
            {"剑", "删除", {}},
            {"PNG", "全部", {q("文件:图.png")}},  // letters in any case
            {"", "全部", column(table, 2)},
        };
        for (const Step& s : steps) {
            // Each step sets both controls, so nothing is left over from the step before.
            filter->setText(q(s.words));
            combo->setCurrentText(q(s.kind));
            QCOMPARE(column(table, 2, true), s.shown);
        }
    }

    // The details follow the filter: a hidden entry gives way to the first
    // row still shown, and to nothing when the filter hides every row.
    void filter_never_leaves_a_hidden_entry_in_the_details() {
        ReviewDialog d(make_plan());
        d.show();
        auto* filter = c<QLineEdit>(d, "edit_filter");
        auto* label = c<QLabel>(d, "label_detail");
        struct Step {
            int select;  // row picked before the filter changes, -1 none
            const char* words;
            int shown;
            const char* label;
        };
        // The steps build on each other. 废页 hides the selected row 2, and row 4 is the first one
        // left. After a filter that hides everything, clearing it does not bring a selection back.
        // 名 hides row 3, and the move in row 2 is the first match.
        const QList<Step> steps = {
            {2, "废页", 4, "删除 [[废页]]"},
            {-1, "没有这一项", -1, "选择一项以查看它的内容。"},
            {-1, "", -1, "选择一项以查看它的内容。"},
            {3, "图", 3, "上传 [[文件:图.png]]"},  // still shown: kept
            {3, "名", 2, "移动 [[旧名]]"},
        };
        for (const Step& s : steps) {
            // With -1 the selection stays as the last step left it, which is what the two middle
            // steps are about.
            if (s.select >= 0) select(d, s.select);
            filter->setText(q(s.words));
            // The shown entry is given as a row counted from 0, with -1 when nothing is shown.
            QCOMPARE(d.shown_entry(), s.shown);
            QCOMPARE(label->text(), q(s.label));
        }
    }

    // Titles read as the log writes them, with spaces, in the rows, the
    // details and the filter.
    void titles_show_spaces_not_underscores() {
        // The titles are stored with underscores here, so any space seen in the window was put
        // there for display.
        std::vector<Json> lines = {
            {{"kind", "run"}, {"format", 1}, {"run_id", "r2"}, {"mode", "dry"}, {"wikikey", "ABC"}},
            {{"kind", "planned"},
             {"entry", 1},
             {"status", "dry"},
             {"action", "move"},
             {"title", "Old_Page_name"},
             {"target", "New_name"}},
            {{"kind", "planned"},
             {"entry", 2},
             {"status", "dry"},
             {"action", "delete"},
             {"title", "模板:甲_乙"}},
        };
        QByteArray bytes;
        for (const Json& l : lines) bytes += QByteArray::fromStdString(l.dump()) + '\n';
        Result<RunPlan> plan = plan_from_reading(read_journal(bytes));
        QVERIFY(plan);
        ReviewDialog d(std::move(*plan));
        const auto& table = *c<QTableWidget>(d, "table_entries");
        QCOMPARE(column(table, 2), (QStringList{q("Old Page name → New name"), q("模板:甲 乙")}));
        select(d, 0);
        QCOMPARE(c<QPlainTextEdit>(d, "text_description")->toPlainText(),
                 q("[[Old Page name]] 移动到[[New name]]"));
        select(d, 1);
        QCOMPARE(c<QLabel>(d, "label_detail")->text(), q("删除 [[模板:甲 乙]]"));
        // The filter is typed with a space while the stored title has an underscore, so the match
        // must be made on the title as displayed.
        c<QLineEdit>(d, "edit_filter")->setText(q("甲 乙"));
        QCOMPARE(column(table, 2, true), QStringList{q("模板:甲 乙")});
    }

    void ticks_decide_the_reviewed_plan() {
        ReviewDialog d(make_plan());
        auto& table = *c<QTableWidget>(d, "table_entries");
        auto* apply = c<QPushButton>(d, "btn_apply");
        QCOMPARE(entry_ids(d.reviewed_plan()), (std::vector<long long>{1, 2, 3, 4, 5}));
        // One tick is removed through the table, as a user would, and one through the dialog's own
        // method. Rows 1 and 3 are entries 2 and 4, so 1, 3 and 5 remain.
        table.item(1, 0)->setCheckState(Qt::Unchecked);
        d.set_ticked(3, false);
        const RunPlan reviewed = d.reviewed_plan();
        QCOMPARE(entry_ids(reviewed), (std::vector<long long>{1, 3, 5}));
        // The reviewed plan is still the plan of the same run, and the entries it keeps have their
        // full text.
        QCOMPARE(reviewed.run_id(), q("r1"));
        QCOMPARE(reviewed.entries[0].text, std::string("标题\n甲乙丙丁\n结尾\n新行\n"));
        QCOMPARE(c<QLabel>(d, "label_count")->text(), q("共 5 项，已勾选 3 项"));
        QVERIFY(apply->isEnabled());

        // The tick buttons act on the rows the filter shows.
        c<QLineEdit>(d, "edit_filter")->setText(q("剑"));
        // The filter shows rows 0 and 1 only, so entry 2 gets its tick back while the hidden entry
        // 4 stays without one.
        c<QPushButton>(d, "btn_tick_all")->click();
        QCOMPARE(entry_ids(d.reviewed_plan()), (std::vector<long long>{1, 2, 3, 5}));
        // The filter is cleared first, because the button would otherwise leave the hidden rows
        // ticked.
        c<QLineEdit>(d, "edit_filter")->clear();
        c<QPushButton>(d, "btn_untick_all")->click();
        QVERIFY(d.reviewed_plan().entries.empty());
        // An empty plan cannot be applied. The button follows the ticks both ways, so one new tick
        // enables it again.
        QVERIFY(!apply->isEnabled());
        table.item(4, 0)->setCheckState(Qt::Checked);
        QVERIFY(apply->isEnabled());
        QCOMPARE(entry_ids(d.reviewed_plan()), (std::vector<long long>{5}));
    }

    void apply_accepts_and_cancel_rejects() {
        for (const char* button : {"btn_apply", "btn_cancel"}) {
            ReviewDialog d(make_plan());
            d.show();
            // The spy is attached before the click and separates the two ways of closing:
            // accepted() must come once for the apply button and not at all for cancel.
            QSignalSpy accepted(&d, &QDialog::accepted);
            c<QPushButton>(d, button)->click();
            QVERIFY(!d.isVisible());
            // The name is compared as a std::string, since == on two char pointers would compare
            // addresses and not the text.
            QCOMPARE(d.result(), button == std::string("btn_apply") ? int(QDialog::Accepted)
                                                                    : int(QDialog::Rejected));
            QCOMPARE(accepted.size(), button == std::string("btn_apply") ? 1 : 0);
        }
    }

    void a_large_diff_comes_from_its_thread() {
        // Two pages of about a megabyte: the window stays free while the diff
        // is made, and the diff is the one of these texts.
        std::string old_text, new_text;
        for (int i = 0; i < 20000; ++i) {
            const std::string line =
                "|名称" + std::to_string(i) + "=铁剑 value " + std::to_string(i * 7) + "\n";
            old_text += line;
            new_text += i % 100 == 0 ? "|名称" + std::to_string(i) + "=钢剑 value\n" : line;
        }
        RunPlan plan = make_plan();
        plan.entries[0].current_text = old_text;
        plan.entries[0].text = new_text;
        ReviewDialog d(std::move(plan));
        // The spy must exist before the row is selected, or a diff that is finished quickly could
        // be missed.
        QSignalSpy shown(&d, &ReviewDialog::diff_shown);
        select(d, 0);
        // Waiting for the signal keeps the event loop running, which a result coming from another
        // thread needs to reach the window.
        QTRY_COMPARE(shown.size(), 1);
        QCOMPARE(d.shown_diff()->changed, 200);
        QCOMPARE(c<QTableView>(d, "table_diff")->model()->rowCount(), 20000);
    }
};

// The tests show and paint real widgets, so they need the QApplication this macro creates.
QTEST_MAIN(ReviewDialogTest)
#include "review_dialog_test.moc"

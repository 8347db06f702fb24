#pragma once
// The template-slot merge: put the task's call texts in place of the k-th
// top-level call of each template on a live page, append the slots that have
// no call yet, and tell whether anything changed. Pure: no I/O, no logging.
//
// The template task's merge edit (tasks/template_slot_edit.h) calls it once
// per read of the page, inside the worker's edit rebuilt from the page's
// current text:
//
//   Skip      the read failed: no edit, no line;
//   NoChange  "[[%s]] 无改动。": the mirror gets the task's text, no request;
//   Create    the page is missing: the task's whole text, createonly;
//   Edit      out.text, resting on the revision read; on success the mirror
//             gets the task's text, and an edit conflict merges again, once.
//
// A failure thrown from here (a page over 4 GiB) ends the command through the
// worker's catch-all line.

#include <QString>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "wikitext/preprocessor.h"

namespace zelvo::wikitext {

struct TemplateSlots {
    QString name;  // normalised with template_name_fix by the task
    std::map<long long, QString>
        by_number;  // slot number -> call text; numbers below 0 never apply
};
// In the task's order of template names.
using SlotMap = std::vector<TemplateSlots>;

// {"Infobox": {"0": "{{Infobox|...}}", "2": "..."}, ...} as the work item
// carries it. Keys that are not whole numbers are ignored; a name given twice
// adds its slots to the first entry. An array of texts is read as slots 0, 1, ...
SlotMap slot_map_from_json(const nlohmann::ordered_json& data);

enum class SlotMergeAction {
    Create,    // the page is missing: create it with the task's whole text
    Edit,      // the merged text differs from the page: edit with `text`
    NoChange,  // the merge reproduces the page exactly: no request
    Skip,      // the read was answered with another status: no edit, no line
};

struct SlotMergeOutcome {
    SlotMergeAction action = SlotMergeAction::Skip;
    QString text;  // Create: the task's text; Edit and NoChange: the merged text
};

// read_status tells what the page read found (200: the source, 404: no
// page, another value: a failed read); source is the page's text when 200.
SlotMergeOutcome merge_template_slots(int read_status, const QString& source,
                                      const SlotMap& slot_map, const QString& task_text,
                                      const ParseOptions& options = {});

// The merged text alone, for a page source that was read.
QString merge_template_slots_text(const QString& source, const SlotMap& slot_map,
                                  const ParseOptions& options = {});

}  // namespace zelvo::wikitext

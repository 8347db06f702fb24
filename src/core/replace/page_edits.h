#pragma once
// The structural rules of a replace run on one page's wikitext (UTF-8):
// category links and template calls. Each function changes only the bytes
// of the links or calls it is about; everything else stays byte for byte.
//
// Category links inside comments, <nowiki>, <pre> and the other tags whose
// content the wiki shows as it is are text, not links, and are left alone.
// Template calls are found by the program's wikitext parser, nested calls
// included. Names compare as the wiki compares them: blanks and underscores
// alike, the first letter in either case, a "Template:"/"模板:" prefix or a
// "Category:"/"分类:" prefix of either spelling.
//
// Each returns the number of links or calls it changed.

#include <string>
#include <string_view>

namespace zelvo::replace {

// A name as the wiki compares it ("  foo_bar " -> "Foo bar").
std::string normal_name(std::string_view name);

int add_category(std::string& text, const std::string& category, const std::string& sort_key);
int remove_category(std::string& text, const std::string& category);
int rename_category(std::string& text, const std::string& from, const std::string& to);

int rename_template(std::string& text, const std::string& from, const std::string& to);
int rename_parameter(std::string& text, const std::string& tmpl, const std::string& from,
                     const std::string& to);
int remove_parameter(std::string& text, const std::string& tmpl, const std::string& param);
int set_parameter(std::string& text, const std::string& tmpl, const std::string& param,
                  const std::string& value);

// Whether the page starts with a redirect ("#REDIRECT [[...]]", "#重定向").
bool is_redirect(std::string_view text);

// Whether {{nobots}} or {{bots|allow=…|deny=…}} keeps the account `user`
// (its name without the "@机器人名" of a bot password) off the page.
bool bots_deny(std::string_view text, const std::string& user);

}  // namespace zelvo::replace

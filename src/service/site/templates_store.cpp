// templates.json: what an administrator may put in it and what the page gets of it.
#include "templates_store.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "core/checks.h"
#include "text.h"

namespace veltra::svc {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// A category key: what the page's chips filter by; an unknown key still shows under 全部.
bool category_key(const std::string& s) {
  // The size is in bytes, but every accepted character is one byte long, so 20 bytes is also 20
  // characters. Empty gives false here; entry_of skips this check for an entry with no cat.
  if (s.empty() || s.size() > 20) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}

// Control characters other than line breaks and tabs have no place in a shown text.
bool plain(const std::string& s, bool lines) {
  // Read as unsigned char so that the bytes of UTF-8 text, 0x80 and up, do not turn negative where
  // char is signed and get refused by the < 0x20 test.
  for (unsigned char c : s) {
    if (c == 0x7F) return false;
    if (c < 0x20 && !(lines && (c == '\n' || c == '\r' || c == '\t'))) return false;
  }
  return true;
}

// One text field: missing gives "", a string within `max` characters its trimmed value, else
// nothing (the entry is refused).
std::optional<std::string> text_of(const json& t, const char* name, std::size_t max, bool lines) {
  auto it = t.find(name);
  if (it == t.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  // Trimmed before it is measured, so surrounding white space does not count towards `max`.
  std::string s(trim(it->get<std::string>()));
  if (utf8_chars(s) > max || !plain(s, lines)) return std::nullopt;
  return s;
}

// Builds a fresh object from the known fields instead of copying `t`, so other keys never reach
// the page. The first failed check sets `why` and refuses the whole entry.
std::optional<json> entry_of(const json& t, std::string& why) {
  if (!t.is_object()) {
    why = "不是对象";
    return std::nullopt;
  }
  json out = json::object();
  struct F {
    const char* name;
    std::size_t max;
    bool lines;
  };
  for (const F& f : {F{"cat", 20, false}, F{"icon", 8, false}, F{"title", 60, false}, F{"desc", 120, false},
                     F{"text", kMaxTemplateTextChars, true}}) {
    auto v = text_of(t, f.name, f.max, f.lines);
    if (!v) {
      why = std::string(f.name) + " 应为不超过 " + std::to_string(f.max) + " 字的文本";
      return std::nullopt;
    }
    // Missing fields are stored as "", so the reads of title, text and cat below always find a
    // string.
    out[f.name] = *v;
  }
  if (out["title"].get<std::string>().empty() || out["text"].get<std::string>().empty()) {
    why = "缺少 title 或 text";
    return std::nullopt;
  }
  const auto cat = out["cat"].get<std::string>();
  if (!cat.empty() && !category_key(cat)) {
    why = "cat 只能用小写字母、数字、- 和 _";
    return std::nullopt;
  }
  if (auto w = t.find("words"); w != t.end() && !w->is_null()) {
    // A fraction such as 3.5 is not an integer and is refused. An unsigned value past the int64
    // range turns negative in get, so the < 0 test catches it.
    if (!w->is_number_integer() || w->get<std::int64_t>() < 0 || w->get<std::int64_t>() > 1000000) {
      why = "words 应为 0 到 1000000 的整数";
      return std::nullopt;
    }
    out["words"] = w->get<std::int64_t>();
  }
  return out;
}

}  // namespace

json load_templates(const fs::path& file, std::vector<std::string>& warnings) {
  json out = json::array();
  std::error_code ec;
  if (!fs::exists(file, ec)) return out;
  // Checked before reading, so an oversized file is not loaded into memory.
  auto size = fs::file_size(file, ec);
  if (ec || size > kMaxTemplatesFileBytes) {
    warnings.push_back("话术模板 " + file.string() + " 无法读取或超过 1 MB，已使用页面自带的模板");
    return out;
  }
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (json_nesting(text) > kMaxJsonNesting) {
    warnings.push_back("话术模板 " + file.string() + " 的嵌套层次太深，已使用页面自带的模板");
    return out;
  }
  auto j = json::parse(text, nullptr, false);
  // An object without "templates" gives null here, which then fails the list check below.
  if (!j.is_discarded() && j.is_object()) j = j.value("templates", json());
  if (j.is_discarded() || !j.is_array()) {
    warnings.push_back("话术模板 " + file.string() +
                       " 应为模板列表（或 {\"templates\": [...]}），已使用页面自带的模板");
    return out;
  }
  for (std::size_t i = 0; i < j.size(); ++i) {
    // Counts accepted entries, not positions: with 3 refused among the first 103, all 100 good
    // ones are kept and the warning comes at entry 104.
    if (out.size() == kMaxTemplates) {
      warnings.push_back("话术模板超过 " + std::to_string(kMaxTemplates) + " 条，其余已忽略");
      break;
    }
    std::string why;
    if (auto e = entry_of(j[i], why)) out.push_back(std::move(*e));
    else warnings.push_back("话术模板第 " + std::to_string(i + 1) + " 条：" + why + "，已忽略");
  }
  return out;
}

}  // namespace veltra::svc

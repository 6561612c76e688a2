// The administrator's phrase templates (templates.json in the data folder) for the workbench's
// template library: read and checked field by field here; GET /api/templates serves them.
//
// Thread safety: touches only the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace veltra::svc {

inline constexpr std::uintmax_t kMaxTemplatesFileBytes = 1024 * 1024;
inline constexpr std::size_t kMaxTemplates = 100;
inline constexpr std::size_t kMaxTemplateTextChars = 20000;

// The templates of the file: a list, or an object holding it under "templates". Each entry
// keeps `cat`, `icon`, `title`, `desc`, `words` and `text`; an entry without a title or a text,
// or with a field of the wrong shape or length, is left out with a warning; past kMaxTemplates
// the rest are left out. A missing, unreadable, oversized or malformed file gives [] (the page
// then keeps its built-in list); problems are appended to `warnings` (Chinese).
nlohmann::json load_templates(const std::filesystem::path& file, std::vector<std::string>& warnings);

}  // namespace veltra::svc

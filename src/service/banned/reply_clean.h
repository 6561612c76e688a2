// Cleaning a model's live reply of banned words, before it goes to the stage.
//
// Words are found the way the pages' gate finds them (banned-words.js `bnMatch`): full-width
// forms, the ideographic space, the table of traditional characters and capitals are folded
// first, and when the reply holds anything besides ideographs a word is also looked for in the
// ideographs alone, so "最 好" and "最l好" are "最好". Overlapping hits leave the earliest and
// longest. A reply with a hole where a word was reads wrongly, so whole clauses go instead:
// every clause (up to 。！？；，、 and the like) holding a hit is dropped and the rest keep their
// order. When every clause holds one, the words alone are cut out and the punctuation tidied;
// when nothing readable is left, the text is empty (the page then delivers nothing).
//
// Pure: no I/O, safe on any thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace veltra::svc::banned {

struct Cleaned {
  std::string text;
  std::vector<std::string> hits;  // the words removed, each once, in order of appearance
};

// The words in force for `platform` (douyin, kuaishou, xhs, sph; anything else counts as
// douyin, the live view's default) in the lists of /api/banned: the general words and groups,
// then the platform's groups.
std::vector<std::string> words_for(const nlohmann::json& lists, std::string_view platform);

Cleaned clean_reply(std::string_view text, const std::vector<std::string>& words);

}  // namespace veltra::svc::banned

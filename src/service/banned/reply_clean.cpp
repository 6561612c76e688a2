// See reply_clean.h.
#include "banned/reply_clean.h"

#include <algorithm>
#include <set>

namespace veltra::svc::banned {

namespace {

using json = nlohmann::json;

// Applied per word to each of the two searches in find_hits, which count on their own.
constexpr std::size_t kMaxHitsPerWord = 2000;  // the pages' cap: a pathological text stays cheap

// Decodes UTF-8 leniently (the parser has already refused invalid text in a request).
std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length: 110 is two bytes, 1110 three, 11110 four. A stray
    // continuation byte becomes one code point of its own value, so the loop advances on bad input
    // too.
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is read as single bytes, which keeps the loop
    // below from reading past the end.
    if (i + static_cast<std::size_t>(n) > s.size()) n = 1;
    // "最" is E6 9C 80: 0xE6 & 0x0F gives 6, then 0x1C and 0x00 are shifted in six bits at a time,
    // making U+6700.
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  for (char32_t cp : s) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// The pages' table (banned-words.js): each traditional character and its simplified form.
const std::u32string& trad() {
  // Position i here pairs with position i in simp(): fold finds the index in one string and reads
  // the other at it, so any edit must keep both the same length and order.
  static const std::u32string t = decode(
      "獨萬價優質國級銷點線條購買賣錢頭發現實標準減輕鬆潤養護醫療關鍵熱費訂貨帶圖進項選車輛網頁開總計報體驗證譽誠譯製複"
      "舉辦傳統"
      "觀覽觸動畫類屬變單雙競爭贏輸賺損環綠紅藍遞億寶貴");
  return t;
}
const std::u32string& simp() {
  static const std::u32string t = decode(
      "独万价优质国级销点线条购买卖钱头发现实标准减轻松润养护医疗关键热费订货带图进项选车辆网页开总计报体验证誉诚译制复"
      "举办传统"
      "观览触动画类属变单双竞争赢输赚损环绿红蓝递亿宝贵");
  return t;
}

// Maps one code point to exactly one, so an index into folded text is also an index into the
// source. Width is folded before case: full-width "Ａ" (U+FF21) becomes "A", then "a".
char32_t fold(char32_t c) {
  if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
  else if (c == 0x3000) c = U' ';
  else if (auto at = trad().find(c); at != std::u32string::npos) c = simp()[at];
  if (c >= U'A' && c <= U'Z') c += 32;
  return c;
}

bool ideograph(char32_t c) { return c >= 0x4E00 && c <= 0x9FA5; }

// Decides whether a result still says something; punctuation, spaces and emoji alone do not count.
bool readable(char32_t c) {
  return ideograph(c) || (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

// The ASCII full stop is left out, so "No.1" or "9.9" is not split into two clauses.
constexpr std::u32string_view kClauseEnds = U"。！？!?；;，,、\n…~";
constexpr std::u32string_view kSoftEnds = U"，,、；;";

bool clause_end(char32_t c) { return kClauseEnds.find(c) != std::u32string_view::npos; }

struct Hit {
  std::size_t start, end;  // source code points, end exclusive
  std::string word;
};

// Searches each word twice, in the folded text and in its ideographs alone, then reduces both sets
// of matches to non-overlapping hits in source order. Words are folded like the text, so "TOP1"
// matches "top1".
std::vector<Hit> find_hits(const std::u32string& src, const std::vector<std::string>& words) {
  std::u32string norm(src.size(), U' ');
  std::u32string lean;
  std::vector<std::size_t> lean_at;
  for (std::size_t i = 0; i < src.size(); ++i) {
    norm[i] = fold(src[i]);
    if (ideograph(norm[i])) {
      lean.push_back(norm[i]);
      // Remembers where each ideograph stood, so that a match in `lean` can be turned back into a
      // source range.
      lean_at.push_back(i);
    }
  }
  std::vector<Hit> hits;
  for (const auto& w : words) {
    std::u32string wn = decode(w);
    for (auto& c : wn) c = fold(c);
    if (wn.empty()) continue;
    std::size_t n = 0;
    for (auto at = norm.find(wn); at != std::u32string::npos && n < kMaxHitsPerWord;
         at = norm.find(wn, at + wn.size()), ++n)
      hits.push_back({at, at + wn.size(), w});
    std::u32string wl;
    for (char32_t c : wn)
      if (ideograph(c)) wl.push_back(c);
    // When the text is all ideographs the second search would only repeat the first, and a word
    // without ideographs, such as "TOP1", has nothing to look for.
    if (lean.size() >= norm.size() || wl.empty()) continue;
    n = 0;
    // The hit spans from the first to the last matched ideograph with whatever lies between: in
    // "最l好" lean_at is {0, 2}, so the range is 0 to 3.
    for (auto at = lean.find(wl); at != std::u32string::npos && n < kMaxHitsPerWord;
         at = lean.find(wl, at + wl.size()), ++n)
      hits.push_back({lean_at[at], lean_at[at + wl.size() - 1] + 1, w});
  }
  // At the same start the longer hit sorts first, so the pass below keeps it: of "抽奖" (0 to 2) and
  // "抽奖送礼" (0 to 4) only the second stays. Duplicates from the two searches fall out the same way.
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    return a.start != b.start ? a.start < b.start : a.end - a.start > b.end - b.start;
  });
  std::vector<Hit> kept;
  for (auto& h : hits)
    if (kept.empty() || h.start >= kept.back().end) kept.push_back(std::move(h));
  return kept;
}

bool any_readable(std::u32string_view s) { return std::any_of(s.begin(), s.end(), readable); }

// Runs of punctuation become their first mark; none is left at the start.
std::u32string tidy(std::u32string_view s) {
  std::u32string out;
  for (char32_t c : s) {
    // A space counts as a mark here, though it ends no clause: "，，好！！ 的" becomes "好！的".
    const bool mark = clause_end(c) || c == U' ';
    if (mark && (out.empty() || clause_end(out.back()) || (c == U' ' && out.back() == U' '))) continue;
    out.push_back(c);
  }
  while (!out.empty() && (out.back() == U' ')) out.pop_back();
  return out;
}

}  // namespace

std::vector<std::string> words_for(const json& lists, std::string_view platform) {
  std::vector<std::string> out;
  auto add = [&out](const json& ws) {
    if (!ws.is_array()) return;
    for (const auto& w : ws)
      if (w.is_string() && !w.get_ref<const std::string&>().empty()) out.push_back(w.get<std::string>());
  };
  if (lists.contains("general")) add(lists["general"]);
  if (lists.contains("groups") && lists["groups"].is_array())
    for (const auto& g : lists["groups"])
      if (g.is_object() && g.contains("ws")) add(g["ws"]);
  std::string key(platform);
  // Same fallback as read_reply in the co-pilot, so an unknown platform is screened with a real
  // list.
  if (key != "kuaishou" && key != "xhs" && key != "sph") key = "douyin";
  if (lists.contains("platforms") && lists["platforms"].is_object() && lists["platforms"].contains(key)) {
    const auto& p = lists["platforms"][key];
    if (p.is_object() && p.contains("groups") && p["groups"].is_array())
      for (const auto& g : p["groups"])
        if (g.is_object() && g.contains("ws")) add(g["ws"]);
  }
  // The lists overlap, since `general` may repeat the words of `groups`; the first occurrence
  // stays. `seen` is captured by reference because the algorithm may copy the predicate.
  std::set<std::string> seen;
  std::erase_if(out, [&seen](const std::string& w) { return !seen.insert(w).second; });
  return out;
}

Cleaned clean_reply(std::string_view text, const std::vector<std::string>& words) {
  const std::u32string src = decode(text);
  const auto hits = find_hits(src, words);
  Cleaned out;
  // Text without a hit goes back byte for byte, without decoding or tidying.
  if (hits.empty()) {
    out.text = std::string(text);
    return out;
  }
  std::set<std::string> seen;
  for (const auto& h : hits)
    if (seen.insert(h.word).second) out.hits.push_back(h.word);

  std::vector<bool> hit(src.size(), false);
  for (const auto& h : hits)
    for (std::size_t i = h.start; i < h.end; ++i) hit[i] = true;

  // Clauses: a run of text and the marks that end it.
  std::u32string kept;
  // A clause is [b, e) with its closing marks. One of the two inner loops moves on whatever stands
  // at b, so the loop ends. "这款最好，欢迎来看。" loses its first clause and keeps "欢迎来看。".
  for (std::size_t b = 0; b < src.size();) {
    std::size_t e = b;
    while (e < src.size() && !clause_end(src[e])) ++e;
    while (e < src.size() && clause_end(src[e])) ++e;
    if (!std::any_of(hit.begin() + static_cast<std::ptrdiff_t>(b), hit.begin() + static_cast<std::ptrdiff_t>(e),
                     [](bool v) { return v; }))
      kept.append(src, b, e - b);
    b = e;
  }
  std::u32string result = tidy(kept);
  // Also reached when the clauses left over hold only marks or emoji. "最好的茶。" is a single clause
  // with a hit, so it ends as "的茶。".
  if (!any_readable(result)) {
    // Every clause held a word: only the words go.
    std::u32string cut;
    for (std::size_t i = 0; i < src.size(); ++i)
      if (!hit[i]) cut.push_back(src[i]);
    result = tidy(cut);
  }
  // Text stays empty while `hits` is filled, which lets a caller tell a blocked reply from a clean
  // one.
  if (!any_readable(result)) return out;
  // A reply that now stops on a comma ends as a sentence.
  while (!result.empty() && kSoftEnds.find(result.back()) != std::u32string_view::npos) result.pop_back();
  // "欢迎来看，全网最低。" keeps "欢迎来看，", loses the comma above and gets "。" here. A source that did not end
  // on a mark gets none.
  if (!result.empty() && !clause_end(result.back()) && src.size() && clause_end(src.back())) result.push_back(U'。');
  out.text = encode(result);
  return out;
}

}  // namespace veltra::svc::banned

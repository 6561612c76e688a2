// The chat messages for the AI writing request the pages send (POST /api/ai-prompt): the request
// checked and bounded, then one system message made only of our own texts (prompt_texts.h) and
// one user message holding each field between fences.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "result.h"

namespace veltra::svc::prompts {

// Field limits in characters; a longer field is refused, not cut.
inline constexpr std::size_t kMaxProductChars = 200;
inline constexpr std::size_t kMaxSellingChars = 2000;
inline constexpr std::size_t kMaxTopicChars = 300;
inline constexpr std::size_t kMaxTextChars = 20000;
inline constexpr std::size_t kMaxWords = 10;
inline constexpr std::size_t kMaxWordChars = 20;
inline constexpr std::size_t kMaxDanmakuChars = 500;
inline constexpr std::size_t kMaxContextItems = 10;
inline constexpr std::size_t kMaxContextChars = 500;  // each item
inline constexpr std::size_t kMaxPersonaChars = 2000;
inline constexpr std::size_t kMaxOfferChars = 200;
// The route's body limit: every field at its limit, escaped, with room to spare.
inline constexpr std::size_t kMaxBodyBytes = 256 * 1024;

struct Request {
  std::string mode;                // gen, hot, continue, rewrite, review, substitute, live_reply, breakdown
  std::string card;                // the AI view's task card (prompt_texts::kCards), or ""
  std::vector<std::string> kinds;  // card zbj: the kinds of talk its points name (开场, 留人, 促单)
  std::string platform;            // one of prompt_texts::kPlatforms' names
  std::string style;               // one of kStyles' names
  std::string length;              // one of kLengths' names
  std::string product, selling, topic, text, danmaku, persona, offer;
  std::vector<std::string> words, context;
};

// The request in `body`, its fields trimmed of control characters, or a Chinese error naming
// what is missing, too long or unknown. A `continue` draft that opens with the templates view's
// breakdown request becomes mode `breakdown` with the copy after it as its text. Empty platform, style and length take
// 通用, 激情带货, 中; a platform the pages' live assistant names by key (douyin, kuaishou, xhs) is mapped. A `card`
// must be one of the view's; for 直播间话术 a line of the points naming kinds of talk (开场/留人/促单) becomes `kinds`.
result<Request> parse(const nlohmann::json& body);

// Whether a hot topic speaks of a disaster, an accident or deaths (never a sales pitch).
bool is_disaster(std::string_view topic);

// The chat messages for `r`: [{role: system, content}, {role: user, content}].
nlohmann::json build(const Request& r);

// The words the prompt for `platform` forbids, from the built-in lists (the general groups and
// the platform's own), in the order they are listed.
std::vector<std::string> forbidden_words(std::string_view platform);

// `s` made safe for a fenced place: the fence runs broken up, CR and other control characters
// (but line breaks and tabs) dropped.
std::string fenced_text(std::string_view s);

// The co-pilot's request, checked and bounded by its route.
struct CopilotRequest {
  std::string input;                 // the comment to answer
  std::string platform;              // a live platform key (douyin, kuaishou, xhs, sph)
  std::string style;                 // a kCopilotStyles key; unknown: the first
  std::size_t max_length = 30;       // characters of the line
  std::string persona;               // the persona as lines of text, or ""
  std::vector<std::string> context;  // recent comments, oldest first
};

// The chat messages for one co-pilot line: our texts in the system message, the persona, the
// context and the comment fenced in the user message.
nlohmann::json copilot(const CopilotRequest& r);

}  // namespace veltra::svc::prompts

// libFuzzer harness over page text extraction: any bytes, read as a page with or without a
// charset, give a title and text within their caps (or the too-complex refusal), never a crash
// or a deep recursion. regress/link holds the nested markup that once overflowed the stack.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "writing/link_extract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (std::string_view charset : {"", "gbk"}) {
    const auto page = veltra::svc::link::extract_html(bytes, charset);
    if (page.title.size() > 4 * veltra::svc::link::kMaxTitleChars) std::abort();
    if (page.text.size() > 4 * veltra::svc::link::kMaxTextChars) std::abort();
    if (page.too_complex && !page.text.empty()) std::abort();
  }
  return 0;
}

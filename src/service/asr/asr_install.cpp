// Installing a speech model: find the four files in a folder or an archive, check them, copy
// them into a staging folder with their hashes, write the manifest, then swap the staging folder
// in, so that a failed install never leaves half a model behind.
// Sections: finding files, checks, copying, the sub-command.
#include "asr_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "core/settings.h"

namespace veltra::svc {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxFile = 2ull << 30;  // no model file comes near 2 GiB
constexpr int kMaxDepth = 4;

// The slot a file fills, by its name: tokens.txt, or an .onnx named for its part.
std::string slot_of(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (name == "tokens.txt") return "tokens";
  if (!name.ends_with(".onnx")) return "";
  for (const char* part : {"encoder", "decoder", "joiner"})
    if (name.find(part) != std::string::npos) return part;
  return "";
}

bool is_int8(const fs::path& p) { return p.filename().string().find("int8") != std::string::npos; }

// ---- finding files

// Extracts the files that could fill a slot from an archive into `into` (each in a folder of its
// own, under its own base name only, so no entry can write anywhere else).
result<void> extract(const fs::path& archive_path, const fs::path& into) {
  archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  struct Closer {
    archive* a;
    ~Closer() { archive_read_free(a); }
  } closer{a};
  if (archive_read_open_filename(a, archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    return error{"无法打开模型压缩包 " + archive_path.string() + "：" + archive_error_string(a)};
  archive_entry* e = nullptr;
  int n = 0;
  for (;;) {
    int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return error{std::string("模型压缩包已损坏：") + archive_error_string(a)};
    if (archive_entry_filetype(e) != AE_IFREG) continue;
    const char* name = archive_entry_pathname(e);
    std::string base = name ? fs::path(name).filename().string() : "";
    if (base.empty() || slot_of(base).empty()) continue;
    if (archive_entry_size_is_set(e) && static_cast<std::uintmax_t>(archive_entry_size(e)) > kMaxFile)
      return error{"模型压缩包里的文件过大：" + base};
    fs::path dir = into / std::to_string(n++);
    fs::create_directories(dir);
    std::ofstream out(dir / base, std::ios::binary);
    std::uintmax_t total = 0;
    const void* buf;
    size_t size;
    la_int64_t offset;
    for (;;) {
      int d = archive_read_data_block(a, &buf, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d < ARCHIVE_WARN) return error{std::string("模型压缩包已损坏：") + archive_error_string(a)};
      total += size;
      if (total > kMaxFile) return error{"模型压缩包里的文件过大：" + base};
      out.write(static_cast<const char*>(buf), static_cast<std::streamsize>(size));
    }
    if (!out) return error{"解压失败（磁盘已满？）：" + base};
  }
  return {};
}

// Every regular file under `root` (a few levels deep) that could fill a slot.
std::map<std::string, std::vector<fs::path>> candidates(const fs::path& root) {
  std::map<std::string, std::vector<fs::path>> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it.depth() > kMaxDepth) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    auto s = slot_of(it->path().filename().string());
    if (!s.empty()) out[s].push_back(it->path());
  }
  return out;
}

// One file per slot: the engine takes the int8 encoder and joiner and the full decoder when
// both are there. Two equally good files (two models in one folder) are an error.
result<std::map<std::string, fs::path>> choose(const std::map<std::string, std::vector<fs::path>>& found) {
  std::map<std::string, fs::path> chosen;
  for (const char* s : {"encoder", "decoder", "joiner", "tokens"}) {
    auto it = found.find(s);
    if (it == found.end() || it->second.empty())
      return error{std::string("没有找到模型的 ") +
                   (std::string(s) == "tokens" ? "tokens.txt" : std::string(s) + "*.onnx") +
                   "：需要流式 transducer 模型的 encoder、decoder、joiner 和 tokens.txt"};
    std::vector<fs::path> pick = it->second;
    if (pick.size() > 1 && std::string(s) != "tokens") {
      const bool want_int8 = std::string(s) != "decoder";
      std::vector<fs::path> better;
      for (const auto& p : pick)
        if (is_int8(p) == want_int8) better.push_back(p);
      if (!better.empty()) pick = better;
    }
    if (pick.size() > 1) {
      std::string names;
      for (const auto& p : pick) names += "\n  " + p.filename().string();
      return error{std::string("找到多个 ") + s + " 文件，不知道用哪一个（请只留一个模型）：" + names};
    }
    chosen[s] = pick.front();
  }
  return chosen;
}

// ---- checks

result<void> check_onnx(const fs::path& p) {
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  if (ec || size < 16) return error{p.filename().string() + " 是空文件或太小，不是模型"};
  if (size > kMaxFile) return error{p.filename().string() + " 过大"};
  // An ONNX model is a protobuf message whose first field is its IR version (tag 0x08).
  std::ifstream in(p, std::ios::binary);
  char first = 0;
  in.read(&first, 1);
  if (first != 0x08) return error{p.filename().string() + " 不是 ONNX 模型文件"};
  return {};
}

// tokens.txt: "<symbol> <id>" lines with the transducer's blank, and Chinese characters among
// the symbols (an English-only model cannot follow a Chinese script).
result<void> check_tokens(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string line;
  bool blank = false, chinese = false;
  int lines = 0;
  while (std::getline(in, line) && lines < 200000) {
    ++lines;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto sp = line.rfind(' ');
    if (line.empty()) continue;
    if (sp == std::string::npos || sp + 1 >= line.size() ||
        line.find_first_not_of("0123456789", sp + 1) != std::string::npos)
      return error{"tokens.txt 第 " + std::to_string(lines) + " 行格式不对（应为「字符 编号」）"};
    std::string sym = line.substr(0, sp);
    if (sym == "<blk>" || sym == "<blank>") blank = true;
    // UTF-8 of U+4E00..U+9FFF begins with 0xE4..0xE9.
    if (sym.size() == 3 && static_cast<unsigned char>(sym[0]) >= 0xE4 && static_cast<unsigned char>(sym[0]) <= 0xE9)
      chinese = true;
  }
  if (!lines) return error{"tokens.txt 是空的"};
  if (!blank) return error{"tokens.txt 里没有 <blk>：不是 transducer 模型的词表"};
  if (!chinese) return error{"tokens.txt 里没有汉字：需要中文（或中英双语）模型"};
  return {};
}

// ---- copying

std::string hex(const unsigned char* d, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

struct Copied {
  std::uintmax_t size = 0;
  std::string sha256;
};

result<Copied> copy_hashing(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  if (!in) return error{"无法读取 " + from.string()};
  if (!out) return error{"无法写入 " + to.string()};
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  std::vector<char> buf(1 << 20);
  Copied c;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto got = in.gcount();
    if (got <= 0) break;
    crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(buf.data()),
                              static_cast<unsigned long long>(got));
    out.write(buf.data(), got);
    c.size += static_cast<std::uintmax_t>(got);
  }
  out.close();
  if (!out) return error{"写入失败（磁盘已满？）：" + to.string()};
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, d);
  c.sha256 = hex(d, sizeof d);
  return c;
}

// Replaces `dest` by `staged` (the old copy moves aside first and goes once the new is in).
result<void> swap_in(const fs::path& staged, const fs::path& dest) {
  std::error_code ec;
  fs::path old = dest;
  old += ".old";
  fs::remove_all(old, ec);
  if (fs::exists(dest)) {
    fs::rename(dest, old, ec);
    if (ec) return error{"无法替换 " + dest.string() + "：" + ec.message()};
  }
  fs::rename(staged, dest, ec);
  if (ec) {
    std::error_code back;
    fs::rename(old, dest, back);
    return error{"无法写入 " + dest.string() + "：" + ec.message()};
  }
  fs::remove_all(old, ec);
  return {};
}

std::string now_iso() {
  auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return b;
}

// A private working folder inside the target, removed on every way out.
struct WorkDir {
  fs::path path;
  explicit WorkDir(const fs::path& parent) {
    std::random_device rd;
    path = parent / (".install-" + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~WorkDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The name each slot is served under and the engine's file system expects.
const std::map<std::string, std::string>& served_names() {
  static const std::map<std::string, std::string> m = {
      {"tokens", "tokens.txt"}, {"decoder", "decoder.onnx"}, {"joiner", "joiner.onnx"}, {"encoder", "encoder.onnx"}};
  return m;
}

result<std::string> install_runtime(const fs::path& from, const fs::path& asr_dir, const fs::path& work) {
  if (!fs::is_regular_file(from / "sherpa-onnx-wasm-main-asr.js"))
    return error{"没有找到语音引擎（" + from.string() + "）：先运行 make build"};
  fs::path staged = work / "asr-runtime";
  fs::create_directories(staged);
  for (const auto& e : fs::directory_iterator(from)) {
    if (!e.is_regular_file()) continue;
    std::error_code ec;
    fs::copy_file(e.path(), staged / e.path().filename(), ec);
    if (ec) return error{"无法复制语音引擎 " + e.path().filename().string() + "：" + ec.message()};
  }
  if (auto r = swap_in(staged, asr_dir / "asr-runtime"); !r) return error{r.message()};
  return std::string("语音引擎: " + (asr_dir / "asr-runtime").string());
}

}  // namespace

result<std::string> install_asr_model(const AsrInstall& job) {
  if (sodium_init() < 0) return error{"无法初始化哈希库"};
  std::error_code ec;
  if (!fs::exists(job.source, ec)) return error{"找不到 " + job.source.string()};
  fs::create_directories(job.asr_dir, ec);
  if (ec) return error{"无法创建 " + job.asr_dir.string() + "：" + ec.message()};
  WorkDir work(job.asr_dir);

  fs::path root = job.source;
  if (!fs::is_directory(job.source)) {
    root = work.path / "unpacked";
    if (auto r = extract(job.source, root); !r) return error{r.message()};
  }
  auto chosen = choose(candidates(root));
  if (!chosen) return error{chosen.message()};
  for (const char* s : {"encoder", "decoder", "joiner"})
    if (auto r = check_onnx(chosen->at(s)); !r) return error{r.message()};
  if (auto r = check_tokens(chosen->at("tokens")); !r) return error{r.message()};

  fs::path staged = work.path / "asr-models";
  fs::create_directories(staged);
  nlohmann::json files = nlohmann::json::array();
  std::string lines;
  for (const auto& [slot, name] : served_names()) {
    const auto& from = chosen->at(slot);
    auto c = copy_hashing(from, staged / name);
    if (!c) return error{c.message()};
    files.push_back({{"name", name}, {"size", c->size}, {"sha256", c->sha256}, {"from", from.filename().string()}});
    lines += "  " + name + " ← " + from.filename().string() + "（" + std::to_string(c->size) + " 字节）\n";
  }
  nlohmann::json manifest = {
      {"format", 1}, {"installed", now_iso()}, {"source", job.source.filename().string()}, {"files", files}};
  {
    std::ofstream out(staged / "manifest.json");
    out << manifest.dump(2) << "\n";
    if (!out) return error{"无法写入模型清单"};
  }

  std::string runtime_line;
  if (job.runtime_from) {
    auto r = install_runtime(*job.runtime_from, job.asr_dir, work.path);
    if (!r) return error{r.message()};
    runtime_line = *r + "\n";
  } else if (!fs::is_regular_file(job.asr_dir / "asr-runtime" / "sherpa-onnx-wasm-main-asr.js")) {
    return error{"没有找到语音引擎：请用 --runtime 指定 make build 生成的 asr-runtime 文件夹"};
  }
  if (auto r = swap_in(staged, job.asr_dir / "asr-models"); !r) return error{r.message()};
  return "已安装离线语音模型: " + (job.asr_dir / "asr-models").string() + "\n" + lines + runtime_line +
         "刷新提词页即可使用（浏览器会按清单重新下载变了的模型文件）";
}

int run_install_asr_model(int argc, const char* const* argv, const fs::path& default_web,
                          const std::optional<fs::path>& default_runtime) {
  const char* usage =
      "用法: veltra-service install-asr-model 模型压缩包或文件夹 [--asr-dir DIR] [--data-dir DIR] [--runtime DIR]";
  std::optional<fs::path> source, runtime = default_runtime;
  std::vector<const char*> rest = {"veltra-service"};
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runtime") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s\n", usage);
        return 2;
      }
      runtime = fs::path(argv[++i]);
    } else if (a.starts_with("--runtime=")) {
      runtime = fs::path(a.substr(10));
    } else if (a == "--asr-dir" || a == "--data-dir") {
      rest.push_back(argv[i]);
      if (i + 1 < argc) rest.push_back(argv[++i]);
    } else if (a.starts_with("--")) {
      rest.push_back(argv[i]);
    } else if (!source) {
      source = fs::path(a);
    } else {
      std::fprintf(stderr, "%s\n", usage);
      return 2;
    }
  }
  if (!source) {
    std::fprintf(stderr, "%s\n", usage);
    return 2;
  }
  auto opts = parse_options(static_cast<int>(rest.size()), rest.data(), default_web);
  if (!opts) {
    std::fprintf(stderr, "%s\n%s\n", opts.message().c_str(), usage);
    return 2;
  }
  // The engine that make build wrote, when this binary knows where; an install that already
  // holds one keeps it.
  if (runtime && !fs::exists(*runtime)) runtime.reset();
  auto r = install_asr_model({*source, opts->asr_dir, runtime});
  if (!r) {
    std::fprintf(stderr, "安装失败：%s\n", r.message().c_str());
    return 1;
  }
  std::cout << *r << std::endl;
  return 0;
}

}  // namespace veltra::svc

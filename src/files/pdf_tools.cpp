/*
 * Answers three requests about a single PDF: open it with what the page needs, report its size and
 * time, or return a slice of its bytes as base64. Opening settles on a path (the given one, the
 * last one or the newest listed), makes it the current PDF and bundles its facts, the PDF list and
 * its annotations. Chunk reads keep no position between calls: each opens the file anew, and the
 * caller moves the offset. A stat of a missing file is an ordinary answer, not an error envelope.
 */
#include "files/pdf_tools.hpp"

#include "annotations/record.hpp"
#include "annotations/store.hpp"
#include "core/ids.hpp"
#include "core/paths.hpp"
#include "core/tool_result.hpp"
#include "files/pdf_entry.hpp"
#include "files/pdf_list.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>

namespace files {
namespace {

using state::Json;

constexpr std::uint64_t kDefaultChunk = 786432;
constexpr std::uint64_t kMaxChunk = 1048576;

Json page_value(const Json& args) {
  auto page = annotations::positive_int(state::json_get(args, "page"));
  return page ? Json(*page) : Json(nullptr);
}

// Unsigned is tested first, because a value above the signed 64-bit range would not survive the
// signed read. Fractions, text and negatives give nothing, so the caller falls back to its
// default.
std::optional<std::uint64_t> non_negative_int(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

// Closes the descriptor on every way out.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Has the same keys as the payload of an opened PDF, so the page can read both alike.
Json no_pdf_payload(state::AppState& st, Json page) {
  return Json{{"path", nullptr},   {"name", nullptr},     {"size", 0},
              {"mtime", 0},        {"page", std::move(page)}, {"pdfs", collect_pdfs(st)},
              {"annotations", Json::array()}, {"editorPrefs", st.get_editor_prefs()}};
}

// Without a path: the last PDF when it still is a file, else the newest listed one.
std::optional<fs::path> choose_without_path(state::AppState& st) {
  std::optional<std::string> last;
  {
    // The lock has to end with this block: collect_pdfs below takes the same std::mutex, which one
    // thread must not lock twice.
    std::lock_guard<std::mutex> guard(st.store_lock);
    last = state::json_string(st.load_state(), "last_pdf");
  }
  if (last && state::is_file(*last)) return state::canonical_path(*last);
  Json pdfs = collect_pdfs(st);
  // The list is sorted newest first, so entry 0 is the newest.
  if (!pdfs.empty() && pdfs[0].contains("path") && pdfs[0]["path"].is_string()) {
    return state::canonical_path(pdfs[0]["path"].get<std::string>());
  }
  return std::nullopt;
}

}  // namespace

Json handle_open_pdf(state::AppState& st, const Json& args) {
  Json page = page_value(args);
  std::optional<fs::path> pdf;
  if (auto given = state::normalize_raw_path(args, "path")) {
    std::string shown = state::path_text(*given);
    if (!state::is_file(*given)) {
      return state::mcp_err("PDF file not found: " + shown, Json{{"pdfs", collect_pdfs(st)}});
    }
    if (state::ext_lower(*given) != ".pdf") return state::mcp_err("Not a PDF file: " + shown);
    st.record_pdf(*given);
    st.current_pdf.set(state::path_key(*given));
    pdf = state::canonical_path(*given);
  } else {
    pdf = choose_without_path(st);
  }

  if (!pdf) return state::mcp_ok("Opened Tavrin. No PDF selected yet.", no_pdf_payload(st, std::move(page)));

  // The PDF's own folder is walked as the first root, so its neighbours can be listed even when no
  // stored root covers them.
  Json pdfs = collect_pdfs(st, pdf->parent_path());
  auto facts = regular_file_facts(*pdf);
  // The file can vanish between the earlier check and this stat.
  if (!facts) return state::mcp_err("Failed reading PDF metadata: " + state::path_text(*pdf));
  std::string key = state::path_key(*pdf);
  // Replaces the key set above with that of the canonical path; for a PDF from choose_without_path
  // it is the first time the key is set.
  st.current_pdf.set(key);
  std::string name = file_name_or(*pdf, "document.pdf");
  Json payload{{"path", key},
               {"name", name},
               {"size", facts->size},
               {"mtime", facts->mtime},
               {"page", std::move(page)},
               {"pdfs", std::move(pdfs)},
               {"annotations", annotations::list_annotations_vec(st, *pdf)},
               {"editorPrefs", st.get_editor_prefs()}};
  return state::mcp_ok("Opened " + name + " (" + std::to_string(facts->size) + " bytes) in Tavrin.",
                       std::move(payload));
}

Json handle_stat_pdf(const Json& args) {
  auto path = state::normalize_raw_path(args, "path");
  std::optional<FileFacts> facts = path ? regular_file_facts(*path) : std::nullopt;
  if (!facts) return state::mcp_ok("File does not exist.", Json{{"exists", false}, {"size", 0}, {"mtime", 0}});
  std::string name = file_name_or(*path, "");
  return state::mcp_ok(name + ": " + std::to_string(facts->size) + " bytes",
                       Json{{"exists", true},
                            {"path", state::path_key(*path)},
                            {"name", name},
                            {"size", facts->size},
                            {"mtime", facts->mtime}});
}

Json handle_read_pdf_chunk(state::AppState& st, const Json& args) {
  auto path = state::normalize_raw_path(args, "path");
  if (!path || !state::is_file(*path)) return state::mcp_err("PDF not found.");
  std::uint64_t offset = non_negative_int(state::json_get(args, "offset")).value_or(0);
  std::uint64_t length = kDefaultChunk;
  if (auto asked = non_negative_int(state::json_get(args, "length"))) {
    // A request for 0 bytes becomes 1 and one for 5000000 becomes 1048576, so the buffer is never
    // empty and its size stays bounded.
    length = std::min<std::uint64_t>(std::max<std::uint64_t>(*asked, 1), kMaxChunk);
  }
  auto facts = regular_file_facts(*path);
  if (!facts) return state::mcp_err("Failed stat PDF.");

  FileDescriptor file{::open(path->c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return state::mcp_err("Failed opening PDF.");
  // The range check comes before the cast, since a larger offset does not fit off_t. Seeking past
  // the end of a regular file succeeds, and the read then returns 0 bytes.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
      ::lseek(file.fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return state::mcp_err("Seek failed.");
  }
  std::string buffer(length, '\0');
  ssize_t got;
  // A signal can interrupt the read before any byte arrives; it is then simply repeated.
  do {
    got = ::read(file.fd, buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);

  st.record_pdf(*path);
  std::uint64_t read_count = buffer.size();
  // The first test also keeps the unsigned subtraction from wrapping. In a file of 1000000 bytes,
  // 213568 remain at offset 786432: reading them all gives done, while a shorter read leaves it
  // false and the caller goes on at offset plus bytesRead.
  bool done = offset >= facts->size || facts->size - offset <= read_count;
  std::string name = file_name_or(*path, "document.pdf");
  Json chunk{{"path", state::path_key(*path)}, {"name", name},
             {"offset", offset},               {"bytesRead", read_count},
             {"totalSize", facts->size},       {"mtime", facts->mtime},
             {"data", state::base64_encode(buffer)}, {"done", done}};
  return state::mcp_ok("Read " + std::to_string(read_count) + " bytes from " + name + ".", std::move(chunk));
}

}  // namespace files

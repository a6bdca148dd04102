/*
 * Keeps whole-file edit proposals as JSON records under each PDF's path key and serves the calls
 * that submit, list and review them. A record starts as pending; an accepting review writes its
 * text into the project before marking it accepted, a rejecting one only marks it. The store is
 * read and saved under store_lock, which is released before project files are written, a compile
 * runs or an answer is built, since list_proposals takes that lock itself.
 */
#include "latex/proposals.hpp"

#include "core/clock.hpp"
#include "core/documents.hpp"
#include "core/ids.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"
#include "latex/compile.hpp"
#include "latex/line_diff.hpp"
#include "latex/pdf_store.hpp"
#include "latex/project.hpp"
#include "latex/others_writes.hpp"
#include "latex/tool_args.hpp"
#include "latex/write_lock.hpp"

#include <cmath>
#include <mutex>

namespace latex {

using state::Json;

namespace {

fs::path store_file(const state::AppState& st) { return st.data_dir / "proposals.json"; }

Json without_content(Json record) {
  // The store may hold entries of another type, and erasing by key throws on JSON that is not an
  // object.
  if (record.is_object()) record.erase("proposedContent");
  return record;
}

Json listing_answer(state::AppState& st, const fs::path& pdf, Json extra) {
  Json list = list_proposals(st, pdf, false);
  // Counted before the next line moves the list away.
  extra["pendingCount"] = count_pending(list);
  extra["proposals"] = std::move(list);
  return extra;
}

}  // namespace

Json list_proposals(state::AppState& st, const fs::path& pdf, bool include_content) {
  Json list;
  {
    std::lock_guard lock(st.store_lock);
    list = records_of(state::load_json_dict(store_file(st)), state::path_key(pdf));
  }
  list = newest_first(std::move(list));
  if (!include_content)
    for (auto& r : list) r = without_content(std::move(r));
  return list;
}

size_t count_pending(const Json& proposals) {
  size_t n = 0;
  for (const auto& r : proposals) {
    const Json* s = state::json_get(r, "status");
    if (s && s->is_string() && s->get<std::string>() == "pending") ++n;
  }
  return n;
}

Json handle_submit_edit_proposal(state::AppState& st, const Json& args) {
  auto pdf = project_pdf_arg(args);
  if (!pdf) return state::mcp_err(kInvalidPdfPath);
  auto file = resolve_project_file(*pdf, text_arg(args, "relPath"), false);
  if (!file) return state::mcp_err(file.error());

  std::string base = text_arg(args, "baseContent");
  // Without a base text the file's current bytes serve as the base. If they cannot be read, the
  // base stays empty and the proposal is compared with an empty text.
  if (base.empty()) {
    auto now = existing_file_bytes(file->abs);
    if (now && *now) base = **now;
  }
  std::string proposed = text_arg(args, "proposedContent");
  std::string author = state::trim_unicode(text_arg(args, "author"));
  if (author.empty()) author = "Collaborator";

  LineDiff diff = line_diff(base, proposed);
  double now = state::now_ts_f64();
  // With now at 1234.7 the id begins prop_1234_, and a clock at or below zero gives prop_0_. The
  // hex part tells apart proposals that share the same whole number.
  std::string id = "prop_" + std::to_string(now > 0 ? static_cast<long long>(std::floor(now)) : 0) + "_" +
                   state::uuid_hex_prefix(6);
  Json record = {{"id", id},
                 {"relPath", file->rel},
                 {"baseHash", state::sha16_hex(base)},
                 {"proposedHash", state::sha16_hex(proposed)},
                 {"proposedContent", proposed},
                 {"diffText", diff.text},
                 {"addedLines", diff.added},
                 {"removedLines", diff.removed},
                 {"note", state::trim_unicode(text_arg(args, "note"))},
                 {"author", author},
                 {"status", "pending"},
                 {"createdAt", now}};
  {
    std::lock_guard lock(st.store_lock);
    Json doc = state::load_json_dict(store_file(st));
    std::string key = state::path_key(*pdf);
    Json list = records_of(doc, key);
    // New records go to the end, so erasing from the front drops the longest-stored ones first,
    // whatever their status.
    list.push_back(record);
    while (list.size() > kMaxProposalsPerPdf) list.erase(list.begin());
    doc[key] = std::move(list);
    (void)state::save_json_atomic(store_file(st), doc);
  }
  Json answer = listing_answer(st, *pdf, Json{{"proposal", without_content(record)}});
  return state::mcp_ok("Submitted proposal " + id + ".", std::move(answer));
}

Json handle_list_edit_proposals(state::AppState& st, const Json& args) {
  auto pdf = pdf_arg(args);
  if (!pdf) return state::mcp_err(kInvalidPdfPath);
  Json answer = listing_answer(st, *pdf, Json::object());
  std::string message = std::to_string(answer["proposals"].size()) + " proposal(s) (" +
                        std::to_string(answer["pendingCount"].get<size_t>()) + " pending).";
  return state::mcp_ok(message, std::move(answer));
}

Json handle_review_edit_proposal(state::AppState& st, const Json& args) {
  auto pdf = project_pdf_arg(args);
  if (!pdf) return state::mcp_err(kInvalidPdfPath);
  std::string id = text_arg(args, "proposalId");
  std::string action = state::ascii_lower(state::trim_unicode(text_arg(args, "action")));
  if (action != "accept" && action != "reject") return state::mcp_err("Invalid action; must be accept or reject.");

  std::string key = state::path_key(*pdf);
  Json record;
  {
    std::lock_guard lock(st.store_lock);
    // The record is copied out, so the lock need not be held during the write and the compile.
    record = find_by_id(records_of(state::load_json_dict(store_file(st)), key), id);
  }
  if (record.is_null()) return state::mcp_err("Proposal not found: " + id);
  std::string rel = state::json_string_or(record, "relPath");

  Json compile = nullptr;
  std::string status = "rejected";
  if (action == "accept") {
    // The path is checked again because the project may have changed since the submission; a file
    // deleted in the meantime is not refused.
    auto target = resolve_project_file(*pdf, rel, true);
    if (!target) return state::mcp_err(target.error());
    {
      // Held for the replacement only and released before the compile. If the replacement fails,
      // the early return leaves the stored status alone, so the proposal can be reviewed again.
      ProjectWriteLock writing;
      if (auto err = replace_project_text(st, *pdf, *target, state::json_string_or(record, "proposedContent"),
                                          "before_proposal", "host"))
        return state::mcp_err(*err);
    }
    // The compile outcome goes into the answer but does not affect the status. When skipped,
    // compileResult is null.
    if (unless_false(args, "recompile"))
      compile = compile_project_latex(*pdf, text_arg(args, "engine", "auto"), std::nullopt).to_json();
    status = "accepted";
  }

  {
    std::lock_guard lock(st.store_lock);
    // Loaded afresh, because other calls may have changed the store while the lock was free, and
    // saving an earlier reading would undo their changes.
    Json doc = state::load_json_dict(store_file(st));
    Json list = records_of(doc, key);
    double now = state::now_ts_f64();
    for (auto& r : list) {
      const Json* rid = state::json_get(r, "id");
      if (r.is_object() && rid && rid->is_string() && rid->get<std::string>() == id) {
        r["status"] = status;
        r["reviewedAt"] = now;
      }
    }
    doc[key] = std::move(list);
    (void)state::save_json_atomic(store_file(st), doc);
  }
  Json answer = listing_answer(
      st, *pdf, Json{{"action", action}, {"proposalId", id}, {"relPath", rel}, {"compileResult", std::move(compile)}});
  return state::mcp_ok("Proposal " + id + " " + action + "ed.", std::move(answer));
}

}  // namespace latex

// The one place that names every tool the page can call, with the module that serves it.
// A null handler marks a subsystem that is not built yet: the name answers as unknown.
#include "ai/agy_models.hpp"
#include "ai/quota_tool.hpp"
#include "ai/settings.hpp"
#include "ai/settings_view.hpp"
#include "ai/usage_stats.hpp"
#include "app/dispatcher.hpp"
#include "app/inside_tools.hpp"
#include "app/style_tools.hpp"
#include "ai/chat_jobs.hpp"
#include "ai/chat_send.hpp"
#include "ai/chat_tools.hpp"
#include "ai/reply_notes.hpp"
#include "annotations/tools.hpp"
#include "collab/config.hpp"
#include "collab/share_status.hpp"
#include "files/pdf_list.hpp"
#include "files/pdf_tools.hpp"
#include "files/pickers.hpp"
#include "files/project_assets.hpp"
#include "files/project_clone.hpp"
#include "files/sync_manifest.hpp"
#include "files/update_check.hpp"
#include "files/workspace_tools.hpp"
#include "latex/compile.hpp"
#include "latex/file_listing.hpp"
#include "latex/proposals.hpp"
#include "latex/share_modes.hpp"
#include "latex/snapshots.hpp"
#include "latex/synctex.hpp"
#include "latex/text_files.hpp"
#include "styles/assist_job.hpp"
#include "styles/export_dialog.hpp"
#include "styles/library_tools.hpp"

namespace app {
namespace {

// Binds each tool name to the function that answers it, as constant data that the rest of the
// program reads through tool_table(). A row holds the name, the number of its group and a handler
// wrapped in a type that fixes which parameters the function takes, so one array can mix functions
// of different shapes. A function that does not fit its wrapper fails to compile here instead of
// being called wrongly later. This null has the shape of handlers such as tool_write_tex_file,
// which take an AppState& and the arguments.
constexpr StateArgsHandler kStateArgsTodo = nullptr;
// The null is typed because a bare nullptr in a row would not say which handler shape is meant.
// With the type given, filling the row in later changes only the value, from kStateTodo to
// StateHandler{&function}, while the name and the group number stay. A null has to be tested
// before the call, since calling through a null function pointer is undefined behaviour.
constexpr StateHandler kStateTodo = nullptr;
// This shape takes the SharedState by value, where StateArgsHandler takes a plain AppState&. The
// handler therefore owns a handle it can pass on, as tool_start_style_ai_assist does when it moves
// its own into the style job. InsideHandler functions such as tool_import_writing_style_dialog get
// the same handle by const reference instead, which suits work that is finished before the call
// returns.
constexpr SharedStateHandler kSharedTodo = nullptr;

// Names are alphabetical within a group, but the order starts again at each group:
// check_app_update (2) follows save_editor_prefs (1). A binary search over the whole array would
// therefore miss names. Each name stands in one row, while a function may serve several:
// run_standalone_ai and send_ai_chat share one, and starting, stopping or querying the relay all
// reach handle_collab_relay_status. The write_tex_file row must keep the wrapper from this layer:
// binding latex::handle_write_tex_file directly would also compile and save, but edits to a
// project's copy of a style would no longer reach the library.
const ToolRow kTools[] = {
    // 1: application core
    {"save_editor_prefs", 1, InsideHandler{&tool_save_editor_prefs}},
    // 2: desktop shell
    {"check_app_update", 2, ArgsHandler{&files::handle_check_app_update}},
    // 3: PDF documents, workspace and annotations
    {"clear_annotations", 3, StateArgsHandler{&annotations::handle_clear_annotations}},
    {"close_local_folder", 3, StateHandler{&files::handle_close_local_folder}},
    {"delete_annotation", 3, StateArgsHandler{&annotations::handle_delete_annotation}},
    {"get_workspace_state", 3, StateArgsHandler{&files::handle_get_workspace_state}},
    {"list_annotations", 3, StateArgsHandler{&annotations::handle_list_annotations}},
    {"list_pdfs", 3, StateArgsHandler{&files::handle_list_pdfs}},
    {"mark_annotations_sent", 3, StateArgsHandler{&annotations::handle_mark_annotations_sent}},
    {"open_local_folder", 3, StateArgsHandler{&files::handle_open_local_folder}},
    {"open_local_tex_path", 3, StateArgsHandler{&files::handle_open_local_tex_path}},
    {"open_pdf", 3, StateArgsHandler{&files::handle_open_pdf}},
    {"pick_local_file", 3, StateArgsHandler{&files::handle_pick_local_file}},
    {"pick_local_folder", 3, StateHandler{&files::handle_pick_local_folder}},
    {"read_pdf_chunk", 3, StateArgsHandler{&files::handle_read_pdf_chunk}},
    {"refresh_workspace_folder", 3, StateArgsHandler{&files::handle_refresh_workspace_folder}},
    {"save_annotation", 3, StateArgsHandler{&annotations::handle_save_annotation}},
    {"stat_pdf", 3, ArgsHandler{&files::handle_stat_pdf}},
    // 4: LaTeX projects
    {"compile_latex", 4, StateArgsHandler{&latex::handle_compile_latex}},
    {"get_share_permissions", 4, StateArgsHandler{&latex::handle_get_share_permissions}},
    {"list_edit_proposals", 4, StateArgsHandler{&latex::handle_list_edit_proposals}},
    {"list_tex_files", 4, StateArgsHandler{&latex::handle_list_tex_files}},
    {"list_tex_snapshots", 4, StateArgsHandler{&latex::handle_list_tex_snapshots}},
    {"read_tex_file", 4, StateArgsHandler{&latex::handle_read_tex_file}},
    {"restore_tex_snapshot", 4, StateArgsHandler{&latex::handle_restore_tex_snapshot}},
    {"review_edit_proposal", 4, StateArgsHandler{&latex::handle_review_edit_proposal}},
    {"set_share_permissions", 4, StateArgsHandler{&latex::handle_set_share_permissions}},
    {"submit_edit_proposal", 4, StateArgsHandler{&latex::handle_submit_edit_proposal}},
    {"synctex_forward", 4, StateArgsHandler{&latex::handle_synctex_forward}},
    {"synctex_inverse", 4, StateArgsHandler{&latex::handle_synctex_inverse}},
    {"test_compile_proposal", 4, StateArgsHandler{&latex::handle_test_compile_proposal}},
    {"write_tex_file", 4, StateArgsHandler{&tool_write_tex_file}},  // latex, then the styles mirror
    // 5: AI settings, provider calls and usage
    {"ensure_cli_logged_in", 5, StateArgsHandler{&ai::handle_ensure_cli_logged_in}},
    {"get_ai_quota", 5, StateArgsHandler{&ai::handle_get_ai_quota}},
    {"get_ai_settings", 5, StateHandler{&ai::handle_get_ai_settings}},
    {"get_ai_usage_stats", 5, StateHandler{&ai::handle_get_ai_usage_stats}},
    {"launch_external_cli_login", 5, StateArgsHandler{&ai::handle_launch_external_cli_login}},
    {"reset_ai_usage_stats", 5, StateHandler{&ai::handle_reset_ai_usage_stats}},
    {"save_ai_settings", 5, StateArgsHandler{&ai::handle_save_ai_settings}},
    // 6: AI conversations
    {"add_ai_reply_note", 6, StateArgsHandler{&ai::handle_add_ai_reply_note}},
    {"clear_ai_chat", 6, StateArgsHandler{&ai::handle_clear_ai_chat}},
    {"create_ai_chat_thread", 6, StateArgsHandler{&ai::handle_create_ai_chat_thread}},
    {"delete_ai_chat_thread", 6, StateArgsHandler{&ai::handle_delete_ai_chat_thread}},
    {"delete_ai_reply_note", 6, StateArgsHandler{&ai::handle_delete_ai_reply_note}},
    {"get_ai_chat_history", 6, StateArgsHandler{&ai::handle_get_ai_chat_history}},
    {"list_ai_chat_threads", 6, StateArgsHandler{&ai::handle_list_ai_chat_threads}},
    {"mark_ai_reply_notes_sent", 6, StateArgsHandler{&ai::handle_mark_ai_reply_notes_sent}},
    {"rename_ai_chat_thread", 6, StateArgsHandler{&ai::handle_rename_ai_chat_thread}},
    {"truncate_ai_thread_from", 6, StateArgsHandler{&ai::handle_truncate_ai_thread_from}},
    // 7: AI jobs and prompts
    {"cancel_standalone_ai", 7, StateArgsHandler{&ai::handle_cancel_standalone_ai}},
    {"get_standalone_ai_job", 7, StateArgsHandler{&ai::handle_get_standalone_ai_job}},
    {"run_standalone_ai", 7, SharedStateHandler{&ai::handle_send_ai_chat}},
    {"send_ai_chat", 7, SharedStateHandler{&ai::handle_send_ai_chat}},
    // 8: external agent command lines
    {"launch_agy_login", 8, StateHandler{&ai::handle_launch_agy_login}},
    {"list_agy_models", 8, StateArgsHandler{&ai::handle_list_agy_models}},
    // 9: writing styles
    {"cancel_style_ai_assist", 9, InsideHandler{&tool_cancel_style_ai_assist}},
    {"delete_writing_style", 9, StateArgsHandler{&styles::handle_delete_writing_style}},
    {"export_writing_style_dialog", 9, StateArgsHandler{&styles::handle_export_writing_style_dialog}},
    {"get_style_ai_assist_job", 9, StateHandler{&styles::handle_get_style_ai_assist_job}},
    {"import_writing_style_dialog", 9, InsideHandler{&tool_import_writing_style_dialog}},
    {"list_writing_styles", 9, StateHandler{&styles::handle_list_writing_styles}},
    {"read_writing_style", 9, StateArgsHandler{&styles::handle_read_writing_style}},
    {"save_writing_style", 9, StateArgsHandler{&styles::handle_save_writing_style}},
    {"set_active_writing_styles", 9, StateArgsHandler{&styles::handle_set_active_writing_styles}},
    {"start_style_ai_assist", 9, SharedStateHandler{&tool_start_style_ai_assist}},  // the engines' runner bound
    {"sync_style_to_project_editor", 9, InsideHandler{&tool_sync_style_to_project_editor}},
    {"sync_writing_styles_external", 9, StateArgsHandler{&styles::handle_sync_writing_styles_external}},
    // 10: collaboration and project sync
    {"delete_project_file", 10, StateArgsHandler{&files::handle_delete_project_file}},
    {"get_collab_config", 10, StateHandler{&collab::handle_get_collab_config}},
    {"get_collab_relay_status", 10, NothingHandler{&collab::handle_collab_relay_status}},
    {"get_live_share_status", 10, NothingHandler{&collab::handle_live_share_status}},
    {"init_collab_project_folder", 10, StateArgsHandler{&files::handle_init_collab_project_folder}},
    {"list_project_sync_manifest", 10, ArgsHandler{&files::handle_list_project_sync_manifest}},
    {"read_project_asset", 10, ArgsHandler{&files::handle_read_project_asset}},
    {"save_collab_config", 10, StateArgsHandler{&collab::handle_save_collab_config}},
    {"start_collab_relay", 10, NothingHandler{&collab::handle_collab_relay_status}},
    {"start_live_share", 10, NothingHandler{&collab::handle_live_share_status}},
    {"stop_collab_relay", 10, NothingHandler{&collab::handle_collab_relay_status}},
    {"stop_live_share", 10, NothingHandler{&collab::handle_live_share_status}},
    {"write_project_asset", 10, ArgsHandler{&files::handle_write_project_asset}},
};

}  // namespace

// Returns a view of the array, not a copy: the span takes its length from the array type, so a row
// added above is seen here with no count to update. The rows have static storage, so the view and
// pointers into it stay valid until the program ends, and being const they can be read from
// several threads without a lock. The array is const but not constexpr, so nothing here forces it
// to be built at compile time; call this once main is running, not from another file's static
// initialiser.
std::span<const ToolRow> tool_table() { return kTools; }

}  // namespace app

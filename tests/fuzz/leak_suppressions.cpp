// Linked into every fuzz target (an object of a static library would not be pulled in).
// TeX Live's SyncTeX parser keeps its 32 KB read buffer past synctex_scanner_free (one a
// parse) and a few bytes more on some unreadable files; tests/lsan.supp says the same for the
// suites. Every target that reaches a SyncTeX lookup (the parser's own, the commands and
// tools) parses in process. The library's crashes and memory errors still count.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libsynctex.so\n";
}

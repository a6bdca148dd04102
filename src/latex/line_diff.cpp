/*
 * Compares two texts line by line and writes the differences as unified hunks. Equal lines at both
 * ends are set aside, the middle goes through a longest-common-subsequence table, and all three
 * parts become one list of operations in order. That list is then numbered and cut into hunks.
 * Lines and operations are views into the two inputs until their text is copied into the result.
 */
#include "latex/line_diff.hpp"

#include <algorithm>
#include <vector>

namespace latex {

namespace {

constexpr size_t kContext = 3;
// Beyond this many cells of the LCS table the changed middle is shown as replaced whole.
constexpr size_t kMaxTableCells = 4'000'000;

// A final newline ends the last line and does not open another: "a\n" and "a" both give one line,
// while "a\n\nb" gives three.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  if (text.empty()) return out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

struct Op {
  char kind;  // ' ', '-', '+'
  std::string_view line;
};

// The edit script of a[lo_a, hi_a) against b[lo_b, hi_b) through the longest common subsequence.
void middle_ops(const std::vector<std::string_view>& a, size_t lo_a, size_t hi_a, const std::vector<std::string_view>& b,
                size_t lo_b, size_t hi_b, std::vector<Op>& ops) {
  size_t n = hi_a - lo_a, m = hi_b - lo_b;
  // 2000 by 2000 lines just fits the limit; 2001 by 2000 is shown as all removals, then all
  // additions. With one side empty, only one of the loops does anything.
  if (n == 0 || m == 0 || n * m > kMaxTableCells) {
    for (size_t i = lo_a; i < hi_a; ++i) ops.push_back({'-', a[i]});
    for (size_t j = lo_b; j < hi_b; ++j) ops.push_back({'+', b[j]});
    return;
  }
  // at(i, j) is the length of the longest common subsequence of what remains from i and j. The
  // extra row and column of zeros stand for an exhausted side, and filling from the end lets the
  // walk below run forwards.
  std::vector<unsigned> table((n + 1) * (m + 1), 0);
  auto at = [&](size_t i, size_t j) -> unsigned& { return table[i * (m + 1) + j]; };
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      at(i, j) = a[lo_a + i] == b[lo_b + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
  size_t i = 0, j = 0;
  while (i < n && j < m) {
    if (a[lo_a + i] == b[lo_b + j]) {
      ops.push_back({' ', a[lo_a + i]});
      // On a tie the removal goes first, so a changed line reads "-old" and then "+new".
      ++i, ++j;
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      ops.push_back({'-', a[lo_a + i++]});
    } else {
      ops.push_back({'+', b[lo_b + j++]});
    }
  }
  for (; i < n; ++i) ops.push_back({'-', a[lo_a + i]});
  for (; j < m; ++j) ops.push_back({'+', b[lo_b + j]});
}

}  // namespace

LineDiff line_diff(std::string_view before, std::string_view after) {
  std::vector<std::string_view> a = lines_of(before), b = lines_of(after);
  size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  size_t suffix = 0;
  // Stopping at the prefix keeps a line from being counted twice: for "x" against "x", "x" the
  // prefix takes the only old line, the suffix stays 0 and the middle is one addition.
  while (suffix < a.size() - prefix && suffix < b.size() - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
    ++suffix;

  std::vector<Op> ops;
  for (size_t i = 0; i < prefix; ++i) ops.push_back({' ', a[i]});
  middle_ops(a, prefix, a.size() - suffix, b, prefix, b.size() - suffix, ops);
  for (size_t i = a.size() - suffix; i < a.size(); ++i) ops.push_back({' ', a[i]});

  LineDiff diff;
  // Hunks: each change with up to kContext unchanged lines around it, close changes merged.
  size_t k = 0;
  // The 1-based old and new line numbers reached before each operation. For ' ', '-', '+' the old
  // ones are 1, 2, 3, 3 and the new ones 1, 2, 2, 3.
  std::vector<size_t> old_line(ops.size() + 1), new_line(ops.size() + 1);
  for (size_t x = 0, o = 1, nw = 1; x <= ops.size(); ++x) {
    old_line[x] = o;
    new_line[x] = nw;
    if (x < ops.size()) {
      if (ops[x].kind != '+') ++o;
      if (ops[x].kind != '-') ++nw;
    }
  }
  while (k < ops.size()) {
    while (k < ops.size() && ops[k].kind == ' ') ++k;
    if (k == ops.size()) break;
    size_t start = k >= kContext ? k - kContext : 0, end = k;
    while (end < ops.size()) {
      if (ops[end].kind != ' ') {
        ++end;
        continue;
      }
      size_t run = end;
      while (run < ops.size() && ops[run].kind == ' ') ++run;
      // Six unchanged lines between two changes join them in one hunk; seven split them, three
      // going to each side and one left out. So the next hunk's leading context never reaches back
      // into this one.
      if (run == ops.size() || run - end > 2 * kContext) {
        end = std::min(ops.size(), end + kContext);
        break;
      }
      end = run;
    }
    size_t old_count = 0, new_count = 0;
    std::string body;
    for (size_t x = start; x < end; ++x) {
      if (ops[x].kind != '+') ++old_count;
      if (ops[x].kind != '-') ++new_count;
      if (ops[x].kind == '+') ++diff.added;
      if (ops[x].kind == '-') ++diff.removed;
      body += ops[x].kind;
      body += ops[x].line;
      body += '\n';
    }
    if (!diff.text.empty()) diff.text += '\n';
    // A side with no lines in the hunk names the line before it: adding one line to an empty text
    // gives "@@ -0,0 +1,1 @@".
    diff.text += "@@ -" + std::to_string(old_count ? old_line[start] : old_line[start] - 1) + "," +
                 std::to_string(old_count) + " +" +
                 std::to_string(new_count ? new_line[start] : new_line[start] - 1) + "," + std::to_string(new_count) +
                 " @@\n" + body;
    diff.text.pop_back();  // the last line's "\n"
    k = end;
  }
  return diff;
}

}  // namespace latex

/*
 * Cleans a slash-separated path purely lexically in one pass: r reads p and out receives the
 * result. Runs of "/" and "." elements are dropped, and ".." removes the last written element or,
 * in a relative path with nothing left to remove, stays.
 */
#include "engine/detail/clean_path.h"

namespace engine::detail {

std::string clean_path(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  std::string out;
  out.reserve(p.size());
  std::size_t r = 0;
  std::size_t dotdot = 0;  // out[:dotdot] can not be backed over
  if (rooted) {
    out += '/';
    r = 1;
    dotdot = 1;
  }
  while (r < p.size()) {
    if (p[r] == '/') {
      ++r;
    } else if (p[r] == '.' && (r + 1 == p.size() || p[r + 1] == '/')) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == p.size() || p[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        // Back over the last element.
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < p.size() && p[r] != '/'; ++r) out += p[r];
    }
  }
  if (out.empty()) return ".";
  return out;
}

}  // namespace engine::detail

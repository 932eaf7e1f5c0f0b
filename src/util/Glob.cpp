#include "util/Glob.h"

#include <cstddef>
#include <vector>

namespace {

enum class TTokenKind {
  Literal,     // one character as it stands
  AnyOne,      // "?"
  Star,        // "*": within one segment
  Directories, // "**/": none or whole segments, each with its "/"
  Everything,  // a final "**": anything, "/" included
};

template <class CharT> struct TToken {
  TTokenKind Kind;
  CharT Char;
};

template <class CharT> std::vector<TToken<CharT>> Tokenize(std::basic_string_view<CharT> pattern) {
  std::vector<TToken<CharT>> tokens;
  const std::size_t n = pattern.size();
  for (std::size_t i = 0; i < n; ++i) {
    const CharT c = pattern[i];
    if (c == CharT('?')) {
      tokens.push_back({TTokenKind::AnyOne, c});
    } else if (c == CharT('*')) {
      const bool segmentStart = i == 0 || pattern[i - 1] == CharT('/');
      if (i + 1 < n && pattern[i + 1] == CharT('*') && segmentStart) {
        if (i + 2 == n) {
          tokens.push_back({TTokenKind::Everything, c});
          ++i;
          continue;
        }
        if (pattern[i + 2] == CharT('/')) {
          tokens.push_back({TTokenKind::Directories, c});
          i += 2;
          continue;
        }
      }
      // Runs of stars inside a segment mean no more than one.
      if (tokens.empty() || tokens.back().Kind != TTokenKind::Star)
        tokens.push_back({TTokenKind::Star, c});
    } else {
      tokens.push_back({TTokenKind::Literal, c});
    }
  }
  return tokens;
}

// Dynamic programming from the ends: matches[t][p] tells whether the tokens
// from t on match the path from p on.
template <class CharT>
bool Match(std::basic_string_view<CharT> pattern, std::basic_string_view<CharT> path) {
  const std::vector<TToken<CharT>> tokens = Tokenize(pattern);
  const std::size_t nt = tokens.size();
  const std::size_t np = path.size();
  std::vector<char> next(np + 1, 0); // row t + 1
  std::vector<char> row(np + 1, 0);  // row t
  next[np] = 1;                      // no tokens left match the empty rest
  for (std::size_t t = nt; t-- > 0;) {
    const TToken<CharT>& token = tokens[t];
    for (std::size_t p = np + 1; p-- > 0;) {
      bool m = false;
      switch (token.Kind) {
      case TTokenKind::Literal:
        m = p < np && path[p] == token.Char && next[p + 1];
        break;
      case TTokenKind::AnyOne:
        m = p < np && path[p] != CharT('/') && next[p + 1];
        break;
      case TTokenKind::Star:
        // None, or one character other than "/" and the star again.
        m = next[p] || (p < np && path[p] != CharT('/') && row[p + 1]);
        break;
      case TTokenKind::Directories: {
        // None, or a whole segment with its "/" and the token again.
        m = next[p] != 0;
        if (!m) {
          std::size_t q = p;
          while (q < np && path[q] != CharT('/'))
            ++q;
          m = q < np && row[q + 1];
        }
        break;
      }
      case TTokenKind::Everything:
        m = true;
        break;
      }
      row[p] = m ? 1 : 0;
    }
    next.swap(row);
  }
  return next[0] != 0;
}

} // namespace

bool GlobMatch(std::string_view pattern, std::string_view path) {
  return Match(pattern, path);
}

bool GlobMatch(std::wstring_view pattern, std::wstring_view path) {
  return Match(pattern, path);
}

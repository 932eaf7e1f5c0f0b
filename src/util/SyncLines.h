// Where a line of a text comes from, told by the synchronization lines a
// macro processor writes into it ("#line N \"file\"" before a line that
// comes from line N of file; "#line N" alone before the next line of an
// expansion that stands on line N of the file read then). A pure function
// of that text: the text itself holds the lines of the translation without
// its synchronization lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct TLineOrigin {
  // The file and line the text stands in: the source, or a file the
  // source included.
  std::string File;
  int Line = 0;
  // The line of the first file (the source) the text comes from: Line when
  // File is the source, else the line where the source went into the
  // included file.
  int SourceLine = 0;
  // The line is the second or a later line of one macro's expansion: it
  // stands in the macro's body, which was called on Line.
  bool InExpansion = false;
};

// The origin of line (counted from 1) of the translation that syncText
// holds with synchronization lines, source being the name they give the
// source (the text may begin in a file the source includes on its first
// line); none when the text has no such line.
std::optional<TLineOrigin> OriginOfLine(std::string_view syncText, int line,
                                        const std::string& source);

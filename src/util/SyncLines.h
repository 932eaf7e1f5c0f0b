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
#include <vector>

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
  // stands in the macro's body or an argument of the call, which begins on
  // Line.
  bool InExpansion = false;
  // The line of File where the text goes on after the line's expansion (so
  // the call ends before it); 0 when the text ends first or goes on in
  // another file.
  int ResumeLine = 0;
};

// A file m4 read for the translation, and its text.
struct TReadFile {
  std::string Name;
  std::string Text;
};

// The origin of line (counted from 1) of the translation that syncText
// holds with synchronization lines, source being the name they give the
// source (the text may begin in a file the source includes on its first
// line); none when the text has no such line.
std::optional<TLineOrigin> OriginOfLine(std::string_view syncText, int line,
                                        const std::string& source);

// A closer origin for a line whose text (lineText) a macro's expansion
// wrote (origin, from OriginOfLine, in the source): the one line of the
// call (from its first line up to where the text goes on) that holds the
// text, an argument; else the one line of all the other files read (the
// included files) that holds it, the macro's body (InExpansion set,
// SourceLine the call's line). None when the text stands in neither
// place, or in more than one line of it, or is too short to tell.
std::optional<TLineOrigin> LiteralOrigin(std::string_view lineText, const TLineOrigin& origin,
                                         const TReadFile& source,
                                         const std::vector<TReadFile>& included);

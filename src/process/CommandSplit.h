// Splitting of a command text into a program and its arguments, by the
// Windows convention the project files are written in: items are separated
// by runs of blanks and tabs; a double quote toggles a quoted stretch in
// which blanks belong to the item; the quote characters are dropped, also
// inside an item (-I"dir" gives -Idir); there is no escape character, so a
// backslash is ordinary; "" gives an empty item.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Splits a child's command text (on POSIX, where the runner must split it).
// It is written in a project file: unlike the tool's own command line
// (SplitOwnCommandLine), "" here is an argument the child must get.
std::vector<std::string> SplitChildCommand(const std::string& text);
// The first item SplitChildCommand finds, without splitting the rest; none
// for a text of blanks alone.
std::optional<std::string> ChildCommandProgram(const std::string& text);

// One item for a command text, in double quotes, so that blanks stay inside
// it; the item must not hold a double quote. The child must read it back as
// the item itself: on POSIX the text is split by SplitChildCommand, which has
// no escape, so the item stands as it is; on Windows the child's C runtime
// reads backslashes before a double quote as escapes, so trailing
// backslashes are doubled ("Z:\" becomes "Z:\\" in quotes, not an escaped
// quote that would join the item to the next). Platform part in
// command_quote_<platform>.cpp.
std::string QuoteCommandItem(const std::string& item);

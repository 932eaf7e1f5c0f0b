// Splitting of a command text into a program and its arguments, by the
// Windows convention the project files are written in: items are separated
// by runs of blanks and tabs; a double quote toggles a quoted stretch in
// which blanks belong to the item; the quote characters are dropped, also
// inside an item (-I"dir" gives -Idir); there is no escape character, so a
// backslash is ordinary; "" gives an empty item.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> SplitCommandText(const std::string& text);

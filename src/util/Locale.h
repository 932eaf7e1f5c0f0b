// Settings of the user's locale that reading project files depends on.
#pragma once

// The decimal separator of numbers: the user locale's on Windows (its first
// character), "." on POSIX, where the tool reads numbers the same whatever
// the locale.
char LocaleDecimalSeparator();

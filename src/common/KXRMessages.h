// The program's message catalogue and the banner.
#pragma once

inline constexpr const char* ProductAcronym = "KXR2";
inline constexpr const char* ProductName = "Kestrax 2";
inline constexpr const char* ProductVersion = "1.0.3";
inline constexpr const char* NoticeLine = "Console build tool for macro-expanded SQL sources";

inline constexpr const char* InvalidCommandLine = "Invalid command line";
inline constexpr const char* UsageText = "Usage: \r\n  kxr2[.exe] <KXR2 project file> [options]";
inline constexpr const char* ProjectFileNotFound = "Project file not found: %s";
inline constexpr const char* SourceFileLine = "Source file: %s";
inline constexpr const char* FileNotToCompile = "File is set to not compile";
inline constexpr const char* NoChangesFound = "No changes found";
inline constexpr const char* ProcessedOk = "Processed OK";
inline constexpr const char* SourceFileNotFound = "Source file not found: %s";
inline constexpr const char* SqlFileNotFound = "SQL file not found: %s";
inline constexpr const char* ErrorTranslatingSql = "Error translating SQL";
inline constexpr const char* InvalidJobsSwitch =
    "Invalid switch %s: the number of jobs must be a whole number from 1 to %d";

// Refusals that keep a source from being destroyed by its own translation.
inline constexpr const char* SourceIsOwnTranslation =
    "Source file would be overwritten by its translation: %s";
inline constexpr const char* SourceNameTooShort =
    "Source file name too short to translate beside it: %s";

// Writes the three banner lines to standard output.
void PrintBanner();

/*
 * Words a reuse verdict for the run report, and judges the translated file by comparing its
 * recorded facts with the present ones passed in.
 */
#include "records/ReuseRule.h"

#include <algorithm>

const char* ReuseText(TReuse reuse) {
  switch (reuse) {
  case TReuse::Reused:
    return "reused";
  case TReuse::Off:
    return "records off";
  case TReuse::NotUnderstood:
    return "m4 program, version or options not understood";
  case TReuse::NotGnuM4:
    return "m4 program is not GNU m4 itself; records are kept only for GNU m4";
  case TReuse::NoRecord:
    return "no record";
  case TReuse::ContextChanged:
    return "m4 program, environment or directory changed";
  case TReuse::InputChanged:
    return "input changed";
  case TReuse::TranslationChanged:
    return "translated file changed";
  case TReuse::RunsCommands:
    return "runs commands or reaches builtins by name";
  case TReuse::FilesUnusable:
    return "M4Trace.log or M4Error.log unusable";
  }
  // Reached only by a value outside the enumerators, since every case returns; the caller still
  // gets a valid string, not null.
  return "";
}

TDependencyCheck CheckTranslatedFile(const TDependency& recorded, const TFileFacts& now) {
  // Identity is settled before anything else: a copy with the same bytes but Index 8 where 7 was
  // recorded is Changed, and Verdict then refuses the reuse without reading its content.
  if (recorded.Facts.Kind != TFileKind::Regular || now.Kind != TFileKind::Regular ||
      now.Volume != recorded.Facts.Volume || now.Index != recorded.Facts.Index)
    return TDependencyCheck::Changed;
  return CheckDependency(recorded, now);
}


/*
 * Grades a file's present facts against recorded ones, without reading the file system itself.
 * CheckDependency holds the common rule; the vouching and the translated file's check build on it,
 * so they agree on what unchanged means. Where facts cannot settle the matter, the answer leaves
 * the comparing of contents to the caller.
 */
#include "pipeline/ReuseRule.h"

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
  return "";
}

TDependencyCheck CheckDependency(const TDependency& recorded, const TFileFacts& now) {
  const TFileFacts& was = recorded.Facts;
  // For a missing name or a directory only the kind counts, not a directory's times. A record of
  // any other irregular kind is always taken as changed, even if the kind is the same now.
  switch (was.Kind) {
  case TFileKind::Missing:
  case TFileKind::Directory:
    return now.Kind == was.Kind ? TDependencyCheck::Unchanged : TDependencyCheck::Changed;
  case TFileKind::Regular:
    break;
  default:
    return TDependencyCheck::Changed;
  }
  if (now.Kind != TFileKind::Regular || now.Size != was.Size)
    return TDependencyCheck::Changed;
  if (!recorded.Racy && now == was)
    return TDependencyCheck::Unchanged;
  return TDependencyCheck::CompareContent;
}

std::optional<TKnownContent> ContentVouchedByFacts(const TDependency& recorded,
                                                   const TFileFacts& now) {
  // A name that is still missing is unchanged too, but has no content to vouch for.
  if (recorded.Facts.Kind != TFileKind::Regular ||
      CheckDependency(recorded, now) != TDependencyCheck::Unchanged)
    return std::nullopt;
  return TKnownContent{recorded.Hash, recorded.Facts.Size};
}

TDependencyCheck CheckTranslatedFile(const TDependency& recorded, const TFileFacts& now) {
  // Tested first, because CheckDependency would only ask for a content comparison when another
  // file of the same size stands there.
  if (recorded.Facts.Kind != TFileKind::Regular || now.Kind != TFileKind::Regular ||
      now.Volume != recorded.Facts.Volume || now.Index != recorded.Facts.Index)
    return TDependencyCheck::Changed;
  return CheckDependency(recorded, now);
}

TSameContent SameKnownContent(const std::optional<TKnownContent>& a,
                              const std::optional<TKnownContent>& b) {
  if (!a || !b)
    return TSameContent::Unknown;
  return *a == *b ? TSameContent::Same : TSameContent::Different;
}

bool ChangedDuringRun(const TFileFacts& facts, std::int64_t t0) {
  return std::max(facts.ModifiedNs, facts.ChangedNs) >= t0;
}

bool ChangedShortlyBefore(const TFileFacts& facts, std::int64_t t0) {
  // With t0 at 10'000'000'000, a change at 8'000'000'000 counts and one at 7'999'999'999 does not.
  // Whatever ChangedDuringRun accepts is accepted here too.
  return std::max(facts.ModifiedNs, facts.ChangedNs) >= t0 - RacyWindowNs;
}

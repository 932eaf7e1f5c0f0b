// One translation at a time, at each entry's turn: m4 writes the translated
// file, "M4Error.log" and "M4Trace.log" itself.
#pragma once

#include "translate/Translations.h"

class TSequentialTranslations : public TTranslations {
public:
  TSequentialTranslations(const TKXRConfig& config, TChildRunner& runner,
                          const std::string& baseDir, TFileLooks* looks = nullptr,
                          TDisk& disk = RealDisk())
      : TTranslations(config, runner, baseDir, true, looks, disk) {}

  // Deletes the translated file and runs m4 with its standard output going
  // to a new translated file and its standard error to a new "M4Error.log".
  std::string TranslateFile(int index, const TEntryPaths& paths,
                            const TEntryLook* look = nullptr) override;

protected:
  bool KeepAtTurn(int index, const TEntryPaths& paths, const TEntryLook* look) override;

private:
  // The job of the entry whose turn it is, made by KeepAtTurn.
  std::unique_ptr<TTranslationJob> job_;
  int jobIndex_ = -1;
};

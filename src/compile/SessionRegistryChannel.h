// The registry's way to the target's database for one run: the run's
// client session, or, once that client has ended with a failure, a client
// of its own that gives the registry's lock back.
#pragma once

#include "compile/TargetRegistry.h"

class TSessionRegistryChannel : public TRegistryChannel {
public:
  explicit TSessionRegistryChannel(TRegistryChannel& session) : session_(&session) {}
  // Speaks through session from now on.
  void Use(TRegistryChannel& session) { session_ = &session; }
  std::string Query(const std::string& statements) override { return session_->Query(statements); }
  void CompileFileBetween(const std::string& translatedPath, const std::string& before,
                          const std::string& after,
                          std::optional<TChildRecord>* clientRecord) override {
    session_->CompileFileBetween(translatedPath, before, after, clientRecord);
  }

private:
  TRegistryChannel* session_;
};

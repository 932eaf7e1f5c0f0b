// The registry's way to the target's database: the run's client session.
#pragma once

#include "compile/ClientSession.h"
#include "compile/TargetRegistry.h"

class TSessionRegistryChannel : public TRegistryChannel {
public:
  explicit TSessionRegistryChannel(TClientSession& session) : session_(&session) {}
  // Speaks through session from now on: a client of its own, when the
  // run's has ended with a failure and the registry's lock is to be given
  // back.
  void Use(TClientSession& session) { session_ = &session; }
  std::string Query(const std::string& statements) override { return session_->Query(statements); }
  // The file's output goes to the console as a compile's does.
  void CompileFileBetween(const std::string& translatedPath, const std::string& before,
                          const std::string& after,
                          std::optional<TChildRecord>* clientRecord) override {
    session_->CompileFileBetween(translatedPath, before, after, clientRecord);
  }

private:
  TClientSession* session_;
};

// The registry's way to the target's database for one run: the run's
// client session, or, once that client has ended with a failure, a client
// of its own that gives the registry's lock back.
#pragma once

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "compile/TargetRegistry.h"
#include "util/Format.h"

class TSessionRegistryChannel : public TRegistryChannel {
public:
  explicit TSessionRegistryChannel(TRegistryChannel& session) : session_(&session) {}
  // Speaks through session from now on.
  void Use(TRegistryChannel& session) { session_ = &session; }
  // Speaks to no client from now on: what the registry still sends (the
  // lock's release) goes nowhere, as when the client that held a
  // PostgreSQL lock has ended and taken it with it.
  void UseNone() { session_ = nullptr; }
  std::string Query(const std::string& statements) override {
    return session_ ? session_->Query(statements) : std::string();
  }
  void CompileFileBetween(const std::string& translatedPath, const std::string& before,
                          const std::string& after,
                          std::optional<TChildRecord>* clientRecord) override {
    if (!session_)
      throw EKXRException(Format(SqlFileNotFound, {translatedPath}));
    session_->CompileFileBetween(translatedPath, before, after, clientRecord);
  }

private:
  TRegistryChannel* session_;
};

#include "sync/simplesync/FileState.h"

#include "sync/simplesync/SimpleSync.h"

namespace SimpleSync {

Action::Action(SimpleSync& engine) : m_engine(engine) { m_engine.GetQueue().AddLiveAction(); }

Action::~Action() { m_engine.GetQueue().ReleaseLiveAction(); }

}  // namespace SimpleSync

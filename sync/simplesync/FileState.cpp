/*
 * Ties the queue's live count to each action's lifetime, so the queue must outlive its actions.
 */
#include "sync/simplesync/FileState.h"

#include "sync/simplesync/Queue.h"

namespace SimpleSync {

Action::Action(SimpleSync& engine, Queue& liveActions) : m_engine(engine), m_liveActions(liveActions) {
  m_liveActions.AddLiveAction();
}

Action::~Action() { m_liveActions.ReleaseLiveAction(); }

}  // namespace SimpleSync

#include "manager/ui/MirrorRestarts.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "common/Threadable.h"

namespace HVXUi {

class MirrorRestarts::Restart final : public Common::Threadable {
 public:
  Restart(MirrorRestarts& owner, std::shared_ptr<HVXSync::IMirror> mirror, Kind kind)
      : m_owner(owner), m_mirror(std::move(mirror)), m_kind(kind) {}
  ~Restart() override { JoinThread(); }

  const std::shared_ptr<HVXSync::IMirror>& Mirror() const { return m_mirror; }
  Kind GetKind() const { return m_kind; }
  void Join() { JoinThread(); }

 private:
  void Run() override {
    try {
      m_mirror->Restart(m_mirror);
    } catch (const std::exception&) {
      // The mirror tells its failures in the log, and its state shows in the row.
    }
    m_owner.OnEnded(*this);
  }

  MirrorRestarts& m_owner;
  const std::shared_ptr<HVXSync::IMirror> m_mirror;
  const Kind m_kind;
};

MirrorRestarts::MirrorRestarts(std::function<void()> ended) : m_ended(std::move(ended)) {}

MirrorRestarts::~MirrorRestarts() {
  std::vector<std::unique_ptr<Restart>> running;
  std::vector<std::unique_ptr<Restart>> finished;
  {
    const std::lock_guard lock(m_lock);
    running.swap(m_running);
    finished.swap(m_finished);
  }
  // Joined without the lock, which a restart takes at its end.
  for (const auto& restart : running) restart->Join();
}

bool MirrorRestarts::Start(const std::shared_ptr<HVXSync::IMirror>& mirror, Kind kind) {
  const std::lock_guard lock(m_lock);
  if (std::any_of(m_running.begin(), m_running.end(),
                  [&](const std::unique_ptr<Restart>& restart) { return restart->Mirror() == mirror; })) {
    return false;
  }
  m_running.push_back(std::make_unique<Restart>(*this, mirror, kind));
  // Under the lock: the restart moves itself to the finished ones at its end, which it finds here.
  m_running.back()->Start("mirror-restart");
  return true;
}

std::optional<MirrorRestarts::Kind> MirrorRestarts::RunningFor(const HVXSync::IMirror& mirror) const {
  const std::lock_guard lock(m_lock);
  for (const auto& restart : m_running) {
    if (restart->Mirror().get() == &mirror) return restart->GetKind();
  }
  return std::nullopt;
}

std::vector<MirrorRestarts::Ended> MirrorRestarts::TakeEnded() {
  std::vector<std::unique_ptr<Restart>> finished;
  {
    const std::lock_guard lock(m_lock);
    finished.swap(m_finished);
  }
  std::vector<Ended> ended;
  for (const auto& restart : finished) {
    // Its restart is over: the thread only returns from telling so.
    restart->Join();
    ended.push_back({restart->Mirror(), restart->GetKind()});
  }
  return ended;
}

void MirrorRestarts::OnEnded(const Restart& restart) {
  {
    const std::lock_guard lock(m_lock);
    const auto found = std::find_if(m_running.begin(), m_running.end(),
                                    [&](const std::unique_ptr<Restart>& one) { return one.get() == &restart; });
    // Not found while the owner ends: it holds the restart and joins it.
    if (found == m_running.end()) return;
    m_finished.push_back(std::move(*found));
    m_running.erase(found);
  }
  if (m_ended) m_ended();
}

}  // namespace HVXUi

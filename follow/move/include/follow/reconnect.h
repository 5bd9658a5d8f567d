#pragma once

#include <chrono>
#include <functional>

#include "db/mysql.h"
#include "db/pg.h"
#include "follow/follower.h"

namespace qb::follow {

// Opens a lost session again, as the move first opened it. Throws DbError.
class Reopener {
 public:
  virtual ~Reopener() = default;
  virtual void reopen(PgConnection& source) = 0;
  virtual void reopen(MyConnection& target) = 0;
};

// Runs `attempt` until it returns. When it fails because the source or the destination was lost (a
// server restarted, a connection cut: a session that no longer answers, or a replication session
// that broke), the lost sessions are opened again through `reopener` and `attempt` runs again with
// `again` set, resuming from the destination's stored position as a rerun does; it reports to the
// observer it is given. The pauses between attempts grow from half a second to 15 s, for `retryFor`
// from the loss (0: never), the time counted again once the stream has shown progress; each attempt
// is noted through `observer`, which may ask to stop. Any other failure is thrown as it came (a change
// that cannot be applied fails the same way again); a loss that outlasts `retryFor` as a DbError
// naming the lost server and how long it was tried.
FollowFigures followWithReconnect(PgConnection& source, MyConnection& target, Reopener& reopener,
                                  FollowObserver& observer, std::chrono::seconds retryFor,
                                  const std::function<FollowFigures(bool again, FollowObserver& observer)>& attempt);

// Whether a session still answers a query; never throws.
bool sourceAnswers(PgConnection& source) noexcept;
bool targetAnswers(MyConnection& target) noexcept;

// "90 s", "5 min", "1 h 30 min"
std::string durationText(std::chrono::seconds duration);

}  // namespace qb::follow

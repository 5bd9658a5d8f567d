/*
 * Says which transactions a cut-over's check is waiting for. The constructor notes those open on
 * the source at that moment and, if there are some, starts a thread that asks again about every
 * three seconds, on a session of its own, and reports the ones still open. The destructor ends the
 * thread, so the object has to live as long as the waiting.
 */
#include "follow/slot_wait.h"

#include <chrono>
#include <vector>

namespace qb::follow {

namespace {

// A transaction with an id holds an exclusive lock on it: pg_locks shows it whatever the login may
// see of other sessions in pg_stat_activity.
constexpr const char* kOpen =
    "SELECT l.pid::text, l.transactionid::text, coalesce(nullif(a.application_name, ''), 'no application name'), "
    "coalesce(a.state, 'unknown'), coalesce(a.datname, '?'), "
    "coalesce(extract(epoch FROM now() - a.xact_start)::bigint::text, '?') FROM pg_locks l "
    "LEFT JOIN pg_stat_activity a ON a.pid = l.pid WHERE l.locktype = 'transactionid' AND l.mode = 'ExclusiveLock' "
    "AND l.granted AND l.pid <> $1::int AND l.pid <> pg_backend_pid() ORDER BY a.xact_start NULLS LAST, l.pid";

constexpr std::chrono::seconds kSayEvery{3};

}  // namespace

SlotWait::SlotWait(PgConnection& like, int creator, std::function<void(const std::string&)> say)
    : session_(like.sibling()), say_(std::move(say)) {
  const PgResult r = session_.execParams(kOpen, {std::to_string(creator)});
  // Pid and transaction id together mark one transaction: a session that has since begun another
  // keeps its pid but no longer matches.
  for (int i = 0; i < r.rows(); ++i) open_.emplace(std::string(r.value(i, 0)), std::string(r.value(i, 1)));
  // Started last, once session_ and open_ are filled: from here on the thread is what uses
  // session_, and open_ is only read.
  if (!open_.empty()) thread_ = std::thread([this, creator] {
      const std::string pid = std::to_string(creator);
      for (auto said = std::chrono::steady_clock::now(); !done_;) {
        // Short sleeps let the thread see done_ soon, so the destructor need not wait out the
        // three seconds between reports.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (std::chrono::steady_clock::now() - said < kSayEvery) continue;
        said = std::chrono::steady_clock::now();
        try {
          const PgResult r = session_.execParams(kOpen, {pid});
          std::string text;
          for (int i = 0; i < r.rows(); ++i) {
            if (!open_.count({std::string(r.value(i, 0)), std::string(r.value(i, 1))})) continue;
            text += std::string(text.empty() ? "" : "; ") + "pid " + std::string(r.value(i, 0)) + " (" +
                    std::string(r.value(i, 2)) + ", " + std::string(r.value(i, 3)) + ", database " +
                    std::string(r.value(i, 4)) + ", for " + std::string(r.value(i, 5)) + " s)";
          }
          if (!text.empty() && !done_)
            say_("the cut-over's check waits for transactions open on the source to end: " + text);
        } catch (const DbError&) {
          return;  // the waiting goes on unnamed
        }
      }
    });
}

SlotWait::~SlotWait() {
  done_ = true;
  // Destroying a joinable thread would end the program. When nothing was open, no thread was
  // started and there is none to join.
  if (thread_.joinable()) thread_.join();
}

}  // namespace qb::follow

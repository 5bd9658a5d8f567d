/*
 * Keeps a follow going over lost connections. followWithReconnect runs the caller's attempt and,
 * on a DbError, finds out whether the source, the destination or just the replication stream was
 * lost. It then tries to reach the lost side again with growing pauses, and calls the attempt anew
 * with again set to true. Errors that are not a loss go straight to the caller, and so does a loss
 * that outlasts the time allowed or during which a stop is asked.
 */
#include "follow/reconnect.h"

#include <algorithm>
#include <optional>
#include <thread>

namespace qb::follow {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The pause doubles from here: 0.5, 1, 2, 4, 8 and then 15 s, since 16 would exceed the longest.
constexpr auto kFirstPause = 500ms;
constexpr auto kLongestPause = 15s;

// The replication session's own loss while the ordinary one still answers: a broken connection
// (class 08), a walsender terminated or a server shutting down or starting (57P01 to 57P03).
bool connectionLost(const std::string& sqlstate) {
  return sqlstate.starts_with("08") || sqlstate == "57P01" || sqlstate == "57P02" || sqlstate == "57P03";
}

// A DbError while asking for the host gives the bare name instead, so that naming a session cannot
// end the follow.
std::string sourceName(PgConnection& source) {
  try {
    PGconn* c = source.handle();
    const char* host = PQhost(c);
    const char* port = PQport(c);
    return std::string("the source (") + (host ? host : "") + ":" + (port ? port : "") + ")";
  } catch (const DbError&) {
    return "the source";
  }
}

std::string targetName(MyConnection& target) {
  try {
    MYSQL* m = target.handle();
    return std::string("the destination (") + (m->host ? m->host : "") + ":" + std::to_string(m->port) + ")";
  } catch (const DbError&) {
    return "the destination";
  }
}

std::string secondsText(Clock::duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
  return text;
}

// Sleeps `pause`, waking for a stop. False when a stop was asked.
bool pauseFor(Clock::duration pause, FollowObserver& observer) {
  // The pause is slept in slices of at most 100 ms, so a stop is noticed soon even in a long one.
  // A pause of zero or less skips the loop and just asks for the stop.
  for (const auto end = Clock::now() + pause; Clock::now() < end;) {
    if (observer.stopAsked()) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(100ms, end - Clock::now()));
  }
  return !observer.stopAsked();
}

// Passes everything on, noting whether the stream got as far as showing progress: then it was
// back, and a later loss has the whole time again.
class Seen final : public FollowObserver {
 public:
  explicit Seen(FollowObserver& inner) : inner_(inner) {}
  bool stopAsked() const override { return inner_.stopAsked(); }
  void note(const std::string& line) override { inner_.note(line); }
  void progress(const FollowFigures& figures) override {
    streamed = true;
    inner_.progress(figures);
  }
  bool streamed = false;

 private:
  FollowObserver& inner_;
};

}  // namespace

// Below two minutes the seconds stay as they are: 90 gives "90 s". From there on zero parts are
// left out: 120 gives "2 min" and 3661 gives "1 h 1 min 1 s".
std::string durationText(std::chrono::seconds duration) {
  const long long s = duration.count();
  if (s < 120) return std::to_string(s) + " s";
  const long long h = s / 3600, m = s % 3600 / 60, rest = s % 60;
  std::string out = h ? std::to_string(h) + " h" : "";
  if (m) out += (out.empty() ? "" : " ") + std::to_string(m) + " min";
  if (rest) out += (out.empty() ? "" : " ") + std::to_string(rest) + " s";
  return out;
}

bool sourceAnswers(PgConnection& source) noexcept {
  try {
    // The status is what the client last noticed, so a connection dropped since can still look
    // good. The query makes a real round trip.
    if (!source.isOpen() || PQstatus(source.handle()) != CONNECTION_OK) return false;
    source.exec("SELECT 1");
    return true;
  } catch (...) {
    return false;
  }
}

bool targetAnswers(MyConnection& target) noexcept {
  try {
    if (!target.isOpen()) return false;
    target.query("SELECT 1");
    return true;
  } catch (...) {
    return false;
  }
}

FollowFigures followWithReconnect(PgConnection& source, MyConnection& target, Reopener& reopener,
                                  FollowObserver& observer, std::chrono::seconds retryFor,
                                  const std::function<FollowFigures(bool again, FollowObserver& observer)>& attempt) {
  // Named while both sessions are open: a lost one may no longer say where it went.
  const std::string sourceIs = sourceName(source), targetIs = targetName(target);
  // Set at the first loss and kept while attempts fail without progress, so the time allowed runs
  // from that loss and not from the latest error.
  std::optional<Clock::time_point> lostSince;
  int tries = 0;
  Clock::duration pause{};
  for (bool again = false;; again = true) {
    // Made anew for each attempt, so streamed tells of this attempt alone.
    Seen seen(observer);
    try {
      return attempt(again, seen);
    } catch (const DbError& e) {
      // A time of zero turns reconnecting off.
      if (retryFor.count() == 0) throw;
      // Both sessions are asked, because the error alone does not tell which side broke.
      const bool sourceLost = !sourceAnswers(source), targetLost = !targetAnswers(target);
      // Right after a loss the slot may still be held by the walsender of the lost stream.
      const bool streamLost = connectionLost(e.sqlstate()) || (lostSince && e.sqlstate() == "55006");
      if (!sourceLost && !targetLost && !streamLost) throw;
      // With 60 s allowed, a loss at second 10 and another at 40 leave 30 s if no progress came in
      // between, and the full 60 s if it did.
      if (seen.streamed) lostSince.reset();
      if (!lostSince) {
        lostSince = Clock::now();
        tries = 0;
        pause = kFirstPause;
      }
      const std::string lost = sourceLost && targetLost ? sourceIs + " and " + targetIs
                               : targetLost             ? targetIs
                                                        : sourceIs;
      observer.note("lost " + lost + ": " + e.description() + "; reconnecting for up to " + durationText(retryFor));
      std::string lastError = e.description();
      for (;;) {
        const Clock::time_point deadline = *lostSince + retryFor;
        if (Clock::now() >= deadline)
          throw DbError(e.number(),
                        lost + " was lost and did not come back in " + durationText(retryFor) + " of reconnecting (" +
                            std::to_string(tries) + " attempts): " + lastError,
                        e.sqlstate());
        ++tries;
        // The pause is cut to what is left before the deadline: with 3 s left, a pause of 8 s
        // becomes 3 s, and one more try follows it.
        if (!pauseFor(std::min<Clock::duration>(pause, deadline - Clock::now()), observer))
          throw DbError(e.number(), lost + " was lost (" + lastError + ") and a stop was asked while reconnecting",
                        e.sqlstate());
        try {
          if (sourceLost || streamLost) {
            // When the stream alone was lost, the ordinary session still answers and is kept. The
            // same holds for a source reopened in an earlier round whose destination then failed.
            if (!sourceAnswers(source)) reopener.reopen(source);
          }
          if (targetLost) reopener.reopen(target);
          observer.note("attempt " + std::to_string(tries) + ": reached " + lost + " again after " +
                        secondsText(Clock::now() - *lostSince));
          // The pause grows after a success too: if the next attempt fails without progress, the
          // wait goes on from here and does not start again at half a second.
          pause = std::min<Clock::duration>(pause * 2, kLongestPause);
          break;
        } catch (const DbError& failed) {
          lastError = failed.description();
          observer.note("attempt " + std::to_string(tries) + " to reach " + lost + " failed: " + lastError);
          pause = std::min<Clock::duration>(pause * 2, kLongestPause);
        }
      }
    }
  }
}

}  // namespace qb::follow

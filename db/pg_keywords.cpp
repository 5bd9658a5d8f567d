/*
 * Opens a connection from libpq keyword pairs: the caller's values replace the two defaults, and
 * the client encoding is fixed. The result is then registered and given the session formats before
 * the object takes it over, so a failure leaves the object closed.
 */
#include "db/pg.h"

namespace qb {

void PgConnection::openKeywords(const std::vector<std::pair<std::string, std::string>>& keywords, WaitPort& wait) {
  if (conn_) throw errorFor(err::kObjectOpen);
  std::vector<std::pair<std::string, std::string>> all = {{"connect_timeout", std::to_string(kConnectLimit.count())},
                                                          {"application_name", "quillbridge-cli"}};
  for (const auto& kv : keywords) {
    if (kv.first == "client_encoding") continue;
    bool replaced = false;
    // The last value of a repeated keyword wins: port 5432 followed by port 5433 leaves one entry,
    // 5433.
    for (auto& have : all)
      if (have.first == kv.first) have.second = kv.second, replaced = true;
    if (!replaced) all.push_back(kv);
  }
  // The copy's encoders read UTF-8 whatever the caller asked for.
  all.emplace_back("client_encoding", "UTF8");
  // Holds pointers into the strings of all, which must not change until connect returns.
  std::vector<const char*> names, values;
  for (const auto& [k, v] : all) names.push_back(k.c_str()), values.push_back(v.c_str());
  names.push_back(nullptr);
  values.push_back(nullptr);
  std::unique_ptr<PGconn, Finish> conn = connect(names.data(), values.data(), wait);
  OpenConnection reach(conn.get());
  pinSessionFormats(conn.get());
  conn_ = std::move(conn);
  reach_ = std::move(reach);
}

}  // namespace qb

#include "db/pg.h"

namespace qb {

void PgConnection::openKeywords(const std::vector<std::pair<std::string, std::string>>& keywords) {
  if (conn_) throw errorFor(err::kObjectOpen);
  std::vector<std::pair<std::string, std::string>> all = {{"connect_timeout", "15"},
                                                          {"application_name", "quillbridge-cli"}};
  for (const auto& kv : keywords) {
    if (kv.first == "client_encoding") continue;
    bool replaced = false;
    for (auto& have : all)
      if (have.first == kv.first) have.second = kv.second, replaced = true;
    if (!replaced) all.push_back(kv);
  }
  // The copy's encoders read UTF-8 whatever the caller asked for.
  all.emplace_back("client_encoding", "UTF8");
  std::vector<const char*> names, values;
  for (const auto& [k, v] : all) names.push_back(k.c_str()), values.push_back(v.c_str());
  names.push_back(nullptr);
  values.push_back(nullptr);
  // expand_dbname off: a dbname holding "=" or a URI stays a name.
  std::unique_ptr<PGconn, Finish> conn(PQconnectdbParams(names.data(), values.data(), 0));
  if (!conn) throw DbError(err::kPostgres, "out of memory opening the PostgreSQL connection [SQLSTATE 53200]", "53200");
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    std::string message = PQerrorMessage(conn.get());
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    throw DbError(err::kPostgres, message + " [SQLSTATE 08001]", "08001");
  }
  pinSessionFormats(conn.get());
  conn_ = std::move(conn);
}

}  // namespace qb

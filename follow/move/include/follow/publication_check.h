#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/pg.h"
#include "follow/state.h"

namespace qb::follow {

// What keeps a publication named by the user from carrying every change of a followed table as the
// follow applies them. Each fault is a sentence that says how to mend it. Throw DbError.

// The publication itself: a name that does not exist, a `publish` setting without insert, update,
// delete or truncate.
std::vector<std::string> publicationFaults(PgConnection& source, const std::string& publication);
// One followed table: left out (FOR ALL TABLES, FOR TABLES IN SCHEMA and partitions published
// through their root are taken as the server resolves them), a row filter, a column list. Nothing
// when the publication does not exist.
std::vector<std::string> publishedTableFaults(PgConnection& source, const std::string& publication,
                                              const std::string& schema, const std::string& name);

// Both for the followed tables (schema, name), as one message refusing the publication; nothing
// when it carries every change.
std::optional<std::string> publicationRefusal(PgConnection& source, const std::string& publication,
                                              const std::vector<std::pair<std::string, std::string>>& tables);

// A rerun goes on with the publication its state names: the message refusing a `--publication`
// that differs from it (`given` empty: none was named, and the stored one is used).
std::optional<std::string> publicationMismatch(const std::string& given, const FollowState& state);

}  // namespace qb::follow

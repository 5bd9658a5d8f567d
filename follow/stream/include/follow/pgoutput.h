#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/pg_replication.h"

namespace qb::follow {

// One column of a row as pgoutput sends it.
struct TupleValue {
  enum class Kind : char { Null = 'n', Unchanged = 'u', Text = 't' };
  Kind kind = Kind::Null;
  std::string text;  // Kind::Text: the type's output text
};
using Tuple = std::vector<TupleValue>;

struct RelationColumn {
  bool key = false;  // part of the replica identity
  std::string name;
  uint32_t typeOid = 0;
  int32_t typmod = -1;
};

// 'R': what a relation id stands for; sent before its first change and again after it changes.
struct Relation {
  uint32_t id = 0;
  std::string schema;
  std::string name;
  char replicaIdentity = 'd';  // 'd' default (primary key), 'n' nothing, 'f' full, 'i' index
  std::vector<RelationColumn> columns;
};

struct Begin {  // 'B'
  Lsn finalLsn = 0;        // the transaction's commit record
  int64_t commitTime = 0;  // microseconds since 2000-01-01 UTC
  uint32_t xid = 0;
};

struct Commit {  // 'C'
  Lsn commitLsn = 0;
  Lsn endLsn = 0;  // the end of the commit record: where a restart resumes
  int64_t commitTime = 0;
};

struct TypeInfo {  // 'Y': a type outside pg_catalog used by a relation's column
  uint32_t oid = 0;
  std::string schema;
  std::string name;
};

struct Insert {  // 'I'
  uint32_t relation = 0;
  Tuple row;
};

struct Update {  // 'U'
  uint32_t relation = 0;
  // 'K': the old key columns (the key changed), 'O': the whole old row (REPLICA IDENTITY FULL);
  // none: the key is unchanged and read from `row`.
  std::optional<char> oldKind;
  Tuple old;
  Tuple row;
};

struct Delete {  // 'D'
  uint32_t relation = 0;
  char oldKind = 'K';  // 'K' key columns only, 'O' the whole row
  Tuple old;
};

struct Truncate {  // 'T'
  std::vector<uint32_t> relations;
  bool cascade = false;
  bool restartIdentity = false;
};

struct Origin {  // 'O': ignored by the apply
  Lsn lsn = 0;
  std::string name;
};

using Message = std::variant<Begin, Commit, Relation, TypeInfo, Insert, Update, Delete, Truncate, Origin>;

// Decodes one pgoutput message (protocol version 1). Throws DbError for a message it cannot read.
Message decode(std::string_view payload);

}  // namespace qb::follow

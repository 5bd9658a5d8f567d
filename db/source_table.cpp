/*
 * Reads a PostgreSQL table's description from the system catalogues: columns, keys, indexes,
 * checks, triggers and rules. readSourceTable resolves the name with a first query, takes the
 * table's own facts from row 0 and builds its columns through columnOf. readKeys then runs a
 * second query with the OID found and adds to the same SourceTable, turning column numbers into
 * positions in the column list, so it has to run after the columns are in. Results are read by
 * enums that mirror the two select lists; a change to a list needs the same change in its enum.
 */
#include "db/source_table.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "db/error.h"

namespace qb {

namespace {

// The table the reference reaches, then one row per column in column order (a single row with a
// null column when it has none; no row at all when the reference reaches nothing). Domains are
// followed down to their base type; the nearest length or precision on the way is the one that
// holds. A column of a domain type without a default of its own takes the domain's. A generated
// column's expression is not a default, and an identity column takes its values from its sequence
// without one. Texts that come as lists (enum labels in their order, the domains' checks, nearest
// domain first) come hex-encoded, so that no label or definition can break the list apart.
constexpr const char* kColumnsSql = R"sql(
WITH RECURSIVE rel AS (
  SELECT c.oid, n.nspname, c.relname, c.relkind, c.relrowsecurity
  FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
  WHERE c.oid = to_regclass($1)
),
chain AS (
  SELECT a.attnum, a.atttypid AS typid, a.atttypmod AS typmod, 0 AS depth
  FROM rel JOIN pg_attribute a ON a.attrelid = rel.oid
  WHERE a.attnum > 0 AND NOT a.attisdropped
  UNION ALL
  SELECT c.attnum, t.typbasetype, CASE WHEN c.typmod >= 0 THEN c.typmod ELSE t.typtypmod END, c.depth + 1
  FROM chain c JOIN pg_type t ON t.oid = c.typid
  WHERE t.typtype = 'd'
),
base AS (
  SELECT DISTINCT ON (attnum) attnum, typid, typmod FROM chain ORDER BY attnum, depth DESC
)
SELECT rel.oid,
       rel.nspname,
       rel.relname,
       a.attnum,
       a.attname,
       a.attnotnull,
       a.attidentity,
       b.typid,
       b.typmod,
       t.typtype,
       t.typcategory,
       format_type(a.atttypid, a.atttypmod),
       a.attgenerated = '' AND coalesce(d.adbin, dom.typdefaultbin) IS NOT NULL,
       CASE WHEN a.attgenerated = '' THEN coalesce(pg_get_expr(d.adbin, d.adrelid), pg_get_expr(dom.typdefaultbin, 0)) END,
       coalesce(pg_get_expr(d.adbin, d.adrelid) LIKE 'nextval(%', false),
       seq.name,
       seq.next,
       CASE WHEN a.attgenerated = 's' THEN pg_get_expr(d.adbin, d.adrelid) END,
       col_description(rel.oid, a.attnum),
       obj_description(rel.oid, 'pg_class'),
       CASE WHEN t.typtype = 'e' THEN format_type(b.typid, NULL) END,
       CASE WHEN t.typtype = 'e' THEN
         (SELECT string_agg(encode(convert_to(e.enumlabel, 'UTF8'), 'hex'), ',' ORDER BY e.enumsortorder)
          FROM pg_enum e WHERE e.enumtypid = b.typid)
       END,
       (SELECT string_agg(encode(convert_to(con.conname, 'UTF8'), 'hex') || ':' ||
                          encode(convert_to(pg_get_constraintdef(con.oid), 'UTF8'), 'hex'), ','
                          ORDER BY dc.depth, con.conname)
        FROM chain dc JOIN pg_constraint con ON con.contypid = dc.typid AND con.contype = 'c'
        WHERE dc.attnum = a.attnum),
       t.typname,
       (SELECT e.extname FROM pg_depend ed JOIN pg_extension e ON e.oid = ed.refobjid
        WHERE ed.classid = 'pg_type'::regclass AND ed.objid IN (a.atttypid, b.typid)
          AND ed.refclassid = 'pg_extension'::regclass AND ed.deptype = 'e'
        ORDER BY ed.objid = a.atttypid DESC LIMIT 1),
       dt.typname,
       CASE WHEN NOT co.collisdeterministic THEN co.collname END,
       CASE WHEN NOT co.collisdeterministic THEN
         coalesce(to_jsonb(co) ->> 'colliculocale', to_jsonb(co) ->> 'colllocale', co.collcollate)
       END,
       seq.increment,
       seq.minimum,
       seq.maximum,
       seq.cycles,
       rel.relkind,
       (SELECT string_agg(encode(convert_to(quote_ident(pn.nspname) || '.' || quote_ident(p.relname), 'UTF8'), 'hex'), ','
                          ORDER BY i.inhseqno)
        FROM pg_inherits i JOIN pg_class p ON p.oid = i.inhparent JOIN pg_namespace pn ON pn.oid = p.relnamespace
        JOIN pg_class self ON self.oid = i.inhrelid
        WHERE i.inhrelid = rel.oid AND NOT self.relispartition),
       (SELECT count(*) FROM pg_inherits i JOIN pg_class ch ON ch.oid = i.inhrelid
        WHERE i.inhparent = rel.oid AND NOT ch.relispartition),
       rel.relrowsecurity,
       (SELECT string_agg(encode(convert_to(pol.polname, 'UTF8'), 'hex'), ',' ORDER BY pol.polname)
        FROM pg_policy pol WHERE pol.polrelid = rel.oid)
FROM rel
LEFT JOIN pg_attribute a ON a.attrelid = rel.oid AND a.attnum > 0 AND NOT a.attisdropped
LEFT JOIN base b ON b.attnum = a.attnum
LEFT JOIN pg_type t ON t.oid = b.typid
LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
LEFT JOIN pg_type dom ON dom.oid = a.atttypid AND dom.typtype = 'd'
LEFT JOIN pg_type dt ON dt.oid = a.atttypid
LEFT JOIN pg_collation co ON co.oid = a.attcollation
LEFT JOIN LATERAL (
  -- the sequence the column owns (serial or identity), else the one its default calls, and the value
  -- it would give next: its last value and one step, its start before first use
  SELECT quote_ident(sn.nspname) || '.' || quote_ident(s.relname) AS name,
         CASE WHEN has_sequence_privilege(s.oid, 'SELECT,USAGE') THEN
           (SELECT LEAST(COALESCE(pg_sequence_last_value(s.oid)::numeric + ps.seqincrement, ps.seqstart),
                         9223372036854775807)
            FROM pg_sequence ps WHERE ps.seqrelid = s.oid)
         END AS next,
         ps.seqincrement AS increment, ps.seqmin AS minimum, ps.seqmax AS maximum, ps.seqcycle AS cycles
  FROM pg_depend dep
  JOIN pg_class s ON s.relkind = 'S'
                 AND s.oid = CASE WHEN dep.classid = 'pg_class'::regclass THEN dep.objid ELSE dep.refobjid END
  JOIN pg_namespace sn ON sn.oid = s.relnamespace
  LEFT JOIN pg_sequence ps ON ps.seqrelid = s.oid
  WHERE (dep.classid = 'pg_class'::regclass AND dep.refclassid = 'pg_class'::regclass
         AND dep.refobjid = a.attrelid AND dep.refobjsubid = a.attnum AND dep.deptype IN ('a', 'i'))
     OR (dep.classid = 'pg_attrdef'::regclass AND dep.objid = d.oid AND dep.refclassid = 'pg_class'::regclass)
  ORDER BY dep.classid = 'pg_attrdef'::regclass
  LIMIT 1
) seq ON true
ORDER BY a.attnum
)sql";

// Result positions of kColumnsSql, in the order of its select list. The query's values are read by
// these numbers and not by name, so an entry inserted in one place and not the other shifts all
// the fields after it.
enum ColumnField {
  kOid, kSchema, kTable, kAttnum, kName, kNotNull, kIdentity, kTypeOid, kTypmod, kTypType, kTypCategory, kShown,
  kHasDefault, kDefault, kSerialDefault, kSequence, kNextValue, kGenerated, kColumnComment, kTableComment,
  kEnumType, kEnumLabels, kDomainChecks, kTypName, kTypeExtension, kDeclaredType, kCollation, kCollationLocale,
  kIncrement, kMinimum, kMaximum, kCycles, kRelKind, kParents, kChildren, kRowSecurity, kPolicies
};

// One row per key column of the primary key, of every index and of every foreign key of the table
// the OID names; the rows of one constraint or index together, in key order. An index with any
// expression comes apart ('x'): each key part a column (attnum) or an expression, with the index's
// method and whole definition. Then a row per check ('c', its definition and whether it is
// validated), trigger ('t') and rule ('u'), each with its definition, and per constraint of any
// other kind ('k': exclusion, constraint trigger, whatever a later server adds) its contype and
// definition. A partial index comes with its predicate; a plain index's rows with its access method,
// definition, each key part's indoption, its INCLUDE columns (hex list), whether NULLS NOT DISTINCT,
// and the exclusion constraint it serves.
// A partitioned table may have its indexes and foreign keys declared on its partitions rather than on
// itself: those that every leaf partition has alike (the same columns by name, the same predicate,
// the same referenced key and actions) are the table's too, under the first partition's name, its
// columns matched by name. One partition's unique index holds the whole table unique only when it
// covers the partitioning columns; otherwise it is a plain index. Indexes and keys a partition has
// from the table's own are left out there: the table lists them already.
constexpr const char* kKeysSql = R"sql(
WITH leaves AS (
  SELECT relid FROM pg_partition_tree($1::oid::regclass) WHERE isleaf AND relid <> $1::oid
),
partition_indexes AS (
  SELECT x.indrelid, x.indexrelid, i.relname::text AS name, x.indisunique, pg_get_expr(x.indpred, x.indrelid) AS pred,
         array(SELECT a.attname::text FROM unnest(x.indkey::int2[]) WITH ORDINALITY AS k(attnum, ord)
               JOIN pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = k.attnum
               WHERE k.ord <= x.indnkeyatts ORDER BY k.ord) AS cols
  FROM pg_index x
  JOIN pg_class i ON i.oid = x.indexrelid
  WHERE x.indrelid IN (SELECT relid FROM leaves) AND x.indexprs IS NULL
    AND NOT EXISTS (SELECT 1 FROM pg_inherits h WHERE h.inhrelid = x.indexrelid)
),
partition_keys AS (
  SELECT con.conrelid, con.oid, con.conname::text AS name, con.confrelid, con.confkey, con.confdeltype,
         con.confupdtype, con.condeferrable, con.condeferred, con.confmatchtype,
         array(SELECT a.attname::text FROM unnest(con.conkey) WITH ORDINALITY AS k(attnum, ord)
               JOIN pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.attnum ORDER BY k.ord) AS cols
  FROM pg_constraint con
  WHERE con.conrelid IN (SELECT relid FROM leaves) AND con.contype = 'f' AND con.conparentid = 0
),
partitioning AS (
  SELECT array_agg(a.attname::text) AS cols, bool_and(k.attnum > 0) AS plain
  FROM pg_partitioned_table pt
  CROSS JOIN LATERAL unnest(pt.partattrs::int2[]) AS k(attnum)
  LEFT JOIN pg_attribute a ON a.attrelid = pt.partrelid AND a.attnum = k.attnum
  WHERE pt.partrelid = $1::oid
)
SELECT * FROM (
  SELECT 'p' AS kind, con.conname::text AS name, con.oid AS id, k.ord, k.attnum,
         true AS is_unique, true AS is_primary,
         NULL::text AS ref_schema, NULL::text AS ref_table, NULL::text AS ref_column,
         NULL::text AS on_delete, NULL::text AS on_update, false AS deferrable, false AS deferred, false AS match_full,
         NULL::text AS predicate
  FROM pg_constraint con
  CROSS JOIN LATERAL unnest(con.conkey) WITH ORDINALITY AS k(attnum, ord)
  WHERE con.conrelid = $1 AND con.contype = 'p'
  UNION ALL
  SELECT 'i', i.relname::text, x.indexrelid, k.ord, k.attnum, x.indisunique, x.indisprimary,
         am.amname::text, pg_get_indexdef(x.indexrelid), (x.indoption::int2[])[k.ord - 1]::text,
         (SELECT string_agg(encode(convert_to(a.attname, 'UTF8'), 'hex'), ',' ORDER BY inc.ord)
          FROM unnest(x.indkey::int2[]) WITH ORDINALITY AS inc(attnum, ord)
          JOIN pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = inc.attnum
          WHERE inc.ord > x.indnkeyatts),
         xc.definition,
         coalesce((to_jsonb(x) ->> 'indnullsnotdistinct')::boolean, false), xc.definition IS NOT NULL, false,
         pg_get_expr(x.indpred, x.indrelid)
  FROM pg_index x
  JOIN pg_class i ON i.oid = x.indexrelid
  JOIN pg_am am ON am.oid = i.relam
  LEFT JOIN LATERAL (
    SELECT pg_get_constraintdef(xcon.oid) AS definition FROM pg_constraint xcon
    WHERE xcon.conindid = x.indexrelid AND xcon.conrelid = x.indrelid AND xcon.contype = 'x'
  ) xc ON true
  CROSS JOIN LATERAL unnest(x.indkey::int2[]) WITH ORDINALITY AS k(attnum, ord)
  WHERE x.indrelid = $1 AND x.indexprs IS NULL AND k.ord <= x.indnkeyatts
  UNION ALL
  SELECT 'i', g.name, g.id, k.ord, ra.attnum,
         g.indisunique AND coalesce((SELECT plain AND cols <@ g.cols FROM partitioning), false), false,
         NULL, NULL, NULL, NULL, NULL, false, false, false, g.pred
  FROM (
    SELECT min(name) AS name, min(indexrelid) AS id, indisunique, pred, cols
    FROM partition_indexes
    GROUP BY indisunique, pred, cols
    HAVING count(DISTINCT indrelid) = (SELECT count(*) FROM leaves)
  ) g
  CROSS JOIN LATERAL unnest(g.cols) WITH ORDINALITY AS k(attname, ord)
  JOIN pg_attribute ra ON ra.attrelid = $1 AND ra.attname = k.attname AND NOT ra.attisdropped
  UNION ALL
  SELECT 'f', con.conname::text, con.oid, k.ord, k.attnum, con.convalidated, false,
         rn.nspname::text, r.relname::text, ra.attname::text, con.confdeltype::text, con.confupdtype::text,
         con.condeferrable, con.condeferred, con.confmatchtype = 'f', NULL
  FROM pg_constraint con
  CROSS JOIN LATERAL unnest(con.conkey, con.confkey) WITH ORDINALITY AS k(attnum, refnum, ord)
  JOIN pg_class r ON r.oid = con.confrelid
  JOIN pg_namespace rn ON rn.oid = r.relnamespace
  JOIN pg_attribute ra ON ra.attrelid = con.confrelid AND ra.attnum = k.refnum
  WHERE con.conrelid = $1 AND con.contype = 'f'
  UNION ALL
  SELECT 'f', g.name, g.id, k.ord, ca.attnum, true, false,
         rn.nspname::text, r.relname::text, ra.attname::text, g.confdeltype::text, g.confupdtype::text,
         g.condeferrable, g.condeferred, g.confmatchtype = 'f', NULL
  FROM (
    SELECT min(name) AS name, min(oid) AS id, confrelid, confkey, cols, confdeltype, confupdtype, condeferrable,
           condeferred, confmatchtype
    FROM partition_keys
    GROUP BY confrelid, confkey, cols, confdeltype, confupdtype, condeferrable, condeferred, confmatchtype
    HAVING count(DISTINCT conrelid) = (SELECT count(*) FROM leaves)
  ) g
  CROSS JOIN LATERAL unnest(g.cols, g.confkey) WITH ORDINALITY AS k(attname, refnum, ord)
  JOIN pg_attribute ca ON ca.attrelid = $1 AND ca.attname = k.attname AND NOT ca.attisdropped
  JOIN pg_class r ON r.oid = g.confrelid
  JOIN pg_namespace rn ON rn.oid = r.relnamespace
  JOIN pg_attribute ra ON ra.attrelid = g.confrelid AND ra.attnum = k.refnum
  UNION ALL
  SELECT 'k', con.conname::text, con.oid, 1, NULL::int2, con.convalidated, false,
         con.contype::text, NULL, NULL, NULL, NULL, false, false, false, pg_get_constraintdef(con.oid)
  FROM pg_constraint con
  WHERE con.conrelid = $1 AND con.contype NOT IN ('p', 'u', 'f', 'c')
  UNION ALL
  SELECT 'c', con.conname::text, con.oid, 1, NULL::int2, con.convalidated, false,
         NULL, NULL, NULL, NULL, NULL, false, false, false, pg_get_constraintdef(con.oid)
  FROM pg_constraint con
  WHERE con.conrelid = $1 AND con.contype = 'c'
  UNION ALL
  SELECT 'x', i.relname::text, x.indexrelid, k.ord, k.attnum, x.indisunique, false,
         am.amname::text, pg_get_indexdef(x.indexrelid), pg_get_indexdef(x.indexrelid, k.ord::int, false),
         NULL, NULL, false, false, false, pg_get_expr(x.indpred, x.indrelid)
  FROM pg_index x
  JOIN pg_class i ON i.oid = x.indexrelid
  JOIN pg_am am ON am.oid = i.relam
  CROSS JOIN LATERAL unnest(x.indkey::int2[]) WITH ORDINALITY AS k(attnum, ord)
  WHERE x.indrelid = $1 AND x.indexprs IS NOT NULL AND k.ord <= x.indnkeyatts
  UNION ALL
  SELECT 't', tg.tgname::text, tg.oid, 1, NULL::int2, false, false,
         NULL, pg_get_triggerdef(tg.oid), NULL, NULL, NULL, false, false, false, NULL
  FROM pg_trigger tg
  WHERE tg.tgrelid = $1 AND NOT tg.tgisinternal
  UNION ALL
  SELECT 'u', r.rulename::text, r.oid, 1, NULL::int2, false, false,
         NULL, pg_get_ruledef(r.oid), NULL, NULL, NULL, false, false, false, NULL
  FROM pg_rewrite r
  WHERE r.ev_class = $1 AND r.rulename <> '_RETURN'
) keys
ORDER BY kind, name COLLATE "C", id, ord
)sql";

// Result positions of kKeysSql. The names fit a foreign key's row; other kinds put different
// things in the same places. For a plain index, kRefSchema is the access method, kRefTable the
// definition, kRefColumn the key part's indoption, kOnDelete the INCLUDE list, kOnUpdate the
// exclusion constraint and kDeferrable NULLS NOT DISTINCT. For checks, foreign keys and other
// constraints, kUnique tells whether the constraint is validated, and checks and other constraints
// have their definition in kPredicate.
enum KeyField {
  kKind, kKeyName, kKeyId, kOrd, kKeyAttnum, kUnique, kPrimary, kRefSchema, kRefTable, kRefColumn, kOnDelete,
  kOnUpdate, kDeferrable, kDeferred, kMatchFull, kPredicate
};

// PostgreSQL writes a boolean as "t" or "f" in text form; an empty value counts as false too.
bool isTrue(std::string_view v) { return v == "t"; }

// Gives `otherwise` for an empty text, where reading v[0] would be out of range.
char firstChar(std::string_view v, char otherwise) { return v.empty() ? otherwise : v[0]; }

// The catalogue's identity letter decides first. Without one, a default that starts with a nextval
// call makes the column Serial, whether or not the column owns that sequence.
ColumnIdentity identityOf(std::string_view attidentity, bool serialDefault) {
  if (attidentity == "a") return ColumnIdentity::Always;
  if (attidentity == "d") return ColumnIdentity::ByDefault;
  return serialDefault ? ColumnIdentity::Serial : ColumnIdentity::None;
}

// confdeltype / confupdtype letters.
ForeignKeyAction actionOf(std::string_view letter) {
  // An empty letter is read as 'a', which is NO ACTION and falls to the default case.
  switch (firstChar(letter, 'a')) {
    case 'r': return ForeignKeyAction::Restrict;
    case 'c': return ForeignKeyAction::Cascade;
    case 'n': return ForeignKeyAction::SetNull;
    case 'd': return ForeignKeyAction::SetDefault;
    default: return ForeignKeyAction::NoAction;
  }
}

// The items of a comma-separated list of hex texts; none for "".
std::vector<std::string> hexList(const std::string& list) {
  std::vector<std::string> out;
  // The bound is `<=` so that an empty item after a last comma is kept: "61," gives "61" and then,
  // with start equal to the size of 3, "". The separate test for an empty list keeps that one from
  // giving an empty item.
  for (size_t start = 0; !list.empty() && start <= list.size();) {
    // Without a further comma the item runs to the end. For "6162,63" the first comma is at 4 and
    // start becomes 5; the second search stops at 7, gives "63", and start becomes 8, which ends
    // the loop.
    const size_t comma = std::min(list.find(',', start), list.size());
    out.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// Turns each pair of hex digits into one byte, so "6162" becomes "ab". The bytes are the UTF-8
// text the query encoded; a character of several bytes comes back together from its consecutive
// pairs. A single digit left at the end is ignored, and stoi throws on a pair that does not start
// with a hex digit.
std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Builds one column from row r of kColumnsSql. The catalogue facts go first into a
// CatalogueColumn, from which describeColumn makes the field; the rest is then copied beside it.
// The type's OID, typmod, kind and category are those of the base type under any domain, while
// `shown` and declaredType keep the type the column was declared with.
SourceColumn columnOf(const PgResult& res, int r) {
  CatalogueColumn c;
  c.name = std::string(res.value(r, kName));
  // OIDs are unsigned 32-bit numbers: stoi would throw on those above 2147483647.
  c.baseTypeOid = static_cast<uint32_t>(std::stoul(std::string(res.value(r, kTypeOid))));
  // A typmod of -1 means that none was given. A varchar(10) comes as 14, from which the declared
  // length of 10 is worked out further down.
  c.typmod = std::stoi(std::string(res.value(r, kTypmod)));
  c.typtype = firstChar(res.value(r, kTypType), ' ');
  c.category = firstChar(res.value(r, kTypCategory), ' ');
  c.shown = std::string(res.value(r, kShown));
  c.notNull = isTrue(res.value(r, kNotNull));
  // attidentity is empty for a column that is not an identity column, else 'a' or 'd'; identityOf
  // later tells the two apart.
  c.identity = !res.value(r, kIdentity).empty();
  c.serialDefault = isTrue(res.value(r, kSerialDefault));

  SourceColumn column;
  column.field = describeColumn(c);
  column.type.oid = c.baseTypeOid;
  column.type.typmod = c.typmod;
  column.type.typtype = c.typtype;
  column.type.category = c.category;
  column.type.name = std::string(res.value(r, kTypName));
  // describeColumn may leave isAutoIncrement unset, which counts as false here.
  column.type.autoIncrement = column.field.isAutoIncrement.value_or(false);
  // The ordinal is the catalogue's attnum. Dropped columns leave gaps in it, so it can't be used
  // as an index into the table's columns.
  column.ordinal = std::stoi(std::string(res.value(r, kAttnum)));
  // The flag and the text both take the column's own default first and its domain's otherwise. A
  // generated column has neither: its expression goes to `generated`.
  column.hasDefault = isTrue(res.value(r, kHasDefault));
  column.defaultText = res.optValue(r, kDefault);
  column.identity = identityOf(res.value(r, kIdentity), c.serialDefault);
  column.sequence = res.optValue(r, kSequence).value_or("");
  // Unset when the column has no sequence or when the session may neither select from nor use it.
  // The query caps the value at 9223372036854775807, the largest that stoll can return, so an
  // ascending sequence at its end still parses.
  if (const auto next = res.optValue(r, kNextValue)) column.nextValue = std::stoll(*next);
  // Character typmods count the varlena header; text and unbounded varchar have none.
  if (c.category == 'S' && c.typmod >= 4) column.declaredLength = c.typmod - 4;
  column.generated = res.optValue(r, kGenerated);
  column.comment = res.optValue(r, kColumnComment).value_or("");
  column.enumType = res.optValue(r, kEnumType).value_or("");
  // The labels arrive in the enum's sort order and are kept in it. Each is decoded after the list
  // is split, so a comma inside a label does no harm.
  for (const std::string& label : hexList(res.optValue(r, kEnumLabels).value_or(""))) column.type.enumLabels.push_back(fromHex(label));
  // When both the declared type and its base type belong to an extension, the query prefers the
  // declared type's.
  column.typeExtension = res.optValue(r, kTypeExtension).value_or("");
  column.declaredType = std::string(res.value(r, kDeclaredType));
  // Both the type's name and its extension must be "lo": a type somebody else named lo is no large
  // object. The declared name is the one to test, because the extension's lo is a domain over oid
  // and type.name would hold the base type's name.
  column.type.largeObject = column.declaredType == "lo" && column.typeExtension == "lo";
  // The query gives a collation name only when the collation is nondeterministic, so a value being
  // there is the test itself.
  if (const auto collation = res.optValue(r, kCollation))
    column.nondeterministic = NondeterministicCollation{*collation, res.optValue(r, kCollationLocale).value_or("")};
  // The four options come from the same pg_sequence row, so an increment being there means that
  // the other three are there as well.
  if (const auto increment = res.optValue(r, kIncrement))
    column.sequenceOptions = SequenceOptions{std::stoll(*increment), std::stoll(std::string(res.value(r, kMinimum))),
                                             std::stoll(std::string(res.value(r, kMaximum))), isTrue(res.value(r, kCycles))};
  // Each item is a check's name and its definition, both in hex, with a colon between them.
  // Neither a colon nor a comma is a hex digit, so both splits are unambiguous. The nearest
  // domain's checks come first.
  for (const std::string& pair : hexList(res.optValue(r, kDomainChecks).value_or(""))) {
    const size_t colon = pair.find(':');
    column.domainChecks.push_back({fromHex(pair.substr(0, colon)), fromHex(pair.substr(colon + 1)), true});
  }
  return column;
}

// The keys' rows come grouped by constraint or index: a row starts a new one when its id changes.
void readKeys(PgConnection& conn, SourceTable& table) {
  // Maps a column's attnum to its index in table.columns. If the second of three columns was
  // dropped, attnums 1 and 3 remain, and 3 maps to position 1.
  std::unordered_map<int, size_t> positionOf;
  for (size_t i = 0; i < table.columns.size(); ++i) positionOf.emplace(table.columns[i].ordinal, i);
  const auto keyColumn = [&](const PgResult& res, int r) {
    // at() throws for a number that is not among the columns read, rather than let a key point at
    // the wrong column.
    const size_t position = positionOf.at(std::stoi(std::string(res.value(r, kKeyAttnum))));
    return KeyColumn{table.columns[position].field.name, position};
  };

  // Asking by OID keeps this query on the relation the first one found, even if its name has come
  // to mean another table since.
  PgResult res = conn.execPrepared(kKeysSql, {std::to_string(table.oid)});
  std::string_view lastId;
  char lastKind = 0;
  for (int r = 0; r < res.rows(); ++r) {
    const char kind = firstChar(res.value(r, kKind), ' ');
    // The kind is compared as well as the id: the ids are OIDs from several catalogues, and an OID
    // is unique only within its own, so an index and a trigger may share a number. The query's
    // order by kind, name, id and ord keeps the rows of one object together.
    const bool starts = kind != lastKind || res.value(r, kKeyId) != lastId;
    lastKind = kind;
    lastId = res.value(r, kKeyId);
    const std::string name(res.value(r, kKeyName));
    switch (kind) {
      case 'c':
        // A check comes as a single row, so it needs no look at `starts`; kUnique holds its
        // convalidated flag and kPredicate its definition.
        table.checks.push_back({name, std::string(res.value(r, kPredicate)), isTrue(res.value(r, kUnique))});
        break;
      case 't':
      case 'u':
        // Triggers and rules also come as one row each, with the definition in the place of a
        // referenced table.
        table.attached.push_back({kind == 't' ? "trigger" : "rule", name, std::string(res.value(r, kRefTable))});
        break;
      case 'x': {
        // The first row adds the index with no parts yet. That row and the ones after it then each
        // add one key part to the last index in the list, which keeps the parts in key order.
        if (starts)
          table.expressionIndexes.push_back({name, isTrue(res.value(r, kUnique)), std::string(res.value(r, kRefSchema)),
                                             std::string(res.value(r, kRefTable)), std::string(res.value(r, kPredicate)),
                                             {}});
        ExpressionIndex::Part part;
        const int attnum = std::stoi(std::string(res.value(r, kKeyAttnum)));
        // An attnum of 0 in an index key marks an expression. Its text is in kRefColumn; any other
        // number is a column and becomes a position. An index on (a, lower(b)) thus gets a part
        // with a position, then a part with an expression.
        if (attnum != 0) part.position = positionOf.at(attnum);
        else part.expression = std::string(res.value(r, kRefColumn));
        table.expressionIndexes.back().parts.push_back(std::move(part));
        break;
      }
      case 'p':
        // The first row creates the key, so the optional is set before the next line reaches into
        // it. The index behind a primary key is also read as an 'i' row, so it appears among the
        // indexes too, with its primary flag set.
        if (starts) table.primaryKey = PrimaryKey{name, {}};
        table.primaryKey->columns.push_back(keyColumn(res, r));
        break;
      case 'i': {
        if (starts) {
          // Facts about the whole index are repeated on each of its rows and are taken from the
          // first. The predicate is there for a partial index.
          SourceIndex index{name, {}, isTrue(res.value(r, kUnique)), isTrue(res.value(r, kPrimary)),
                            std::string(res.value(r, kPredicate))};
          // An index gathered from the leaf partitions comes without a method, definition or
          // options; it is taken as a btree.
          index.method = res.optValue(r, kRefSchema).value_or("btree");
          index.definition = std::string(res.value(r, kRefTable));
          for (const std::string& c : hexList(res.optValue(r, kOnDelete).value_or(""))) index.included.push_back(fromHex(c));
          // Holds the definition of the exclusion constraint the index serves, and is empty for
          // other indexes.
          index.exclusion = res.optValue(r, kOnUpdate).value_or("");
          index.nullsNotDistinct = isTrue(res.value(r, kDeferrable));
          table.indexes.push_back(std::move(index));
        }
        // indoption: bit 0 DESC, bit 1 NULLS FIRST.
        const int option = std::stoi(res.optValue(r, kRefColumn).value_or("0"));
        // descending, nullsFirst and columns each grow by one entry per row, so the same subscript
        // means the same key part in all three.
        table.indexes.back().descending.push_back((option & 1) != 0);
        table.indexes.back().nullsFirst.push_back((option & 2) != 0);
        table.indexes.back().columns.push_back(keyColumn(res, r));
        break;
      }
      case 'k':
        // contype is kept as its raw letter, so a kind of constraint that has no case of its own
        // here is still listed with its definition.
        table.otherConstraints.push_back(
            {name, firstChar(res.value(r, kRefSchema), ' '), std::string(res.value(r, kPredicate))});
        break;
      case 'f':
        // The names, actions and flags are the same on all rows of a key and are read once. For a
        // key (a, b) that references t (x, y), the first row makes the key and adds a and x, the
        // second adds b and y.
        if (starts) {
          ForeignKey fk;
          fk.name = name;
          fk.referencedSchema = std::string(res.value(r, kRefSchema));
          fk.referencedTable = std::string(res.value(r, kRefTable));
          fk.onDelete = actionOf(res.value(r, kOnDelete));
          fk.onUpdate = actionOf(res.value(r, kOnUpdate));
          fk.deferrable = isTrue(res.value(r, kDeferrable));
          fk.initiallyDeferred = isTrue(res.value(r, kDeferred));
          fk.matchFull = isTrue(res.value(r, kMatchFull));
          fk.validated = isTrue(res.value(r, kUnique));  // a key's row carries convalidated there
          table.foreignKeys.push_back(std::move(fk));
        }
        table.foreignKeys.back().columns.push_back(keyColumn(res, r));
        // Added in step with `columns`: entry i here is the column that entry i there refers to.
        table.foreignKeys.back().referencedColumns.emplace_back(res.value(r, kRefColumn));
        break;
      default:
        break;
    }
  }
}

}  // namespace

// Without a schema the name stays unqualified, and the server looks it up along the session's
// search path. Quoting keeps capitals, dots and spaces as part of the name.
std::string TableRef::sqlName() const {
  return schema ? pgQuoteIdent(*schema) + "." + pgQuoteIdent(name) : pgQuoteIdent(name);
}

std::string SourceTable::qualifiedName() const { return pgQuoteIdent(schema) + "." + pgQuoteIdent(name); }

// Names the table so that a query on it sees its own rows and not those of tables that inherit
// from it. Partitions are not counted in inheritingChildren: with ONLY, a partitioned table would
// show no rows, as its rows are stored in its partitions.
std::string SourceTable::ownRows() const { return (inheritingChildren > 0 ? "ONLY " : "") + qualifiedName(); }

// Finds a column by its exact name, going through the list, and throws when there is none. The
// reference points into `columns` and holds until that vector is changed.
const SourceColumn& SourceTable::column(const std::string& columnName) const {
  for (const SourceColumn& c : columns)
    if (c.field.name == columnName) return c;
  throw errorFor(err::kNoCurrentRow);
}

// Two queries make up the result, one for the table with its columns and one for its keys. The
// relation's kind is not checked, so a name that reaches a view is read as well.
SourceTable readSourceTable(PgConnection& conn, const TableRef& ref) {
  const std::string sqlName = ref.sqlName();
  PgResult res = conn.execPrepared(kColumnsSql, {sqlName});
  // to_regclass gives null for an unknown name, which leaves no rows. A table without columns
  // still gives one row, so zero rows can only mean that nothing was found.
  if (res.rows() == 0)
    throw DbError(err::kPostgres, "relation " + sqlName + " does not exist [SQLSTATE 42P01]", "42P01");
  SourceTable table;
  // The table's own facts are repeated on every row, so row 0 is enough for them.
  table.oid = static_cast<uint32_t>(std::stoul(std::string(res.value(0, kOid))));
  table.schema = std::string(res.value(0, kSchema));
  table.name = std::string(res.value(0, kTable));
  table.comment = res.optValue(0, kTableComment).value_or("");
  table.partitioned = firstChar(res.value(0, kRelKind), 'r') == 'p';
  for (const std::string& parent : hexList(res.optValue(0, kParents).value_or(""))) table.parents.push_back(fromHex(parent));
  // Counts direct children by plain inheritance; partitions are left out, which ownRows depends
  // on.
  table.inheritingChildren = std::stoi(std::string(res.value(0, kChildren)));
  table.rowSecurity = isTrue(res.value(0, kRowSecurity));
  for (const std::string& policy : hexList(res.optValue(0, kPolicies).value_or(""))) table.policies.push_back(fromHex(policy));
  // Rows come ordered by attnum, so the columns keep the table's order even where dropped ones
  // have left gaps.
  for (int r = 0; r < res.rows(); ++r) {
    if (res.isNull(r, kName)) continue;  // a table without columns
    table.columns.push_back(columnOf(res, r));
  }
  // Has to follow the loop above, because key columns are looked up among the columns it adds.
  readKeys(conn, table);
  return table;
}

}  // namespace qb

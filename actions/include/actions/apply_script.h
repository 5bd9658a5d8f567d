#pragma once

#include <string>

#include "db/mysql.h"
#include "actions/ports.h"

namespace qb {

// "3:Apply Constraints" / "4:Apply Indexes": runs the whole text as one multi-statement command in
// one transaction on the destination, then shows "OK!" or the failure's "Error n" box and rolls
// back. Never leaves a transaction open; always returns.
void ApplyScript(MyConnection& cnnTarget, const std::string& text, MessagePort& messages);

}  // namespace qb

#pragma once

#include <string>

#include "db/mysql.h"
#include "window/ports.h"
#include "db/transaction.h"

namespace qb {

// "3:Apply Constraints" / "4:Apply Indexes": runs the whole text as one multi-statement command in
// one transaction on the destination, letting the window's events run between the statements'
// results, then shows "OK!" or the failure's "Error n" box (saying which statement failed) and
// rolls back. Never leaves a transaction open; always returns. A stop asked for by the closing
// window ends it without a box, the destination connection closed.
void ApplyScript(MyConnection& cnnTarget, const std::string& text, MessagePort& messages, WaitPort& wait);

// The failure box's text: the server's description, then which statement of how many failed, its
// first line, and what became of the ones before it.
std::string scriptFailureText(const std::string& description, const std::string& text, size_t failedStatement);

}  // namespace qb
